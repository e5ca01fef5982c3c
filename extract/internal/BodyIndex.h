// The inside of the body list's index: its slots, and the look-ups a lot of
// keys at a time that the extraction's loop makes. BodyList.h includes it
// so that an index can be held by value; outside the core an index is only
// made by BuildBodyIndex and read by LookupBodyName.
#pragma once

#include <cstddef>
#include <cstdint>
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
