#include "BodyList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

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

// The first CR and the first LF at or after a position. Each moves forward
// only, so a text with many keys and few line ends is still read once.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    std::size_t From(std::size_t at) { return std::min(Next(cr_, '\r', at), Next(lf_, '\n', at)); }

  private:
    std::size_t Next(std::size_t& cached, char c, std::size_t at) {
        if (cached < at) {
            const std::size_t found = text_.find(c, at);
            cached = found == std::string_view::npos ? text_.size() : found;
        }
        return cached;
    }

    std::string_view text_;
    // Every `at` asked for is 9 or more, so the first call reads both.
    std::size_t cr_ = 0;
    std::size_t lf_ = 0;
};

using Slot = BodyIndex::Slot;

// Adds the key that starts at `at`, if one is there, with its name; the
// caller makes sure that nine characters follow. The middle is tested first:
// it rules out most places. The eight digits are then read and tested
// together, as one test that is almost always passed costs less than a
// branch per digit.
void TryKey(std::string_view text, std::size_t at, const BodyIndex& index, LineEnds& lineEnds,
            std::vector<Slot>& found) {
    if (text[at + 4] != ' ') {
        return;
    }
    int digits[8];
    int any = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        digits[i] = Hex(text, at + i);
        digits[4 + i] = Hex(text, at + 5 + i);
        any |= digits[i] | digits[4 + i];
    }
    if (any < 0) {
        return; // some character is no hex digit
    }
    std::uint32_t key = 0;
    for (const int digit : digits) {
        key = (key << 4) | static_cast<std::uint32_t>(digit);
    }
    // The key holds no line end, so the end lies at or past the key's last
    // character; a line end right behind the key gives the empty name.
    const std::size_t end = lineEnds.From(at + KeyLength);
    Slot slot{index.HashOf(key), static_cast<std::uint32_t>(at), 0};
    if (end >= at + NameOffset) {
        slot.NameStart = static_cast<std::uint32_t>(at + NameOffset);
        slot.NameLength = static_cast<std::uint32_t>(end - at - NameOffset);
    }
    found.push_back(slot);
}

// Every place where a key stands, in text order. The nine characters that a
// key needs are looked at as a window that moves on by what its last
// character allows: one that is neither a hex digit nor a space belongs to no
// key, so no key starts at or before it; a space can only be the middle of
// the key that starts four places on. In a list of names most windows end in
// a letter and move on by nine.
std::vector<Slot> FindKeys(std::string_view text, const BodyIndex& index) {
    std::vector<Slot> found;
    LineEnds lineEnds(text);
    std::size_t at = 0;
    while (at + KeyLength <= text.size()) {
        const char last = text[at + KeyLength - 1];
        if (last == ' ') {
            at += 4;
        } else if (Hex(text, at + KeyLength - 1) < 0) {
            at += KeyLength;
        } else {
            TryKey(text, at, index, lineEnds, found);
            ++at;
        }
    }
    return found;
}

// Not chosen by the list: the clock and where this run's stack lies.
std::uint32_t RunSeed() {
    const int local = 0;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (reinterpret_cast<std::uintptr_t>(&local) * 0x9E3779B97F4A7C15u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

// Two buckets for every three records, at least one.
std::uint64_t BucketsFor(std::size_t count) {
    return std::max<std::uint64_t>(1, (std::uint64_t{count} * 2 + 2) / 3);
}

// Bounds of each bucket of `index`, in records sorted by bucket.
std::vector<std::uint32_t> BucketBounds(const BodyIndex& index, std::span<const Slot> slots) {
    std::vector<std::uint32_t> bounds(index.BucketCount + 1, 0);
    for (const Slot& slot : slots) {
        ++bounds[index.BucketOf(slot.Hash) + 1];
    }
    for (std::size_t b = 1; b < bounds.size(); ++b) {
        bounds[b] += bounds[b - 1];
    }
    return bounds;
}

// Sorts one bucket by hash, keeping the text order of equal hashes, so the
// first of each run is the key's first occurrence. A bucket holds a few
// records unless the list repeats a key many times.
void SortBucket(std::span<Slot> bucket) {
    const auto byHash = [](const Slot& x, const Slot& y) { return x.Hash < y.Hash; };
    if (bucket.size() > 16) {
        std::stable_sort(bucket.begin(), bucket.end(), byHash);
        return;
    }
    for (std::size_t i = 1; i < bucket.size(); ++i) {
        const Slot moving = bucket[i];
        std::size_t j = i;
        for (; j > 0 && moving.Hash < bucket[j - 1].Hash; --j) {
            bucket[j] = bucket[j - 1];
        }
        bucket[j] = moving;
    }
}

// The rest of a bucket whose first Ahead records all lie below `hash`: rare,
// so kept out of the loops that inline the common case.
[[gnu::noinline, gnu::cold]] std::size_t SearchOn(const BodyIndex& index, std::size_t bucket,
                                                  std::uint32_t hash) {
    const Slot* begin = index.Slots.data();
    const auto byHash = [](const Slot& slot, std::uint32_t h) { return slot.Hash < h; };
    return static_cast<std::size_t>(
        std::lower_bound(begin + index.Buckets[bucket] + BodyIndex::Ahead,
                         begin + index.Buckets[bucket + 1], hash, byHash) -
        begin);
}

// The place of the first record whose hash is not below `hash`. Records of
// later buckets and the ones behind the last have larger hashes, so counting
// the first Ahead records of the bucket that lie below it gives the place
// without a branch, unless all of them do; only then is the rest of the
// bucket searched, by halving.
[[gnu::always_inline]] inline std::size_t Search(const BodyIndex& index, std::uint32_t hash) {
    const std::size_t bucket = index.BucketOf(hash);
    const std::size_t low = index.Buckets[bucket];
    const Slot* slots = index.Slots.data() + low;
    std::size_t below = 0;
    for (std::size_t i = 0; i < BodyIndex::Ahead; ++i) {
        below += slots[i].Hash < hash;
    }
    if (below < BodyIndex::Ahead) [[likely]] {
        return low + below;
    }
    return SearchOn(index, bucket, hash);
}

[[gnu::always_inline]] inline Slot Find(const BodyIndex& index, std::uint32_t hash) {
    Slot slot = index.Slots[Search(index, hash)];
    // Free is all ones. Found or not is chance from key to key: a mask, as a
    // branch would often go the unexpected way.
    static_assert(BodyIndex::Free == 0xFFFFFFFF);
    slot.NameStart |= 0u - static_cast<std::uint32_t>(slot.Hash != hash);
    return slot;
}

} // namespace

LoadOutcome LoadBodyList(const std::string& path, HeldFile& BodyText) {
    return LoadHeldFile(path, BodyText);
}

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
    index.Seed = RunSeed();

    std::vector<Slot> found = FindKeys(index.Text, index);
    if (found.empty()) {
        return index;
    }
    // Into buckets by one counting pass, which keeps text order within each;
    // then each bucket sorted by hash and only the first of each key kept.
    index.BucketCount = BucketsFor(found.size());
    std::vector<std::uint32_t> next = BucketBounds(index, found);
    std::vector<Slot> sorted(found.size() + BodyIndex::Ahead);
    for (const Slot& slot : found) {
        sorted[next[index.BucketOf(slot.Hash)]++] = slot;
    }
    found = {};
    std::size_t kept = 0;
    std::size_t begin = 0;
    for (std::size_t b = 0; b + 1 < next.size(); ++b) {
        // `next` now holds each bucket's end.
        const std::size_t end = next[b];
        SortBucket(std::span<Slot>(sorted).subspan(begin, end - begin));
        for (std::size_t i = begin; i < end; ++i) {
            if (kept == 0 || sorted[kept - 1].Hash != sorted[i].Hash) {
                sorted[kept++] = sorted[i];
            }
        }
        begin = end;
    }
    sorted.resize(kept + BodyIndex::Ahead);
    std::fill(sorted.begin() + static_cast<std::ptrdiff_t>(kept), sorted.end(),
              Slot{0xFFFFFFFF, BodyIndex::Free, 0});
    if (sorted.capacity() > sorted.size() + kept / 8) {
        sorted.shrink_to_fit(); // a list that repeats its keys
    }
    // The records are sorted by hash, so the buckets for the number of keys
    // that are really there follow in one pass.
    index.Count = kept;
    index.BucketCount = BucketsFor(kept);
    index.Buckets = BucketBounds(index, std::span<const Slot>(sorted).first(kept));
    index.Slots = std::move(sorted);
    return index;
}

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    if (index.Count == 0) {
        return std::nullopt;
    }
    const Slot slot = Find(index, index.HashOf((std::uint32_t{CodeA} << 16) | CodeB));
    if (slot.NameStart == BodyIndex::Free) {
        return std::nullopt;
    }
    return std::string_view(index.Text.data() + slot.NameStart, slot.NameLength);
}

void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> hashes) {
    if (index.Count == 0) {
        return;
    }
    const Slot* slots = index.Slots.data();
    for (const std::uint32_t hash : hashes) {
        // The records a look-up reads may cross into the next cache line.
        const Slot* first = slots + index.Buckets[index.BucketOf(hash)];
        __builtin_prefetch(first);
        __builtin_prefetch(first + BodyIndex::Ahead - 1);
    }
}

void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> hashes,
                   std::span<BodyIndex::Slot> slots) {
    if (index.Count == 0) {
        std::fill_n(slots.begin(), hashes.size(), BodyIndex::Slot{});
        return;
    }
    const std::size_t textSize = index.Text.size();
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        slots[i] = Find(index, hashes[i]);
        // The name is copied a little later; start loading it. A free slot's
        // start is clamped into the text rather than tested, as a test would
        // go either way at random.
        __builtin_prefetch(index.Text.data() + std::min<std::size_t>(slots[i].NameStart, textSize));
    }
}

std::size_t BodyIndexBytes(const BodyIndex& index) {
    return index.Slots.capacity() * sizeof(Slot) + index.Buckets.capacity() * sizeof(std::uint32_t);
}
