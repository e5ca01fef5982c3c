#include "LinePairing.h"

#include "KeyFilter.h"

#include <algorithm>
#include <cstddef>
#include <random>

namespace {

// What the tables and prints below take of a key; a 32-bit key is its own
// bits.
std::uint64_t BitsOf(const LineKey& key) {
    return key.Bits;
}
std::uint32_t TagOf(const LineKey& key) {
    return key.Tag;
}
std::uint64_t BitsOf(std::uint32_t key) {
    return key;
}
std::uint32_t TagOf(std::uint32_t) {
    return 0;
}

// Keys and which sides hold them, for the lines that the walk down both
// sides left unpaired: open addressing, mixed with a seed chosen at run
// time, so that no file can know which keys collide.
template <class Key> class SideTable {
  public:
    static constexpr std::uint8_t InA = 1, InB = 2;

    explicit SideTable(std::size_t keys) : seed_(Seed()) {
        std::size_t size = 16;
        while (size < 2 * keys) {
            size *= 2;
        }
        mask_ = size - 1;
        slots_.resize(size);
    }

    void Add(const Key& key, std::uint8_t side) {
        std::size_t at = Hash(key) & mask_;
        while (slots_[at].Sides != 0 && !slots_[at].Holds(key)) {
            at = (at + 1) & mask_;
        }
        slots_[at] = {key, static_cast<std::uint8_t>(slots_[at].Sides | side)};
    }

    // The sides that hold `key`, of those added; 0 for none.
    std::uint8_t& Sides(const Key& key) {
        for (std::size_t at = Hash(key) & mask_; slots_[at].Sides != 0; at = (at + 1) & mask_) {
            if (slots_[at].Holds(key)) {
                return slots_[at].Sides;
            }
        }
        return none_;
    }

  private:
    struct Slot {
        Key Held{};
        std::uint8_t Sides = 0; // 0: empty
        bool Holds(const Key& key) const { return Held == key; }
    };

    static std::uint64_t Seed() {
        static const std::uint64_t seed = [] {
            std::random_device device;
            return std::uint64_t{device()} << 32 | device();
        }();
        return seed;
    }
    std::size_t Hash(const Key& key) const {
        // splitmix64's finaliser over the key and the seed.
        std::uint64_t z = BitsOf(key) ^ seed_ ^ (std::uint64_t{TagOf(key)} * 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }

    std::uint64_t seed_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint8_t none_ = 0;
};

// A key as one word for a KeyFilter, its tag folded in.
template <class Key> std::uint64_t FilterWord(const Key& key) {
    const std::uint64_t tag = TagOf(key);
    return BitsOf(key) ^ (tag << 32 | tag);
}

// The step after which a search settles for the furthest point reached.
constexpr std::int64_t CostLimit = 1024;

// Myers' search on two sequences of keys, the lines of `a` and `b` at the
// positions `aAt` and `bAt`, with the matches (of positions in aAt and bAt)
// added to `out` in order. Each range trims its common start and end, so a split point
// needs no snake of its own: the halves trim it.
template <class Key> class Search {
  public:
    Search(std::span<const Key> a, std::span<const std::int64_t> aAt, std::span<const Key> b,
           std::span<const std::int64_t> bAt)
        : a_(a), b_(b), aAt_(aAt), bAt_(bAt), aPrint_(Prints(a, aAt)), bPrint_(Prints(b, bAt)) {}

    // The work is kept on a stack of its own, last first, so that a long
    // chain of settled splits costs memory, not the call stack.
    void Run(std::vector<LinePair>& out) {
        work_.push_back({false, 0, static_cast<std::int64_t>(aAt_.size()), 0,
                         static_cast<std::int64_t>(bAt_.size())});
        while (!work_.empty()) {
            const Work w = work_.back();
            work_.pop_back();
            if (w.Emit) {
                for (std::int64_t i = 0; i < w.AHi; ++i) {
                    out.push_back({w.ALo + i, w.BLo + i});
                }
                continue;
            }
            std::int64_t aLo = w.ALo, aHi = w.AHi, bLo = w.BLo, bHi = w.BHi;
            while (aLo < aHi && bLo < bHi && Same(aLo, bLo)) {
                out.push_back({aLo++, bLo++});
            }
            std::int64_t tail = 0;
            while (aLo < aHi - tail && bLo < bHi - tail && Same(aHi - tail - 1, bHi - tail - 1)) {
                ++tail;
            }
            aHi -= tail;
            bHi -= tail;
            // The common end comes out after both halves; its count rides
            // in AHi.
            work_.push_back({true, aHi, tail, bHi, 0});
            if (aLo == aHi || bLo == bHi) {
                continue;
            }
            const auto [x, y] = Split(aLo, aHi, bLo, bHi);
            if (x < 0) {
                continue;
            }
            work_.push_back({false, x, aHi, y, bHi});
            work_.push_back({false, aLo, x, bLo, y});
        }
    }

  private:
    struct Work {
        bool Emit;
        std::int64_t ALo, AHi, BLo, BHi;
    };

    // 4 bytes of a hash of each kept line's key, side by side: most
    // comparisons end there, without a look at the key through its
    // position, and the window a search walks over stays small.
    static std::vector<std::uint32_t> Prints(std::span<const Key> keys,
                                             std::span<const std::int64_t> at) {
        std::vector<std::uint32_t> prints;
        prints.reserve(at.size());
        for (const std::int64_t i : at) {
            const Key& key = keys[static_cast<std::size_t>(i)];
            const std::uint64_t z =
                (BitsOf(key) ^ (std::uint64_t{TagOf(key)} * 0x9E3779B97F4A7C15u)) *
                0xBF58476D1CE4E5B9u;
            prints.push_back(static_cast<std::uint32_t>(z >> 32));
        }
        return prints;
    }

    bool Same(std::int64_t i, std::int64_t j) const {
        const auto ai = static_cast<std::size_t>(i);
        const auto bj = static_cast<std::size_t>(j);
        return aPrint_[ai] == bPrint_[bj] &&
               a_[static_cast<std::size_t>(aAt_[ai])] == b_[static_cast<std::size_t>(bAt_[bj])];
    }

    // The point where a shortest path meets itself from both ends (the end
    // of the forward snake), or the furthest forward point once the search
    // passes CostLimit; x < 0 when neither is found.
    std::pair<std::int64_t, std::int64_t> Split(std::int64_t aLo, std::int64_t aHi,
                                                std::int64_t bLo, std::int64_t bHi) {
        const std::int64_t n = aHi - aLo;
        const std::int64_t m = bHi - bLo;
        const std::int64_t maxD = std::min((n + m + 1) / 2, CostLimit);
        const std::int64_t offset = maxD + 1;
        const auto length = static_cast<std::size_t>(2 * maxD + 3);
        forward_.assign(length, -1);
        backward_.assign(length, -1);
        forward_[static_cast<std::size_t>(offset + 1)] = 0;
        backward_[static_cast<std::size_t>(offset + 1)] = 0;
        const std::int64_t delta = n - m;
        const bool front = (delta % 2) != 0;
        std::int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        const auto f = [&](std::int64_t k) -> std::int64_t& {
            return forward_[static_cast<std::size_t>(offset + k)];
        };
        const auto r = [&](std::int64_t k) -> std::int64_t& {
            return backward_[static_cast<std::size_t>(offset + k)];
        };
        const auto inRange = [&](std::int64_t k) {
            return offset + k >= 0 && offset + k < static_cast<std::int64_t>(length);
        };
        // The ends' diagonals differ by delta: when no forward diagonal
        // within the limit can meet a backward one (more lines added or
        // removed than twice the limit), only the furthest forward point
        // can come of the search, and the backward half is left out.
        const bool meet = delta <= 2 * maxD && delta >= 1 - 2 * maxD;
        std::int64_t bestX = -1, bestY = -1;
        for (std::int64_t d = 0; d < maxD; ++d) {
            for (std::int64_t k = -d + k1start; k <= d - k1end; k += 2) {
                std::int64_t x =
                    (k == -d || (k != d && f(k - 1) < f(k + 1))) ? f(k + 1) : f(k - 1) + 1;
                std::int64_t y = x - k;
                while (x < n && y < m && Same(aLo + x, bLo + y)) {
                    ++x;
                    ++y;
                }
                f(k) = x;
                if (x > n) {
                    k1end += 2;
                } else if (y > m) {
                    k1start += 2;
                } else {
                    if (x + y > bestX + bestY) {
                        bestX = x;
                        bestY = y;
                    }
                    if (front && inRange(delta - k) && r(delta - k) != -1 &&
                        x >= n - r(delta - k)) {
                        return {aLo + x, bLo + y};
                    }
                }
            }
            if (!meet) {
                continue;
            }
            for (std::int64_t k = -d + k2start; k <= d - k2end; k += 2) {
                std::int64_t x =
                    (k == -d || (k != d && r(k - 1) < r(k + 1))) ? r(k + 1) : r(k - 1) + 1;
                std::int64_t y = x - k;
                while (x < n && y < m && Same(aHi - x - 1, bHi - y - 1)) {
                    ++x;
                    ++y;
                }
                r(k) = x;
                if (x > n) {
                    k2end += 2;
                } else if (y > m) {
                    k2start += 2;
                } else if (!front && inRange(delta - k) && f(delta - k) != -1) {
                    const std::int64_t x1 = f(delta - k);
                    const std::int64_t y1 = x1 - (delta - k);
                    if (x1 >= n - x) {
                        return {aLo + x1, bLo + y1};
                    }
                }
            }
        }
        if (maxD == CostLimit && bestX + bestY > 0 && bestX + bestY < n + m) {
            return {aLo + bestX, bLo + bestY};
        }
        return {-1, -1};
    }

    std::span<const Key> a_;
    std::span<const Key> b_;
    std::span<const std::int64_t> aAt_;
    std::span<const std::int64_t> bAt_;
    std::vector<std::uint32_t> aPrint_;
    std::vector<std::uint32_t> bPrint_;
    std::vector<std::int64_t> forward_;
    std::vector<std::int64_t> backward_;
    std::vector<Work> work_;
};

template <class Key>
void PairKeys(std::span<const Key> before, std::span<const Key> after,
              std::vector<LinePair>& pairs) {
    pairs.clear();
    // The common start and end, which is all of it when little changed.
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    const auto a = before.subspan(head, before.size() - head - tail);
    const auto b = after.subspan(head, after.size() - head - tail);
    pairs.reserve(head + tail + std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < head; ++i) {
        pairs.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i)});
    }

    // A line whose key the other side lacks pairs with nothing: set aside,
    // it cannot lengthen the search. The lines that a walk down both sides
    // pairs are held by both; only the others are looked up, which are few
    // when little changed.
    std::vector<std::int64_t> aAt, bAt;
    if (!a.empty() && !b.empty()) {
        // The walk's pairs go out as it finds them: unless a line it left
        // has a partner on the other side, they are the pairing.
        const auto shift = static_cast<std::int64_t>(head);
        std::vector<std::uint8_t> aPaired(a.size(), 0), bPaired(b.size(), 0);
        std::vector<std::size_t> aLoose, bLoose;
        std::size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            if (a[i] == b[j]) {
                aPaired[i] = 1;
                bPaired[j] = 1;
                pairs.push_back(
                    {shift + static_cast<std::int64_t>(i), shift + static_cast<std::int64_t>(j)});
                ++i;
                ++j;
            } else if (i + 1 < a.size() && a[i + 1] == b[j]) {
                aLoose.push_back(i++); // a line removed
            } else if (j + 1 < b.size() && a[i] == b[j + 1]) {
                bLoose.push_back(j++); // a line inserted
            } else {
                aLoose.push_back(i++); // a line changed
                bLoose.push_back(j++);
            }
        }
        for (; i < a.size(); ++i) {
            aLoose.push_back(i);
        }
        for (; j < b.size(); ++j) {
            bLoose.push_back(j);
        }
        const std::size_t unpaired = aLoose.size() + bLoose.size();
        SideTable<Key> sides(unpaired);
        for (const std::size_t at : aLoose) {
            sides.Add(a[at], SideTable<Key>::InA);
        }
        for (const std::size_t at : bLoose) {
            sides.Add(b[at], SideTable<Key>::InB);
        }
        // A paired line's key is on both sides. Most paired keys are no
        // unpaired line's: a bit per cheap hash of the unpaired ones rules
        // those out before the table is asked.
        if (unpaired != 0) {
            KeyFilter<16> filter; // few keys are left unpaired
            for (const std::size_t at : aLoose) {
                filter.Add(FilterWord(a[at]));
            }
            for (const std::size_t at : bLoose) {
                filter.Add(FilterWord(b[at]));
            }
            for (std::size_t at = 0; at < a.size(); ++at) {
                if (aPaired[at] != 0 && filter.Maybe(FilterWord(a[at]))) {
                    if (std::uint8_t& held = sides.Sides(a[at]); held != 0) {
                        held = SideTable<Key>::InA | SideTable<Key>::InB;
                    }
                }
            }
        }
        const auto kept = [&](const Key& key, std::uint8_t other) {
            return (sides.Sides(key) & other) != 0;
        };
        bool searched = false;
        for (std::size_t n = 0; n < aLoose.size() && !searched; ++n) {
            searched = kept(a[aLoose[n]], SideTable<Key>::InB);
        }
        for (std::size_t n = 0; n < bLoose.size() && !searched; ++n) {
            searched = kept(b[bLoose[n]], SideTable<Key>::InA);
        }
        if (searched) {
            pairs.resize(head);
            for (std::size_t at = 0; at < a.size(); ++at) {
                if (aPaired[at] != 0 || kept(a[at], SideTable<Key>::InB)) {
                    aAt.push_back(static_cast<std::int64_t>(at));
                }
            }
            for (std::size_t at = 0; at < b.size(); ++at) {
                if (bPaired[at] != 0 || kept(b[at], SideTable<Key>::InA)) {
                    bAt.push_back(static_cast<std::int64_t>(at));
                }
            }
            // The search's pairs, of kept lines, made pairs of lines in
            // place.
            Search<Key>(a, aAt, b, bAt).Run(pairs);
            for (std::size_t p = head; p < pairs.size(); ++p) {
                pairs[p] = {shift + aAt[static_cast<std::size_t>(pairs[p].Old)],
                            shift + bAt[static_cast<std::size_t>(pairs[p].New)]};
            }
        }
    }
    for (std::size_t i = 0; i < tail; ++i) {
        pairs.push_back({static_cast<std::int64_t>(before.size() - tail + i),
                         static_cast<std::int64_t>(after.size() - tail + i)});
    }
}

} // namespace

std::vector<LinePair> PairLines(std::span<const LineKey> before, std::span<const LineKey> after) {
    std::vector<LinePair> pairs;
    PairKeys(before, after, pairs);
    return pairs;
}

std::vector<LinePair> PairLines(std::span<const std::uint32_t> before,
                                std::span<const std::uint32_t> after) {
    std::vector<LinePair> pairs;
    PairKeys(before, after, pairs);
    return pairs;
}

void PairLines(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after,
               std::vector<LinePair>& pairs) {
    PairKeys(before, after, pairs);
}
