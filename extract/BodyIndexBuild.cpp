// The building of the body list's index: the keys found in the text, their
// first occurrences kept, and a slot placed for each, region by region.
#include "BodyList.h"

#include "SysUtils.h"
#include "internal/Crew.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t KeyLength = 9;   // "AAAA BBBB"
constexpr std::size_t NameOffset = 10; // the key and one separator of any kind

// Uppercase hexadecimal only: the key is formatted with "%04X".
constexpr std::array<std::int8_t, 256> HexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = '0'; c <= '9'; ++c) {
        digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    }
    return digits;
}();

int Hex(std::string_view text, std::size_t at) {
    return HexDigits[static_cast<unsigned char>(text[at])];
}

// The first CR or LF at or after a position, or the text's end. The answer
// only moves forward, and a search starts where the last one's answer was
// passed, so a text with many keys and few line ends is still read once.
// Searched here for both at once: a library call per key, for a line end a
// name's length away, cost more than the search.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    std::size_t From(std::size_t at) {
        if (end_ < at) {
            end_ = Search(at);
        }
        return end_;
    }

  private:
    std::size_t Search(std::size_t at) const {
        const char* data = text_.data();
        const std::size_t size = text_.size();
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (; at + 16 <= size; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const int ends = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
            if (ends != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(ends)));
            }
        }
#endif
        for (; at < size; ++at) {
            if (data[at] == '\r' || data[at] == '\n') {
                return at;
            }
        }
        return size;
    }

    std::string_view text_;
    // Every `at` asked for is 9 or more, so the first call searches.
    std::size_t end_ = 0;
};

using Slot = BodyIndex::Slot;

// Bit i of Hex and Space tell whether byte i of a 64-byte block is an
// uppercase hex digit and whether it is a space.
struct BlockMasks {
    std::uint64_t Hex = 0;
    std::uint64_t Space = 0;
};

#if defined(__SSE2__)
BlockMasks MasksOf(const char* block) {
    // Signed compares only: each range is moved to start at -128.
    const __m128i digitBase = _mm_set1_epi8(static_cast<char>(128 - '0'));
    const __m128i letterBase = _mm_set1_epi8(static_cast<char>(128 - 'A'));
    const __m128i digitEnd = _mm_set1_epi8(static_cast<char>(-128 + 10));
    const __m128i letterEnd = _mm_set1_epi8(static_cast<char>(-128 + 6));
    const __m128i space = _mm_set1_epi8(' ');
    BlockMasks masks;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, digitBase), digitEnd);
        const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(bytes, letterBase), letterEnd);
        const auto hex = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
        const auto spaces =
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)));
        masks.Hex |= std::uint64_t{hex} << (16 * i);
        masks.Space |= std::uint64_t{spaces} << (16 * i);
    }
    return masks;
}
#else
BlockMasks MasksOf(const char* block) {
    BlockMasks masks;
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(block[i]);
        masks.Hex |= std::uint64_t{HexDigits[c] >= 0} << i;
        masks.Space |= std::uint64_t{c == ' '} << i;
    }
    return masks;
}
#endif

// Bits `shift` on of the 128 bits `high:low`, as 64.
std::uint64_t Shifted(std::uint64_t low, std::uint64_t high, int shift) {
    return (low >> shift) | (high << (64 - shift));
}

// Bit i set when a key starts at byte i of the block whose masks are
// `here`, `next` being those of the block after it.
std::uint64_t KeyStarts(const BlockMasks& here, const BlockMasks& next) {
    std::uint64_t starts = here.Hex & Shifted(here.Space, next.Space, 4);
    for (const int shift : {1, 2, 3, 5, 6, 7, 8}) {
        starts &= Shifted(here.Hex, next.Hex, shift);
    }
    return starts;
}

// The keys found in one stretch of the text, in its order: as many as its
// room holds, which is reserved for a usual list, and the rest behind.
class KeyList {
  public:
    KeyList() = default;
    KeyList(Slot* room, std::size_t capacity) : room_(room), capacity_(capacity) {}
    explicit KeyList(std::vector<Slot> keys) : more_(std::move(keys)) {}

    void Add(const Slot& key) {
        if (size_ < capacity_) {
            room_[size_++] = key;
        } else {
            more_.push_back(key);
        }
    }
    [[nodiscard]] std::size_t Size() const { return size_ + more_.size(); }
    template <class Each> void ForEach(Each each) const {
        for (std::size_t i = 0; i < size_; ++i) {
            each(room_[i]);
        }
        for (const Slot& key : more_) {
            each(key);
        }
    }

  private:
    Slot* room_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<Slot> more_;
};

// Adds the key that starts at `at`, which KeyStarts found, with its name.
void AddKey(std::string_view text, std::size_t at, LineEnds& lineEnds, KeyList& found) {
    std::uint32_t key = 0;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
        key = (key << 4) | static_cast<std::uint32_t>(Hex(text, at + i));
    }
    // The key holds no line end, so the end lies at or past the key's last
    // character; a line end right behind the key gives the empty name.
    const std::size_t end = lineEnds.From(at + KeyLength);
    Slot slot{key, static_cast<std::uint32_t>(at), 0};
    if (end >= at + NameOffset) {
        slot.NameStart = static_cast<std::uint32_t>(at + NameOffset);
        slot.NameLength = static_cast<std::uint32_t>(end - at - NameOffset);
    }
    found.Add(slot);
}

// A text at least this long is looked through by several threads, each a
// stretch of it, and its index built by them; below, starting them costs
// more than it saves.
constexpr std::size_t ParallelScanBytes = 512 * 1024;
constexpr unsigned MaxBuildThreads = 4;

// The keys the scan found, a list a stretch, in rooms of one block that
// leaves as much room again behind them for their records by region.
struct FoundKeys {
    std::unique_ptr<Slot[]> Block;
    std::vector<KeyList> Lists;
    std::size_t Reserved = 0; // records that the lists' rooms hold in all

    [[nodiscard]] std::size_t Count() const {
        std::size_t count = 0;
        for (const KeyList& list : Lists) {
            count += list.Size();
        }
        return count;
    }
};

// Every place where a key stands, in text order: the text is looked at 64
// bytes at a time, as masks of its hex digits and spaces, and a key starts
// wherever four digits, a space and four digits follow each other. The last
// blocks are read from a copy with zeros behind it, which no key takes in.
// A long text is cut into stretches of whole blocks, one a thread; a key
// belongs to the stretch it starts in, and the stretches' keys, one list
// each, are in the text's order read one after the other. They are not
// joined: the grouping reads them where they are.
FoundKeys FindKeys(std::string_view text, Crew& crew) {
    FoundKeys found;
    if (text.size() < KeyLength) {
        return found; // no key fits, and an empty text may have no bytes at all
    }
    constexpr std::size_t Block = 64;
    // Whole blocks, and the one after each, read in place.
    const std::size_t inPlace = text.size() >= 2 * Block ? (text.size() - Block) / Block : 0;
    char tail[4 * Block] = {};
    const std::size_t tailStart = inPlace * Block;
    std::memcpy(tail, text.data() + tailStart, text.size() - tailStart);
    const auto blockAt = [&](std::size_t b) {
        return b < inPlace ? text.data() + b * Block : tail + (b - inPlace) * Block;
    };
    const std::size_t blocks = (text.size() + Block - 1) / Block;
    const auto scan = [&](std::size_t first, std::size_t last, KeyList& keys) {
        LineEnds lineEnds(text);
        BlockMasks here = MasksOf(blockAt(first));
        for (std::size_t b = first; b < last; ++b) {
            const BlockMasks next = MasksOf(blockAt(b + 1));
            for (std::uint64_t starts = KeyStarts(here, next); starts != 0; starts &= starts - 1) {
                AddKey(text, b * Block + static_cast<std::size_t>(std::countr_zero(starts)),
                       lineEnds, keys);
            }
            here = next;
        }
    };

    const unsigned parts = text.size() >= ParallelScanBytes ? crew.Size() : 1;
    const auto firstBlock = [&](std::size_t p) { return blocks * p / parts; };
    // A line of a list is mostly longer than this, so its keys seldom
    // outgrow a room; only what is filled is taken from the system. Capped,
    // so that a long text with few keys does not ask for address space it
    // never uses.
    constexpr std::size_t UsualLine = 32;
    constexpr std::size_t MostReserved = std::size_t{1} << 20;
    std::vector<std::size_t> rooms(parts);
    for (unsigned p = 0; p < parts; ++p) {
        rooms[p] =
            std::min((firstBlock(p + 1) - firstBlock(p)) * Block / UsualLine + 1, MostReserved);
        found.Reserved += rooms[p];
    }
    // Not set: a page is taken only where keys are put.
    found.Block = tolvane::MakeForOverwrite<Slot[]>(2 * found.Reserved);
    Slot* room = found.Block.get();
    for (unsigned p = 0; p < parts; ++p) {
        found.Lists.emplace_back(room, rooms[p]);
        room += rooms[p];
    }
    crew.ForEach(parts, [&](std::size_t p, unsigned) {
        scan(firstBlock(p), firstBlock(p + 1), found.Lists[p]);
    });
    return found;
}

// Not chosen by the list: the clock and where this run's stack lies.
std::uint64_t RunSeed() {
    const int local = 0;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (reinterpret_cast<std::uintptr_t>(&local) * 0x9E3779B97F4A7C15u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    return x ^ (x >> 32);
}

std::uint64_t GroupsFor(std::size_t keys) {
    return (std::uint64_t{keys} + BodyIndex::KeysPerGroup - 1) / BodyIndex::KeysPerGroup;
}

constexpr std::size_t GroupsPerRegion = std::size_t{1} << BodyIndex::RegionShift;

// The records of the index being built, by region, and each region's
// groups: after KeepFirstOfEachKey, region r's distinct records are the
// first Kept[r] from Begin[r], group by group, and group g's begin at
// GroupBegin[g].
struct Regions {
    std::size_t Count = 0;
    Slot* Records = nullptr; // in the found keys' block, or in Owned
    std::unique_ptr<Slot[]> Owned;
    std::vector<std::uint32_t> Begin; // and the end of the last
    std::vector<std::uint32_t> Kept;
    std::vector<std::uint32_t> GroupBegin;

    std::size_t FirstGroup(std::size_t r) const { return r * GroupsPerRegion; }
    std::size_t EndGroup(const BodyIndex& index, std::size_t r) const {
        return std::min<std::size_t>(FirstGroup(r + 1), index.GroupCount);
    }
    // The end of group g of region r.
    std::size_t GroupEnd(const BodyIndex& index, std::size_t r, std::size_t g) const {
        return g + 1 < EndGroup(index, r) ? GroupBegin[g + 1] : Begin[r] + Kept[r];
    }
};

// The records of the found keys' lists, read one list after the other, by
// region, in that order within each: each list counted and then put in its
// place by a thread of its own.
Regions ByRegion(const BodyIndex& index, const FoundKeys& found, Crew& crew) {
    const std::span<const KeyList> lists = found.Lists;
    Regions regions;
    regions.Count =
        static_cast<std::size_t>((index.GroupCount + GroupsPerRegion - 1) / GroupsPerRegion);
    const std::size_t count = regions.Count;
    // Where each list's records of each region go: first their counts.
    std::vector<std::uint32_t> places(lists.size() * count, 0);
    const auto regionOf = [&](const Slot& record) {
        return BodyIndex::RegionOf(index.GroupOf(index.HashOf(record.Key)));
    };
    crew.ForEach(lists.size(), [&](std::size_t l, unsigned) {
        std::uint32_t* counts = places.data() + l * count;
        lists[l].ForEach([&](const Slot& record) { ++counts[regionOf(record)]; });
    });
    regions.Begin.assign(count + 1, 0);
    std::uint32_t total = 0;
    for (std::size_t r = 0; r < count; ++r) {
        regions.Begin[r] = total;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const std::uint32_t counted = places[l * count + r];
            places[l * count + r] = total;
            total += counted;
        }
    }
    regions.Begin[count] = total;
    // Not set: every record is put, each page first by the thread that puts.
    if (total <= found.Reserved) {
        regions.Records = found.Block.get() + found.Reserved;
    } else {
        regions.Owned = tolvane::MakeForOverwrite<Slot[]>(total);
        regions.Records = regions.Owned.get();
    }
    crew.ForEach(lists.size(), [&](std::size_t l, unsigned) {
        std::uint32_t* place = places.data() + l * count;
        Slot* records = regions.Records;
        lists[l].ForEach([&](const Slot& record) { records[place[regionOf(record)]++] = record; });
    });
    regions.Kept.assign(count, 0);
    regions.GroupBegin.resize(index.GroupCount);
    return regions;
}

// Sorts one group by key, keeping the text order of equal keys, so the first
// of each run is the key's first occurrence. A group holds a few records
// unless the list repeats a key many times.
void SortGroup(std::span<Slot> group) {
    const auto byKey = [](const Slot& x, const Slot& y) { return x.Key < y.Key; };
    if (group.size() > 16) {
        std::stable_sort(group.begin(), group.end(), byKey);
        return;
    }
    for (std::size_t i = 1; i < group.size(); ++i) {
        const Slot moving = group[i];
        std::size_t j = i;
        for (; j > 0 && moving.Key < group[j - 1].Key; --j) {
            group[j] = group[j - 1];
        }
        group[j] = moving;
    }
}

// Puts region r's records in order of group, by way of `scratch`, and keeps
// only the first record of each key.
void KeepFirstOfEachKey(const BodyIndex& index, Regions& regions, std::size_t r,
                        std::vector<Slot>& scratch) {
    const std::size_t begin = regions.Begin[r];
    const std::size_t end = regions.Begin[r + 1];
    const std::size_t firstGroup = regions.FirstGroup(r);
    const std::size_t groups = regions.EndGroup(index, r) - firstGroup;
    Slot* records = regions.Records;
    std::array<std::uint32_t, GroupsPerRegion + 1> bounds{};
    const auto groupOf = [&](const Slot& record) {
        return index.GroupOf(index.HashOf(record.Key)) - firstGroup;
    };
    for (std::size_t i = begin; i < end; ++i) {
        ++bounds[groupOf(records[i]) + 1];
    }
    for (std::size_t g = 1; g <= groups; ++g) {
        bounds[g] += bounds[g - 1];
    }
    scratch.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        scratch[bounds[groupOf(records[i])]++] = records[i];
    }
    // Each bound has moved on to the next group's begin.
    std::size_t kept = begin;
    std::size_t from = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::span<Slot> group(scratch.data() + from, bounds[g] - from);
        from = bounds[g];
        SortGroup(group);
        regions.GroupBegin[firstGroup + g] = static_cast<std::uint32_t>(kept);
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i == 0 || group[i].Key != group[i - 1].Key) {
                records[kept++] = group[i];
            }
        }
    }
    regions.Kept[r] = static_cast<std::uint32_t>(kept - begin);
}

// What one thread reuses from region to region while it places them.
struct PlaceScratch {
    std::vector<std::uint64_t> Taken; // a bit a slot of the region
    std::vector<std::uint32_t> BySize;
    std::array<std::uint32_t, GroupsPerRegion> Order{};
    std::vector<std::size_t> Places;
    std::vector<std::uint32_t> Starts;
    std::vector<std::uint32_t> Steps;
};

// Puts each record of region r in a slot of its own among the `size` from
// `first`, which are all made Unnamed first; false when some group finds no free shift.
// The largest groups go first, while most slots are free; the last ones, of
// a key or two, try about as many shifts as there are slots for each free
// one. `longest` is the longest name placed.
bool PlaceRegion(BodyIndex& index, Slot* slots, std::uint32_t first, std::uint32_t size,
                 const Regions& regions, std::size_t r, PlaceScratch& s, std::size_t& longest) {
    const std::size_t firstGroup = regions.FirstGroup(r);
    const std::size_t groups = regions.EndGroup(index, r) - firstGroup;
    std::fill(slots + first, slots + first + size, BodyIndex::Unnamed);
    const auto sizeOf = [&](std::size_t g) {
        return regions.GroupEnd(index, r, firstGroup + g) - regions.GroupBegin[firstGroup + g];
    };
    std::size_t largest = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        largest = std::max(largest, sizeOf(g));
    }
    // The groups by size, largest first, by one counting pass.
    s.BySize.assign(largest + 2, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        ++s.BySize[largest - sizeOf(g) + 1];
    }
    for (std::size_t k = 1; k < s.BySize.size(); ++k) {
        s.BySize[k] += s.BySize[k - 1];
    }
    for (std::size_t g = 0; g < groups; ++g) {
        s.Order[s.BySize[largest - sizeOf(g)]++] = static_cast<std::uint32_t>(g);
    }
    s.Taken.assign(size / 64 + 1, 0);
    s.Places.resize(largest);
    // The region's records read once in their order, which the hardware
    // sees coming, with each one's start and step: the groups are taken by
    // size, in no order of place, and each would be a miss of its own.
    const std::size_t begin = regions.Begin[r];
    const Slot* records = regions.Records + begin;
    const std::size_t kept = regions.Kept[r];
    s.Starts.resize(kept);
    s.Steps.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint64_t hash = index.HashOf(records[i].Key);
        s.Starts[i] = BodyIndex::StartOf(hash);
        s.Steps[i] = BodyIndex::StepOf(hash);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        index.Shifts[firstGroup + g] = 0;
    }
    // Kept in locals: a store through one of the vectors' elements could,
    // as far as the compiler knows, change another vector's own fields.
    std::uint64_t* const taken = s.Taken.data();
    std::size_t* const places = s.Places.data();
    const std::uint32_t* const starts = s.Starts.data();
    const std::uint32_t* const steps = s.Steps.data();
    const auto isTaken = [taken](std::size_t at) { return (taken[at / 64] >> (at % 64)) & 1; };
    const auto flip = [taken](std::size_t at) { taken[at / 64] ^= std::uint64_t{1} << (at % 64); };
    for (std::size_t i = 0; i < groups; ++i) {
        const std::size_t g = s.Order[i];
        const std::size_t from = regions.GroupBegin[firstGroup + g] - begin;
        const std::size_t count = sizeOf(g);
        if (count == 0) {
            break; // the rest are empty too
        }
        std::uint32_t shift = 0;
        bool placed = false;
        if (count <= 2) {
            // Most groups, and most of the tries: both slots of a pair are
            // tested at once, so that a try is one branch, which goes either
            // way at random, rather than one for each key.
            const std::size_t last = from + count - 1;
            for (; shift <= 0xFFFF; ++shift) {
                const std::size_t at = BodyIndex::SlotAt(starts[from], steps[from], shift, size);
                const std::size_t other = BodyIndex::SlotAt(starts[last], steps[last], shift, size);
                if (((isTaken(at) | isTaken(other)) == 0) & ((at != other) | (count == 1))) {
                    places[0] = at;
                    places[count - 1] = other;
                    flip(at);
                    if (count == 2) {
                        flip(other);
                    }
                    placed = true;
                    break;
                }
            }
        } else {
            for (; shift <= 0xFFFF && !placed; ++shift) {
                std::size_t k = 0;
                for (; k < count; ++k) {
                    const std::size_t at =
                        BodyIndex::SlotAt(starts[from + k], steps[from + k], shift, size);
                    if (isTaken(at)) {
                        break;
                    }
                    flip(at);
                    places[k] = at;
                }
                placed = k == count;
                if (!placed) {
                    for (std::size_t u = 0; u < k; ++u) {
                        flip(places[u]);
                    }
                }
            }
            --shift; // the loop stepped past the one that placed
        }
        if (placed) {
            index.Shifts[firstGroup + g] = static_cast<std::uint16_t>(shift);
        }
        if (!placed) {
            return false;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Slot& record = records[from + k];
            slots[first + places[k]] = record;
            if (record.NameStart != BodyIndex::Free) {
                longest = std::max<std::size_t>(longest, record.NameLength);
            }
        }
    }
    return true;
}

} // namespace

BodyIndex BuildBodyIndex(const HeldFile& BodyText) {
    BodyIndex index;
    if (!BodyText.Held()) {
        return index;
    }
    const auto bytes = BodyText.Bytes();
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const void* zero = bytes.empty() ? nullptr : std::memchr(data, 0, bytes.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : bytes.size();
    index.Text = std::string_view(data, length);

    Crew crew(length >= ParallelScanBytes ? std::min(vcl::UsableProcessors(), MaxBuildThreads) : 1);
    FoundKeys found = FindKeys(index.Text, crew);
    std::size_t keys = found.Count();
    if (keys == 0) {
        return index;
    }
    std::vector<std::vector<Slot>> keepScratch(crew.Size());
    std::vector<PlaceScratch> placeScratch(crew.Size());
    // A fifth more slots than keys and two keys a group: most groups find
    // their shift in a try or two, and the index stays within 16 bytes a key.
    // A seed that fails (two keys that no shift parts, or a group that finds
    // no room) is all but unheard of; the next seed is tried, and after a few
    // the slots are made more.
    index.Seed = RunSeed();
    for (std::uint64_t failed = 0;;) {
        const auto slotsFor = [failed](std::size_t keysThere) {
            return keysThere + (keysThere / 5 + 1) * (1 + failed / 4);
        };
        index.GroupCount = GroupsFor(keys);
        Regions regions = ByRegion(index, found, crew);
        // Each region's slots for all its records, repeats and all, so that
        // each region is made whole while its records are in the cache: its
        // repeats put aside and its slots placed. A list that repeats so many
        // keys that the index would outgrow 16 bytes a key is placed again
        // below, each region with the slots of its distinct keys alone.
        std::vector<std::uint32_t> slotStarts(regions.Count + 1, 0);
        for (std::size_t r = 0; r < regions.Count; ++r) {
            slotStarts[r + 1] = static_cast<std::uint32_t>(
                slotStarts[r] + slotsFor(regions.Begin[r + 1] - regions.Begin[r]));
        }
        // Not set here: each region's thread makes its slots Unnamed.
        index.SlotStore = tolvane::MakeForOverwrite<Slot[]>(slotStarts.back());
        index.Shifts = std::vector<std::uint16_t>(index.GroupCount);
        std::vector<std::size_t> longest(regions.Count, 0);
        std::atomic<bool> placed = true;
        const auto place = [&](std::size_t r, unsigned member) {
            if (placed.load(std::memory_order_relaxed) &&
                !PlaceRegion(index, index.SlotStore.get(), slotStarts[r],
                             slotStarts[r + 1] - slotStarts[r], regions, r, placeScratch[member],
                             longest[r])) {
                placed.store(false, std::memory_order_relaxed);
            }
        };
        crew.ForEach(regions.Count, [&](std::size_t r, unsigned member) {
            KeepFirstOfEachKey(index, regions, r, keepScratch[member]);
            place(r, member);
        });
        std::size_t count = 0;
        for (const std::uint32_t kept : regions.Kept) {
            count += kept;
        }
        const auto indexBytes = [&] {
            return slotStarts.back() * sizeof(Slot) + index.Shifts.size() * sizeof(std::uint16_t) +
                   slotStarts.size() * sizeof(std::uint32_t);
        };
        if (indexBytes() > 16 * count && count < keys - keys / 8) {
            // A list that repeats its keys: its groups again, for the keys
            // that are really there, so that the shifts stay few enough.
            std::vector<Slot> distinct;
            distinct.reserve(count);
            for (std::size_t r = 0; r < regions.Count; ++r) {
                const Slot* kept = regions.Records + regions.Begin[r];
                distinct.insert(distinct.end(), kept, kept + regions.Kept[r]);
            }
            found.Lists.clear();
            found.Lists.emplace_back(std::move(distinct));
            keys = count;
            continue;
        }
        if (indexBytes() > 16 * count) {
            for (std::size_t r = 0; r < regions.Count; ++r) {
                slotStarts[r + 1] =
                    static_cast<std::uint32_t>(slotStarts[r] + slotsFor(regions.Kept[r]));
            }
            index.SlotStore = tolvane::MakeForOverwrite<Slot[]>(slotStarts.back());
            placed = true;
            crew.ForEach(regions.Count, place);
        }
        if (placed) {
            index.Count = count;
            index.RegionSlots = std::move(slotStarts);
            index.Slots = {index.SlotStore.get(), index.RegionSlots.back()};
            index.LongestName = *std::max_element(longest.begin(), longest.end());
            return index;
        }
        ++failed;
        index.Seed = index.Seed * 0x9E3779B97F4A7C15u + 0xBF58476D1CE4E5B9u;
    }
}
