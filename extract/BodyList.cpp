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

// Adds the key that starts at `at`, if one is there; the caller makes sure
// that nine characters follow. The middle is tested first: it rules out most
// places. The eight digits are then read and tested together, as one test
// that is almost always passed costs less than a branch per digit.
void TryKey(std::string_view text, std::size_t at, std::vector<Occurrence>& found) {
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
    found.push_back({key, static_cast<std::uint32_t>(at)});
}

// Every place where a key stands, in text order. The nine characters that a
// key needs are looked at as a window that moves on by what its last
// character allows: one that is neither a hex digit nor a space belongs to no
// key, so no key starts at or before it; a space can only be the middle of
// the key that starts four places on. In a list of names most windows end in
// a letter and move on by nine.
std::vector<Occurrence> FindKeys(std::string_view text) {
    std::vector<Occurrence> found;
    std::size_t at = 0;
    while (at + KeyLength <= text.size()) {
        const char last = text[at + KeyLength - 1];
        if (last == ' ') {
            at += 4;
        } else if (Hex(text, at + KeyLength - 1) < 0) {
            at += KeyLength;
        } else {
            TryKey(text, at, found);
            ++at;
        }
    }
    return found;
}

// Fibonacci hashing: codes that count up one by one still spread out.
std::size_t Home(std::uint32_t key, int shift) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(std::uint64_t{key} * 0x9E3779B1u) >>
                                    shift);
}

// Zero exactly when the slot ends a search for `key`: it is free or holds it.
// One product instead of two tests: whether a slot is free differs from key
// to key at random, so a branch on it alone would often be mispredicted.
std::uint64_t Onward(const BodyIndex::Slot& slot, std::uint32_t key) {
    return std::uint64_t{slot.NameStart ^ BodyIndex::Free} * (slot.Key ^ key);
}

// The slot that holds `key`, or the free slot where it belongs. Two slots are
// looked at per step, chosen between without a branch, so that the search
// goes on (and its branch can go the unexpected way) only when both are
// taken by other keys.
std::size_t Probe(const BodyIndex& index, std::uint32_t key) {
    const std::size_t mask = (std::size_t{1} << (32 - index.Shift)) - 1;
    std::size_t at = Home(key, index.Shift);
    for (;;) {
        const std::size_t next = (at + 1) & mask;
        const std::uint64_t first = Onward(index.Slots[at], key);
        const std::uint64_t second = Onward(index.Slots[next], key);
        if (std::min(first, second) == 0) {
            return first == 0 ? at : next;
        }
        at = (next + 1) & mask;
    }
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

void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys) {
    if (index.Count == 0) {
        return;
    }
    for (const std::uint32_t key : keys) {
        __builtin_prefetch(&index.Slots[Home(key, index.Shift)]);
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
        slots[i] = index.Slots[Probe(index, keys[i])];
        // The name is copied a little later; start loading it. A free slot's
        // start is clamped into the text rather than tested, as a test would
        // go either way at random.
        __builtin_prefetch(index.Text.data() + std::min<std::size_t>(slots[i].NameStart, textSize));
    }
}
