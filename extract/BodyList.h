// The body list: names for an entry's pair of identifiers.
#pragma once

#include "HeldFile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The name behind the first occurrence of each key "AAAA BBBB" in the held
// text (up to its first zero byte), found once, so that a look-up costs the
// same however long the list is.
struct BodyIndex {
    struct Slot {
        std::uint32_t Key = 0; // CodeA << 16 | CodeB
        std::uint32_t NameStart = Free;
        std::uint32_t NameLength = 0;
    };
    // No held text reaches 2 GiB, so no name starts here.
    static constexpr std::uint32_t Free = 0xFFFFFFFF;

    std::string_view Text;
    // Open addressing with linear probing; a power of two long, or empty. A
    // flat array keeps a look-up to one or two cache lines, where a node-based
    // map costs a pointer chase into memory the size of the list.
    std::vector<Slot> Slots;
    std::size_t Count = 0;
    int Shift = 32; // a key's home slot is the top bits of its hash
};

LoadOutcome LoadBodyList(const std::string& path, HeldFile& BodyText);

// An empty index, with no text, when no body list is held.
BodyIndex BuildBodyIndex(const HeldFile& BodyText);

// The name behind the first occurrence of the key, which may begin anywhere,
// even inside an earlier name; the name runs from ten characters after the
// match to the next CR or LF, or to the end of the text.
std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB);

// Starts loading the slots that look-ups of `keys` (CodeA << 16 | CodeB) will
// read. A caller that asks some way ahead of its look-ups has the cache misses
// of many keys under way at once instead of one after another.
void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys);

// The slot of each of `keys` into the same place of `slots`, which is at least
// as long: the key's own when it is in the list, else a free one (NameStart
// is Free). The text of every name found is asked for too, for a caller that
// copies the names a little later.
void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<BodyIndex::Slot> slots);
