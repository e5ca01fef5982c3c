#include "BodyList.h"

#include "LineFormat.h"
#include "SysUtils.h"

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
// belongs to the stretch it starts in, and the stretches' keys, one list
// each, are in the text's order read one after the other. They are not
// joined: the grouping reads them where they are.
std::vector<std::vector<Slot>> FindKeys(std::string_view text) {
    if (text.size() < KeyLength) {
        return {}; // no key fits, and an empty text may have no bytes at all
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

    const unsigned parts =
        text.size() >= ParallelScanBytes ? std::min(vcl::UsableProcessors(), MaxScanThreads) : 1;
    std::vector<std::vector<Slot>> keys(parts);
    const auto firstBlock = [&](unsigned p) { return blocks * p / parts; };
    // A line of a list is mostly longer than this, so its keys seldom make
    // a list grow, which would copy it and take its pages again; only what
    // is filled is taken from the system. Capped, so that a long text with
    // few keys does not ask for address space it never uses.
    constexpr std::size_t UsualLine = 32;
    constexpr std::size_t MostReserved = std::size_t{1} << 20;
    for (unsigned p = 0; p < parts; ++p) {
        keys[p].reserve(
            std::min((firstBlock(p + 1) - firstBlock(p)) * Block / UsualLine + 1, MostReserved));
    }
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
    return keys;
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

// The records of `lists`, read one list after the other, by group, in that
// order within each; bounds[g] is where group g begins, bounds[GroupCount]
// the end.
std::vector<Slot> Grouped(const BodyIndex& index, std::span<const std::vector<Slot>> lists,
                          std::vector<std::uint32_t>& bounds) {
    bounds.assign(index.GroupCount + 1, 0);
    std::size_t total = 0;
    for (const std::vector<Slot>& records : lists) {
        total += records.size();
        for (const Slot& record : records) {
            ++bounds[index.GroupOf(index.HashOf(record.Key)) + 1];
        }
    }
    for (std::size_t g = 1; g < bounds.size(); ++g) {
        bounds[g] += bounds[g - 1];
    }
    // Each group's bound moves on to the next group's as its records go in,
    // and is then put back: a second array of bounds would be as long.
    std::vector<Slot> grouped(total);
    for (const std::vector<Slot>& records : lists) {
        for (const Slot& record : records) {
            grouped[bounds[index.GroupOf(index.HashOf(record.Key))]++] = record;
        }
    }
    for (std::size_t g = bounds.size() - 1; g > 0; --g) {
        bounds[g] = bounds[g - 1];
    }
    bounds[0] = 0;
    return grouped;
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

// Keeps only the first record of each key, group by group, moving the
// groups together; returns how many are kept.
std::size_t KeepFirstOfEachKey(std::vector<Slot>& records, std::vector<std::uint32_t>& bounds) {
    std::size_t kept = 0;
    for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
        const std::size_t begin = bounds[g];
        const std::size_t end = bounds[g + 1];
        SortGroup(std::span<Slot>(records).subspan(begin, end - begin));
        bounds[g] = static_cast<std::uint32_t>(kept);
        for (std::size_t i = begin; i < end; ++i) {
            if (i == begin || records[i].Key != records[i - 1].Key) {
                records[kept++] = records[i];
            }
        }
    }
    bounds.back() = static_cast<std::uint32_t>(kept);
    records.resize(kept);
    return kept;
}

// Puts each record in a slot of its own, with the index's seed and sizes;
// false when some group finds no free shift. The largest groups go first,
// while most slots are free; the last ones, of a key or two, try about as
// many shifts as there are slots for each free one.
bool PlaceGroups(BodyIndex& index, std::span<const Slot> records,
                 std::span<const std::uint32_t> bounds) {
    const std::size_t groups = index.GroupCount;
    std::size_t largest = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        largest = std::max<std::size_t>(largest, bounds[g + 1] - bounds[g]);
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
    std::vector<std::uint32_t> starts(largest);
    std::vector<std::uint32_t> steps(largest);
    index.Shifts.assign(groups, 0);
    // Groups of one size lie apart among the others, so each group's records
    // are a cache miss of their own: those some groups ahead are asked for.
    constexpr std::size_t Ahead = 8;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + Ahead < order.size()) {
            __builtin_prefetch(records.data() + bounds[order[i + Ahead]]);
        }
        const std::uint32_t g = order[i];
        const std::span<const Slot> group = records.subspan(bounds[g], bounds[g + 1] - bounds[g]);
        if (group.empty()) {
            break; // the rest are empty too
        }
        for (std::size_t k = 0; k < group.size(); ++k) {
            const std::uint64_t hash = index.HashOf(group[k].Key);
            starts[k] = BodyIndex::StartOf(hash);
            steps[k] = BodyIndex::StepOf(hash);
        }
        bool placed = false;
        for (std::uint32_t shift = 0; shift <= 0xFFFF && !placed; ++shift) {
            std::size_t k = 0;
            for (; k < group.size(); ++k) {
                const std::size_t at = index.SlotAt(starts[k], steps[k], shift);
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
            index.Slots[places[k]] = group[k];
        }
    }
    return true;
}

// The record at `place` if it is the key's, else one with no name.
[[gnu::always_inline]] inline Slot SlotFor(const BodyIndex& index, std::uint32_t key,
                                           std::size_t place) {
    Slot slot = index.Slots[place];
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

    std::vector<std::vector<Slot>> found = FindKeys(index.Text);
    std::size_t keys = 0;
    for (const std::vector<Slot>& part : found) {
        keys += part.size();
    }
    if (keys == 0) {
        return index;
    }
    // A fifth more slots than keys and two keys a group: most groups find
    // their shift in a try or two, and the index stays within 16 bytes a key.
    // A seed that fails (two keys that no shift parts, or a group that finds
    // no room) is all but unheard of; the next seed is tried, and after a few
    // the slots are made more.
    index.Seed = RunSeed();
    std::vector<std::uint32_t> bounds;
    for (std::uint64_t failed = 0;;) {
        index.GroupCount = GroupsFor(keys);
        std::vector<Slot> grouped = Grouped(index, found, bounds);
        const std::size_t count = KeepFirstOfEachKey(grouped, bounds);
        if (count < keys - keys / 8) {
            // A list that repeats its keys: its groups again, for the keys
            // that are really there, so that the shifts stay few enough.
            found.clear();
            found.push_back(std::move(grouped));
            keys = count;
            continue;
        }
        index.Count = count;
        index.SlotCount = count + (count / 5 + 1) * (1 + failed / 4);
        index.Slots.assign(index.SlotCount, Slot{0, BodyIndex::Free, 0});
        index.Slots.shrink_to_fit();
        if (PlaceGroups(index, grouped, bounds)) {
            return index;
        }
        ++failed;
        index.Seed = index.Seed * 0x9E3779B97F4A7C15u + 0xBF58476D1CE4E5B9u;
    }
}

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    if (index.Count == 0) {
        return std::nullopt;
    }
    const std::uint32_t key = (std::uint32_t{CodeA} << 16) | CodeB;
    const Slot slot = SlotFor(index, key, index.SlotOfKey(key));
    if (slot.NameStart == BodyIndex::Free) {
        return std::nullopt;
    }
    return std::string_view(index.Text.data() + slot.NameStart, slot.NameLength);
}

std::vector<std::uint32_t> KeysNamed(const BodyIndex& index, std::string_view name) {
    std::vector<std::uint32_t> keys;
    for (const Slot& slot : index.Slots) {
        if (slot.NameStart != BodyIndex::Free &&
            index.Text.substr(slot.NameStart, slot.NameLength) == name) {
            keys.push_back(slot.Key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                       std::span<std::uint32_t> places) {
    if (index.Count == 0) {
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        places[i] = static_cast<std::uint32_t>(index.SlotOfKey(keys[i]));
        // The slot may cross into the next cache line.
        const Slot* slot = index.Slots.data() + places[i];
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
    }
}

void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<const std::uint32_t> places, std::span<BodyIndex::Slot> slots) {
    if (index.Count == 0) {
        std::fill_n(slots.begin(), keys.size(), BodyIndex::Slot{});
        return;
    }
    const std::size_t textSize = index.Text.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        slots[i] = SlotFor(index, keys[i], places[i]);
        // The name is copied a little later; start loading it. A free slot's
        // start is clamped into the text rather than tested, as a test would
        // go either way at random.
        // The copy reads a block of a name's width, which mostly crosses into
        // the next cache line: both are asked for.
        const char* name = index.Text.data() + std::min<std::size_t>(slots[i].NameStart, textSize);
        __builtin_prefetch(name);
        __builtin_prefetch(name + line_format::NameBlock - 1);
    }
}

std::size_t BodyIndexBytes(const BodyIndex& index) {
    return index.Slots.capacity() * sizeof(Slot) + index.Shifts.capacity() * sizeof(std::uint16_t);
}
