#include "BodyList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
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

// Runs of equal keys are found by sorting: first into stretches of key
// values by one counting pass, which keeps text order within each, then each
// stretch by key. Two stretches for every three records, at least one.
std::uint64_t StretchesFor(std::size_t count) {
    return std::max<std::uint64_t>(1, (std::uint64_t{count} * 2 + 2) / 3);
}

std::size_t StretchOf(std::uint32_t key, std::uint64_t stretches) {
    return static_cast<std::size_t>((key * stretches) >> 32);
}

// Sorts one stretch by key, keeping the text order of equal keys, so the
// first of each run is the key's first occurrence. A stretch holds a few
// records unless the list repeats a key many times or crowds its keys.
void SortStretch(std::span<Slot> stretch) {
    const auto byKey = [](const Slot& x, const Slot& y) { return x.Key < y.Key; };
    if (stretch.size() > 16) {
        std::stable_sort(stretch.begin(), stretch.end(), byKey);
        return;
    }
    for (std::size_t i = 1; i < stretch.size(); ++i) {
        const Slot moving = stretch[i];
        std::size_t j = i;
        for (; j > 0 && moving.Key < stretch[j - 1].Key; --j) {
            stretch[j] = stretch[j - 1];
        }
        stretch[j] = moving;
    }
}

// The first record of each key, in the order of the keys.
std::vector<Slot> FirstOfEachKey(std::vector<Slot> found) {
    const std::uint64_t stretches = StretchesFor(found.size());
    std::vector<std::uint32_t> next(stretches + 1, 0);
    for (const Slot& slot : found) {
        ++next[StretchOf(slot.Key, stretches) + 1];
    }
    for (std::size_t s = 1; s < next.size(); ++s) {
        next[s] += next[s - 1];
    }
    std::vector<Slot> sorted(found.size());
    for (const Slot& slot : found) {
        sorted[next[StretchOf(slot.Key, stretches)]++] = slot;
    }
    found = {};
    std::size_t kept = 0;
    std::size_t begin = 0;
    for (std::size_t s = 0; s < stretches; ++s) {
        // `next` now holds each stretch's end.
        const std::size_t end = next[s];
        SortStretch(std::span<Slot>(sorted).subspan(begin, end - begin));
        for (std::size_t i = begin; i < end; ++i) {
            if (kept == 0 || sorted[kept - 1].Key != sorted[i].Key) {
                sorted[kept++] = sorted[i];
            }
        }
        begin = end;
    }
    sorted.resize(kept);
    return sorted;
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

// Puts each of `records` (distinct keys) in a slot of its own, with the
// index's seed and sizes; false when some group finds no free shift. The
// largest groups go first, while most slots are free; the last ones, of a
// key or two, try about as many shifts as there are slots for each free one.
bool PlaceKeys(BodyIndex& index, std::span<const Slot> records) {
    const std::size_t groups = index.GroupCount;
    std::vector<std::uint64_t> hashes(records.size());
    std::vector<std::uint32_t> bounds(groups + 1, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        hashes[i] = index.HashOf(records[i].Key);
        ++bounds[index.GroupOf(hashes[i]) + 1];
    }
    std::size_t largest = 0;
    for (std::size_t g = 1; g <= groups; ++g) {
        largest = std::max<std::size_t>(largest, bounds[g]);
        bounds[g] += bounds[g - 1];
    }
    std::vector<std::uint32_t> members(records.size());
    {
        std::vector<std::uint32_t> next(bounds.begin(), bounds.end() - 1);
        for (std::size_t i = 0; i < records.size(); ++i) {
            members[next[index.GroupOf(hashes[i])]++] = static_cast<std::uint32_t>(i);
        }
    }
    // The groups by size, largest first, by one counting pass.
    std::vector<std::uint32_t> bySize(largest + 2, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        ++bySize[largest - (bounds[g + 1] - bounds[g]) + 1];
    }
    for (std::size_t s = 1; s < bySize.size(); ++s) {
        bySize[s] += bySize[s - 1];
    }
    std::vector<std::uint32_t> order(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        order[bySize[largest - (bounds[g + 1] - bounds[g])]++] = static_cast<std::uint32_t>(g);
    }

    std::vector<bool> taken(index.SlotCount, false);
    std::vector<std::size_t> places(largest);
    index.Shifts.assign(groups, 0);
    for (const std::uint32_t g : order) {
        const std::span<const std::uint32_t> group(members.data() + bounds[g],
                                                   bounds[g + 1] - bounds[g]);
        if (group.empty()) {
            break; // the rest are empty too
        }
        bool placed = false;
        for (std::uint32_t shift = 0; shift <= 0xFFFF && !placed; ++shift) {
            std::size_t k = 0;
            for (; k < group.size(); ++k) {
                const std::size_t at = index.SlotOf(hashes[group[k]], shift);
                if (taken[at]) {
                    break;
                }
                taken[at] = true;
                places[k] = at;
            }
            placed = k == group.size();
            if (placed) {
                index.Shifts[g] = static_cast<std::uint16_t>(shift);
            } else {
                for (std::size_t u = 0; u < k; ++u) {
                    taken[places[u]] = false;
                }
            }
        }
        if (!placed) {
            return false;
        }
        for (std::size_t k = 0; k < group.size(); ++k) {
            index.Slots[places[k]] = records[group[k]];
        }
    }
    return true;
}

[[gnu::always_inline]] inline Slot Find(const BodyIndex& index, std::uint32_t key) {
    Slot slot = index.Slots[index.SlotOfKey(key)];
    // A free slot has no name. Found or not is chance from key to key: a
    // mask, as a branch would often go the unexpected way.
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
    const std::vector<Slot> keys = FirstOfEachKey(std::move(found));
    const std::size_t count = keys.size();
    // An eighth more slots than keys and four keys a group: most groups find
    // their shift in a few tries, and the index stays within 16 bytes a key.
    // A seed that fails (two keys that no shift parts, or a group that finds
    // no room) is all but unheard of; the next seed is tried, and after a few
    // the slots are made more.
    index.Count = count;
    index.GroupCount = (count + BodyIndex::KeysPerGroup - 1) / BodyIndex::KeysPerGroup;
    std::uint64_t seed = RunSeed();
    for (int attempt = 0;; ++attempt) {
        index.Seed = seed;
        index.SlotCount = count + (count / 8 + 1) * (1 + static_cast<std::uint64_t>(attempt / 4));
        index.Slots.assign(index.SlotCount, Slot{0, BodyIndex::Free, 0});
        if (PlaceKeys(index, keys)) {
            break;
        }
        seed = seed * 0x9E3779B97F4A7C15u + 0xBF58476D1CE4E5B9u;
    }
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
    for (const std::uint32_t key : keys) {
        // The slot may cross into the next cache line.
        const Slot* slot = index.Slots.data() + index.SlotOfKey(key);
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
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
    return index.Slots.capacity() * sizeof(Slot) + index.Shifts.capacity() * sizeof(std::uint16_t);
}
