// The inside of the body list's index: its records, and the look-ups a lot
// of keys at a time that the extraction's loop makes. BodyList.h includes it
// so that an index can be held by value; outside the core an index is only
// made by BuildBodyIndex and read by LookupBodyName.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
//
// The groups are taken 512 at a time as regions, each with slots of its
// own, a fifth more than its keys: a region's groups are placed among its
// slots alone, so that regions are built on several threads at once, each
// within the cache, and a look-up reads where its region's slots begin.
struct BodyIndex {
    // Not set when made: the build gives every slot its record.
    struct Slot {
        std::uint32_t Key; // CodeA << 16 | CodeB
        std::uint32_t NameStart;
        std::uint32_t NameLength;
    };
    // No held text reaches 2 GiB, so no name starts here.
    static constexpr std::uint32_t Free = 0xFFFFFFFF;
    static constexpr Slot Unnamed{0, Free, 0};

    std::string_view Text;
    // One record per distinct key, at its slot; the other slots are Unnamed.
    std::unique_ptr<Slot[]> SlotStore;
    std::span<const Slot> Slots;
    // The shift of each group, two keys a group.
    std::vector<std::uint16_t> Shifts;
    // The first slot of each region, and the end of the last.
    std::vector<std::uint32_t> RegionSlots;
    std::uint64_t Seed = 0;
    std::uint64_t GroupCount = 0;
    std::size_t Count = 0;
    // The longest name of any key, 0 with none.
    std::size_t LongestName = 0;

    static constexpr std::size_t KeysPerGroup = 2;
    static constexpr unsigned RegionShift = 9; // 512 groups a region

    std::uint64_t HashOf(std::uint32_t key) const {
        std::uint64_t x = (key ^ Seed) * 0x9E3779B97F4A7C15u;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93u;
        return x ^ (x >> 32);
    }
    std::size_t GroupOf(std::uint64_t hash) const {
        return static_cast<std::size_t>(((hash >> 32) * GroupCount) >> 32);
    }
    static std::size_t RegionOf(std::size_t group) { return group >> RegionShift; }
    // The slot of a key of that hash under `shift`, among `size` slots: each
    // shift steps every key of a group by an odd step of its own, so the
    // keys that one shift puts together the next one parts.
    static std::uint32_t StartOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
    static std::uint32_t StepOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>((hash * 0xC2B2AE3D27D4EB4Fu) >> 32) | 1u;
    }
    static std::size_t SlotAt(std::uint32_t start, std::uint32_t step, std::uint32_t shift,
                              std::uint32_t size) {
        return static_cast<std::size_t>((std::uint64_t{start + shift * step} * size) >> 32);
    }
    std::size_t SlotOfKey(std::uint32_t key) const {
        const std::uint64_t hash = HashOf(key);
        const std::size_t group = GroupOf(hash);
        const std::size_t region = RegionOf(group);
        const std::uint32_t first = RegionSlots[region];
        return first +
               SlotAt(StartOf(hash), StepOf(hash), Shifts[group], RegionSlots[region + 1] - first);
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
