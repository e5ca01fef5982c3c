#include "BodyList.h"

#include <algorithm>
#include <array>
#include <bit>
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

struct Occurrence {
    std::uint32_t Key;
    std::uint32_t Match; // where "AAAA BBBB" begins
};

// Adds the key whose space is at `space`, if one is there. All eight digits
// are read and tested together: most spaces stand in names, and one test
// that is almost always false costs less than a test per digit that often
// passes for the first few.
void TryKey(std::string_view text, std::size_t space, std::vector<Occurrence>& found) {
    if (space < 4 || space + 5 > text.size()) {
        return;
    }
    int digits[8];
    int any = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        digits[i] = Hex(text, space - 4 + i);
        digits[4 + i] = Hex(text, space + 1 + i);
        any |= digits[i] | digits[4 + i];
    }
    if (any < 0) {
        return; // some character is no hex digit
    }
    std::uint32_t key = 0;
    for (const int digit : digits) {
        key = (key << 4) | static_cast<std::uint32_t>(digit);
    }
    found.push_back({key, static_cast<std::uint32_t>(space - 4)});
}

// Eight bytes of the text from `at`, byte i of the text in byte i of the
// number on every machine.
std::uint64_t Word(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
        }
        word = swapped;
    }
    return word;
}

constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t High = 0x8080808080808080u;

// The top bit of each byte that lies in [lo, hi], both below 0x80. The sums
// stay below 256 in every byte, so no byte carries into the next.
std::uint64_t Between(std::uint64_t word, std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t low = word & Low7;
    const std::uint64_t atLeastLo = low + Ones * (128 - lo);
    const std::uint64_t aboveHi = low + Ones * (127 - hi);
    return atLeastLo & ~aboveHi & ~word & High;
}

std::uint64_t HexBytes(std::uint64_t word) {
    return Between(word, '0', '9') | Between(word, 'A', 'F');
}

std::uint64_t SpaceBytes(std::uint64_t word) {
    const std::uint64_t x = word ^ (Ones * ' ');
    return ~(((x & Low7) + Low7) | x | Low7);
}

// Every place where a key stands, in text order. Eight positions are looked
// at together: only a space with a hex digit on both sides is tried further,
// and in a list of names most spaces have a letter on one side. A test or a
// search call per space would cost more than the rest of the index.
std::vector<Occurrence> FindKeys(std::string_view text) {
    std::vector<Occurrence> found;
    std::size_t at = 0;
    for (; at < 8 && at < text.size(); ++at) {
        if (text[at] == ' ') {
            TryKey(text, at, found);
        }
    }
    // Reads from at - 1 to at + 8.
    for (; at + 9 <= text.size(); at += 8) {
        std::uint64_t candidates = SpaceBytes(Word(text, at)) & HexBytes(Word(text, at - 1)) &
                                   HexBytes(Word(text, at + 1));
        while (candidates != 0) {
            TryKey(text, at + static_cast<std::size_t>(std::countr_zero(candidates)) / 8, found);
            candidates &= candidates - 1;
        }
    }
    for (; at < text.size(); ++at) {
        if (text[at] == ' ') {
            TryKey(text, at, found);
        }
    }
    return found;
}

// Fibonacci hashing: codes that count up one by one still spread out.
std::size_t Home(std::uint32_t key, int shift) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(std::uint64_t{key} * 0x9E3779B1u) >>
                                    shift);
}

// The slot that holds `key`, or the free slot where it belongs.
std::size_t Probe(const BodyIndex& index, std::uint32_t key) {
    const std::size_t mask = (std::size_t{1} << (32 - index.Shift)) - 1;
    std::size_t at = Home(key, index.Shift);
    while (index.Slots[at].NameStart != BodyIndex::Free && index.Slots[at].Key != key) {
        at = (at + 1) & mask;
    }
    return at;
}

void Resize(BodyIndex& index, std::size_t size) {
    std::vector<BodyIndex::Slot> old = std::move(index.Slots);
    index.Slots.assign(size, BodyIndex::Slot{});
    index.Shift = 32 - std::countr_zero(size);
    for (const BodyIndex::Slot& slot : old) {
        if (slot.NameStart != BodyIndex::Free) {
            index.Slots[Probe(index, slot.Key)] = slot;
        }
    }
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

// How far ahead of the insert its slot is asked for, so that the misses of
// inserts into a table larger than the caches overlap.
constexpr std::size_t Ahead = 16;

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
    const std::string_view text = index.Text;

    const std::vector<Occurrence> found = FindKeys(text);
    if (found.empty()) {
        return index;
    }
    // Sized once for every occurrence being a different key, at most half
    // full. A text of the same key over and over would make that far too
    // big, so the first size is bounded by the text and the table grows past
    // it only for keys that are really there.
    const std::size_t expected = std::min(found.size(), text.size() / 16 + 1);
    Resize(index, std::max<std::size_t>(64, std::bit_ceil(2 * expected)));

    // In text order, so the first one stored is the first match.
    LineEnds lineEnds(text);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i + Ahead < found.size()) {
            __builtin_prefetch(&index.Slots[Home(found[i + Ahead].Key, index.Shift)]);
        }
        if (2 * (index.Count + 1) > index.Slots.size()) {
            Resize(index, 2 * index.Slots.size());
        }
        BodyIndex::Slot& slot = index.Slots[Probe(index, found[i].Key)];
        if (slot.NameStart != BodyIndex::Free) {
            continue; // a later occurrence
        }
        const std::size_t match = found[i].Match;
        // The key holds no line end, so the end lies at or past the key's last
        // character; a line end right behind the key gives the empty name.
        const std::size_t end = lineEnds.From(match + KeyLength);
        slot.Key = found[i].Key;
        if (end < match + NameOffset) {
            slot.NameStart = static_cast<std::uint32_t>(match);
            slot.NameLength = 0;
        } else {
            slot.NameStart = static_cast<std::uint32_t>(match + NameOffset);
            slot.NameLength = static_cast<std::uint32_t>(end - match - NameOffset);
        }
        ++index.Count;
    }
    return index;
}

namespace {

std::optional<std::string_view> Find(const BodyIndex& index, std::uint32_t key) {
    const BodyIndex::Slot& slot = index.Slots[Probe(index, key)];
    if (slot.NameStart == BodyIndex::Free) {
        return std::nullopt;
    }
    return std::string_view(index.Text.data() + slot.NameStart, slot.NameLength);
}

} // namespace

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    if (index.Count == 0) {
        return std::nullopt;
    }
    return Find(index, (std::uint32_t{CodeA} << 16) | CodeB);
}

void LookupBodyNames(const BodyIndex& index, std::span<const std::uint32_t> keys,
                     std::span<std::optional<std::string_view>> names) {
    if (index.Count == 0) {
        std::fill_n(names.begin(), keys.size(), std::nullopt);
        return;
    }
    for (const std::uint32_t key : keys) {
        __builtin_prefetch(&index.Slots[Home(key, index.Shift)]);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        names[i] = Find(index, keys[i]);
        // The line copies the name next; start loading it too.
        if (names[i]) {
            __builtin_prefetch(names[i]->data());
        }
    }
}
