// The inside of the body list's index: its records, and the look-ups a lot
// of keys at a time that the extraction's loop makes. BodyList.h includes it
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
//
// Every key has a slot of its own, chosen when the index is built: a key's
// hash picks its group, the group's shift picks the slot, and each group's
// shift is the first that puts its keys in free slots. So every look-up, of
// a key in the list or not, is the same three steps (hash, shift, slot)
// whichever keys the list holds; a list that crowds a group only makes the
// build try more shifts, and the seed, which the list cannot know, decides
// only how long the build takes. A fifth more slots than keys, and a 16-bit
// shift for every two: 15.4 bytes a key.
struct BodyIndex {
    struct Slot {
        std::uint32_t Key = 0; // CodeA << 16 | CodeB
        std::uint32_t NameStart = Free;
        std::uint32_t NameLength = 0;
    };
    // No held text reaches 2 GiB, so no name starts here.
    static constexpr std::uint32_t Free = 0xFFFFFFFF;

    std::string_view Text;
    // One record per distinct key, at its slot; the other slots have no name.
    std::vector<Slot> Slots;
    // The shift of each group, two keys a group.
    std::vector<std::uint16_t> Shifts;
    std::uint64_t Seed = 0;
    std::uint64_t GroupCount = 0;
    std::uint64_t SlotCount = 0;
    std::size_t Count = 0;

    static constexpr std::size_t KeysPerGroup = 2;

    std::uint64_t HashOf(std::uint32_t key) const {
        std::uint64_t x = (key ^ Seed) * 0x9E3779B97F4A7C15u;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93u;
        return x ^ (x >> 32);
    }
    std::size_t GroupOf(std::uint64_t hash) const {
        return static_cast<std::size_t>(((hash >> 32) * GroupCount) >> 32);
    }
    // The slot of a key of that hash under `shift`: each shift steps every
    // key of a group by an odd step of its own, so the keys that one shift
    // puts together the next one parts.
    static std::uint32_t StartOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
    static std::uint32_t StepOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>((hash * 0xC2B2AE3D27D4EB4Fu) >> 32) | 1u;
    }
    std::size_t SlotAt(std::uint32_t start, std::uint32_t step, std::uint32_t shift) const {
        return static_cast<std::size_t>((std::uint64_t{start + shift * step} * SlotCount) >> 32);
    }
    std::size_t SlotOfKey(std::uint32_t key) const {
        const std::uint64_t hash = HashOf(key);
        return SlotAt(StartOf(hash), StepOf(hash), Shifts[GroupOf(hash)]);
    }
};

// The slot of each of `keys` into the same place of `places`, which is at
// least as long, and starts loading the records there. A caller that asks
// some way ahead of its look-ups has the cache misses of many keys under way
// at once instead of one after another. An empty index leaves `places` be.
void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                       std::span<std::uint32_t> places);

// The record of each of `keys`, whose `places` PrefetchBodySlots gave, into
// the same place of `slots`, which is at least as long: the key's own when it
// is in the list, else one whose NameStart is Free. The text of every name
// found is asked for too, for a caller that copies the names a little later.
void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<const std::uint32_t> places, std::span<BodyIndex::Slot> slots);

// What the index holds besides the text, in bytes.
std::size_t BodyIndexBytes(const BodyIndex& index);
