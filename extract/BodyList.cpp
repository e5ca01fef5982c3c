#include "BodyList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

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

// Adds the key that starts at `at`, which KeyStarts found, with its name.
void AddKey(std::string_view text, std::size_t at, LineEnds& lineEnds, std::vector<Slot>& found) {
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
    found.push_back(slot);
}

// A text at least this long is looked through by several threads, each a
// stretch of it; below, starting them costs more than it saves.
constexpr std::size_t ParallelScanBytes = 512 * 1024;
constexpr unsigned MaxScanThreads = 4;

// Every place where a key stands, in text order: the text is looked at 64
// bytes at a time, as masks of its hex digits and spaces, and a key starts
// wherever four digits, a space and four digits follow each other. The last
// blocks are read from a copy with zeros behind it, which no key takes in.
// A long text is cut into stretches of whole blocks, one a thread; a key
// belongs to the stretch it starts in, and the stretches' keys are put one
// after the other, so the order is the text's.
std::vector<Slot> FindKeys(std::string_view text) {
    std::vector<Slot> found;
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
    const auto scan = [&](std::size_t first, std::size_t last, std::vector<Slot>& keys) {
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

    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned parts =
        text.size() >= ParallelScanBytes ? std::clamp(cores, 1u, MaxScanThreads) : 1;
    std::vector<std::vector<Slot>> keys(parts);
    const auto firstBlock = [&](unsigned p) { return blocks * p / parts; };
    std::vector<std::thread> threads;
    for (unsigned p = 1; p < parts; ++p) {
        const auto part = [&, p] { scan(firstBlock(p), firstBlock(p + 1), keys[p]); };
        // With no thread to be had, this one looks through that stretch too.
        try {
            threads.emplace_back(part);
        } catch (const std::system_error&) {
            part();
        }
    }
    scan(0, firstBlock(1), keys[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }
    found = std::move(keys[0]);
    for (unsigned p = 1; p < parts; ++p) {
        found.insert(found.end(), keys[p].begin(), keys[p].end());
    }
    return found;
}

// Two buckets for every three records, at least one.
std::uint64_t BucketsFor(std::size_t count) {
    return std::max<std::uint64_t>(1, (std::uint64_t{count} * 2 + 2) / 3);
}

// Bounds of each bucket of `index`, in records sorted by bucket.
std::vector<std::uint32_t> BucketBounds(const BodyIndex& index, std::span<const Slot> slots) {
    std::vector<std::uint32_t> bounds(index.BucketCount + 1, 0);
    for (const Slot& slot : slots) {
        ++bounds[index.BucketOf(slot.Key) + 1];
    }
    for (std::size_t b = 1; b < bounds.size(); ++b) {
        bounds[b] += bounds[b - 1];
    }
    return bounds;
}

// Sorts one bucket by key, keeping the text order of equal keys, so the
// first of each run is the key's first occurrence. A bucket holds a few
// records unless the list repeats a key many times or crowds its keys.
void SortBucket(std::span<Slot> bucket) {
    const auto byKey = [](const Slot& x, const Slot& y) { return x.Key < y.Key; };
    if (bucket.size() > 16) {
        std::stable_sort(bucket.begin(), bucket.end(), byKey);
        return;
    }
    for (std::size_t i = 1; i < bucket.size(); ++i) {
        const Slot moving = bucket[i];
        std::size_t j = i;
        for (; j > 0 && moving.Key < bucket[j - 1].Key; --j) {
            bucket[j] = bucket[j - 1];
        }
        bucket[j] = moving;
    }
}

// The inner bounds of every crowded bucket: where each of its stretches
// begins but the first, which begins with the bucket.
void CutCrowdedBuckets(BodyIndex& index) {
    index.Inner.assign(BodyIndex::InnerFirst(index.Count), 0);
    for (std::size_t b = 0; b < index.BucketCount; ++b) {
        const std::size_t low = index.Buckets[b];
        const std::size_t high = index.Buckets[b + 1];
        if (high - low < BodyIndex::Crowded) {
            continue;
        }
        const int bits = BodyIndex::InnerBits(low, high);
        const std::size_t parts = std::size_t{1} << bits;
        std::uint32_t* starts = index.Inner.data() + BodyIndex::InnerFirst(low);
        std::size_t part = 1;
        for (std::size_t r = low; r < high; ++r) {
            const std::size_t at = index.PlaceInBucket(index.Slots[r].Key) >> (32 - bits);
            for (; part <= at; ++part) {
                starts[part - 1] = static_cast<std::uint32_t>(r);
            }
        }
        for (; part < parts; ++part) {
            starts[part - 1] = static_cast<std::uint32_t>(high);
        }
    }
}

// The place of the first record from `low` up to `high` whose key is not
// below `key`. Each round tests seven records that cut the stretch into
// eight, all at once, so their loads are under way together where a halving
// would wait for each; a stretch of t records takes about log8(t) rounds and
// then at most three halvings, whatever the keys.
template <std::size_t Ways>
std::size_t LowerBound(const Slot* slots, std::size_t low, std::size_t high, std::uint32_t key) {
    std::size_t length = high - low;
    const Slot* base = slots + low;
    while (length > Ways) {
        std::size_t below = 0;
        for (std::size_t i = 1; i < Ways; ++i) {
            below += base[i * length / Ways].Key < key;
        }
        // The answer lies past the last cut found below and no further than
        // the first that is not.
        const std::size_t from = below == 0 ? 0 : below * length / Ways + 1;
        const std::size_t to = (below + 1) * length / Ways;
        base += from;
        length = to - from;
    }
    while (length > 1) {
        const std::size_t half = length / 2;
        base = base[half].Key < key ? base + half : base;
        length -= half;
    }
    return static_cast<std::size_t>(base - slots) + (length == 1 && base->Key < key);
}

// The stretch of a crowded bucket that would hold `key`, as bounds of records.
[[gnu::always_inline]] inline void NarrowToStretch(const BodyIndex& index, std::uint32_t key,
                                                   std::size_t& low, std::size_t& high) {
    const int bits = BodyIndex::InnerBits(low, high);
    const std::size_t part = index.PlaceInBucket(key) >> (32 - bits);
    const std::size_t last = (std::size_t{1} << bits) - 1;
    const std::uint32_t* starts = index.Inner.data() + BodyIndex::InnerFirst(low);
    const std::size_t from = part == 0 ? low : starts[part - 1];
    high = part == last ? high : starts[part];
    low = from;
}

// The rest of a bucket whose first Ahead records all lie below `key`: rare
// for a list of random keys, so kept out of the loops that inline the common
// case.
[[gnu::noinline]] std::size_t SearchOn(const BodyIndex& index, std::size_t bucket,
                                       std::uint32_t key) {
    return LowerBound<16>(index.Slots.data(), index.Buckets[bucket] + BodyIndex::Ahead,
                          index.Buckets[bucket + 1], key);
}

// A crowded bucket: narrowed to the key's stretch, then searched.
[[gnu::noinline]] std::size_t SearchCrowded(const BodyIndex& index, std::size_t bucket,
                                            std::uint32_t key) {
    std::size_t low = index.Buckets[bucket];
    std::size_t high = index.Buckets[bucket + 1];
    NarrowToStretch(index, key, low, high);
    return LowerBound<16>(index.Slots.data(), low, high, key);
}

// The place of the first record whose key is not below `key`. Records of
// later buckets and the ones behind the last have larger keys, so counting
// the first Ahead records of the bucket that lie below it gives the place
// without a branch, unless all of them do; only then is the rest searched.
[[gnu::always_inline]] inline std::size_t Search(const BodyIndex& index, std::uint32_t key) {
    const std::size_t bucket = index.BucketOf(key);
    const std::size_t low = index.Buckets[bucket];
    // A crowded bucket goes to its stretch at once, without waiting for its
    // first records; for a list of random keys the branch is all but never
    // taken, for a crowded list nearly always.
    if (index.Buckets[bucket + 1] - low >= BodyIndex::Crowded) [[unlikely]] {
        return SearchCrowded(index, bucket, key);
    }
    const Slot* slots = index.Slots.data() + low;
    std::size_t below = 0;
    for (std::size_t i = 0; i < BodyIndex::Ahead; ++i) {
        below += slots[i].Key < key;
    }
    if (below < BodyIndex::Ahead) [[likely]] {
        return low + below;
    }
    return SearchOn(index, bucket, key);
}

[[gnu::always_inline]] inline Slot Find(const BodyIndex& index, std::uint32_t key) {
    Slot slot = index.Slots[Search(index, key)];
    // Free is all ones. Found or not is chance from key to key: a mask, as a
    // branch would often go the unexpected way.
    static_assert(BodyIndex::Free == 0xFFFFFFFF);
    slot.NameStart |= 0u - static_cast<std::uint32_t>(slot.Key != key);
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

    std::vector<Slot> found = FindKeys(index.Text);
    if (found.empty()) {
        return index;
    }
    // Into buckets by one counting pass, which keeps text order within each;
    // then each bucket sorted by key and only the first of each key kept.
    index.BucketCount = BucketsFor(found.size());
    std::vector<std::uint32_t> next = BucketBounds(index, found);
    std::vector<Slot> sorted(found.size() + BodyIndex::Ahead);
    for (const Slot& slot : found) {
        sorted[next[index.BucketOf(slot.Key)]++] = slot;
    }
    found = {};
    std::size_t kept = 0;
    std::size_t begin = 0;
    for (std::size_t b = 0; b + 1 < next.size(); ++b) {
        // `next` now holds each bucket's end.
        const std::size_t end = next[b];
        SortBucket(std::span<Slot>(sorted).subspan(begin, end - begin));
        for (std::size_t i = begin; i < end; ++i) {
            if (kept == 0 || sorted[kept - 1].Key != sorted[i].Key) {
                sorted[kept++] = sorted[i];
            }
        }
        begin = end;
    }
    sorted.resize(kept + BodyIndex::Ahead);
    std::fill(sorted.begin() + static_cast<std::ptrdiff_t>(kept), sorted.end(),
              Slot{0xFFFFFFFF, BodyIndex::Free, 0});
    // A list that repeats its keys: the spare room would count against the
    // 16 bytes a key that the records, the buckets and the inner bounds share.
    if (sorted.capacity() > sorted.size() + kept / 40) {
        sorted.shrink_to_fit();
    }
    // The records are sorted by key, so the buckets for the number of keys
    // that are really there follow in one pass.
    index.Count = kept;
    index.BucketCount = BucketsFor(kept);
    index.Buckets = BucketBounds(index, std::span<const Slot>(sorted).first(kept));
    index.Slots = std::move(sorted);
    CutCrowdedBuckets(index);
    return index;
}

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    if (index.Count == 0) {
        return std::nullopt;
    }
    const Slot slot = Find(index, (std::uint32_t{CodeA} << 16) | CodeB);
    if (slot.NameStart == BodyIndex::Free) {
        return std::nullopt;
    }
    return std::string_view(index.Text.data() + slot.NameStart, slot.NameLength);
}

void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys) {
    if (index.Count == 0) {
        return;
    }
    const Slot* slots = index.Slots.data();
    for (const std::uint32_t key : keys) {
        const std::size_t bucket = index.BucketOf(key);
        std::size_t low = index.Buckets[bucket];
        std::size_t high = index.Buckets[bucket + 1];
        if (high - low >= BodyIndex::Crowded) {
            // Its inner bound is read now, while the other keys' loads are
            // under way, and the records of its stretch asked for.
            NarrowToStretch(index, key, low, high);
        }
        // The records a look-up reads may cross into the next cache line.
        __builtin_prefetch(slots + low);
        __builtin_prefetch(slots + low + BodyIndex::Ahead - 1);
    }
}

void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<BodyIndex::Slot> slots) {
    if (index.Count == 0) {
        std::fill_n(slots.begin(), keys.size(), BodyIndex::Slot{});
        return;
    }
    const std::size_t textSize = index.Text.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        slots[i] = Find(index, keys[i]);
        // The name is copied a little later; start loading it. A free slot's
        // start is clamped into the text rather than tested, as a test would
        // go either way at random.
        __builtin_prefetch(index.Text.data() + std::min<std::size_t>(slots[i].NameStart, textSize));
    }
}

std::size_t BodyIndexBytes(const BodyIndex& index) {
    return index.Slots.capacity() * sizeof(Slot) +
           index.Buckets.capacity() * sizeof(std::uint32_t) +
           index.Inner.capacity() * sizeof(std::uint32_t);
}
