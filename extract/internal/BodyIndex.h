// The inside of the body list's index: its records, and the look-ups a lot
// of keys at a time that the extraction's loop makes. BodyList.h includes it
// so that an index can be held by value; outside the core an index is only
// made by BuildBodyIndex and read by LookupBodyName.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The name behind the first occurrence of each key "AAAA BBBB" in the held
// text (up to its first zero byte), found once, so that a look-up costs the
// same however long the list is.
//
// Keys are 32 bits (CodeA << 16 | CodeB) and the records are sorted by the
// key itself: no hash and no seed, so there is nothing for a list to learn.
// A bucket is a stretch of key values of equal width; one that the list
// crowds is cut again into stretches of its own, and whatever is left is a
// search of a fixed number of steps. How much work a look-up does is set by
// how many keys share its stretches, which the two levels bound, and never
// by which keys they are.
struct BodyIndex {
    struct Slot {
        std::uint32_t Key = 0; // CodeA << 16 | CodeB
        std::uint32_t NameStart = Free;
        std::uint32_t NameLength = 0;
    };
    // No held text reaches 2 GiB, so no name starts here.
    static constexpr std::uint32_t Free = 0xFFFFFFFF;

    std::string_view Text;
    // One record per distinct key, in the order of the keys, and behind them
    // Ahead records that no look-up can pass (key 0xFFFFFFFF, no name).
    std::vector<Slot> Slots;
    // The records of bucket b are Slots[Buckets[b]] up to Slots[Buckets[b +
    // 1]]; a key's bucket is its share of BucketCount, which keeps the order
    // of the keys. Two buckets for every three keys: a look-up mostly finds
    // its place among the first Ahead records of its bucket.
    std::vector<std::uint32_t> Buckets;
    // The inner bounds of the crowded buckets (Crowded records or more).
    // Entry i belongs to the bucket that holds record 4i, so a bucket of s
    // records owns about s / 4 of them and needs no pointer to find them:
    // with the rest, the index stays within 16 bytes a key.
    std::vector<std::uint32_t> Inner;
    std::uint64_t BucketCount = 0;
    std::size_t Count = 0;

    static constexpr std::size_t Ahead = 4;
    static constexpr std::size_t Crowded = 12;
    static constexpr std::size_t RecordsPerInner = 4;

    std::size_t BucketOf(std::uint32_t key) const {
        return static_cast<std::size_t>((key * BucketCount) >> 32);
    }
    // Where within its bucket a key lies, as a fraction of 2^32: the low half
    // of the product whose high half is the bucket, so it too keeps the order.
    std::uint32_t PlaceInBucket(std::uint32_t key) const {
        return static_cast<std::uint32_t>(key * BucketCount);
    }

    // The inner entries of a bucket whose records run from `low` to `high`:
    // the first, and how many.
    static std::size_t InnerFirst(std::size_t low) {
        return (low + RecordsPerInner - 1) / RecordsPerInner;
    }
    static std::size_t InnerOwned(std::size_t low, std::size_t high) {
        return InnerFirst(high) - InnerFirst(low);
    }
    // A crowded bucket is cut into a power of two of stretches, as many as
    // its inner entries allow, two at least; this is its base-2 logarithm.
    static int InnerBits(std::size_t low, std::size_t high) {
        return static_cast<int>(std::bit_width(InnerOwned(low, high))) - 1;
    }
};

// Starts loading the records that look-ups of `keys` will read. A caller
// that asks some way ahead of its look-ups has the cache misses of many keys
// under way at once instead of one after another.
void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys);

// The record of each of `keys` into the same place of `slots`, which is at
// least as long: the key's own when it is in the list, else one whose
// NameStart is Free. The text of every name found is asked for too, for a
// caller that copies the names a little later.
void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<BodyIndex::Slot> slots);

// What the index holds besides the text, in bytes.
std::size_t BodyIndexBytes(const BodyIndex& index);
