// The scan of a body list's text for its keys.
#include "internal/BodyKeys.h"

#include "Crew.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using body_keys::KeyList;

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

} // namespace

namespace body_keys {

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

    const unsigned parts = crew.Size();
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

} // namespace body_keys
