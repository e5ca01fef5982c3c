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
// Keys are mixed with a seed chosen when the index is built, so no list can
// know which keys share a bucket; a bucket holds its records sorted, so even
// a list that did know would cost a binary search, never a walk through the
// whole table.
struct BodyIndex {
    struct Slot {
        std::uint32_t Hash = 0; // the key mixed with the seed: one key, one hash
        std::uint32_t NameStart = Free;
        std::uint32_t NameLength = 0;
    };
    // No held text reaches 2 GiB, so no name starts here.
    static constexpr std::uint32_t Free = 0xFFFFFFFF;

    std::string_view Text;
    // One record per distinct key, in the order of their hashes, and behind
    // them Ahead records that no look-up can pass (hash 0xFFFFFFFF, no name).
    std::vector<Slot> Slots;
    // The records of bucket b are Slots[Buckets[b]] up to Slots[Buckets[b +
    // 1]]; a hash's bucket is its share of BucketCount, which keeps the order
    // of the hashes. Two buckets for every three keys: the index stays within
    // 16 bytes a key, and a look-up mostly finds its place among the first
    // Ahead records of its bucket.
    std::vector<std::uint32_t> Buckets;
    std::uint64_t BucketCount = 0;
    std::size_t Count = 0;
    std::uint32_t Seed = 0;

    static constexpr std::size_t Ahead = 4;

    std::size_t BucketOf(std::uint32_t hash) const {
        return static_cast<std::size_t>((hash * BucketCount) >> 32);
    }

    // A bijection of the 32-bit key (CodeA << 16 | CodeB), so records keep
    // the hash alone. Its top bits, which choose the bucket, depend on every
    // bit of the key: codes that count up one by one still spread out.
    std::uint32_t HashOf(std::uint32_t key) const { return (key ^ Seed) * 0x9E3779B1u; }
};

// Starts loading the records that look-ups of `hashes` (HashOf of each key)
// will read. A caller that asks some way ahead of its look-ups has the cache
// misses of many keys under way at once instead of one after another.
void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> hashes);

// The record of each of `hashes` into the same place of `slots`, which is at
// least as long: the key's own when it is in the list, else one whose
// NameStart is Free. The text of every name found is asked for too, for a
// caller that copies the names a little later.
void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> hashes,
                   std::span<BodyIndex::Slot> slots);

// What the index holds besides the text, in bytes.
std::size_t BodyIndexBytes(const BodyIndex& index);
