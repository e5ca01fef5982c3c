// The building of the body list's index: the keys found in the text
// (BodyKeys.cpp), their first occurrences kept, and a slot placed for each,
// region by region.
#include "BodyList.h"

#include "Crew.h"
#include "SysUtils.h"
#include "internal/BodyKeys.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

namespace {

using body_keys::FoundKeys;
using body_keys::KeyList;
using body_keys::ParallelScanBytes;
using Slot = BodyIndex::Slot;

// The build's threads at most, the asking one among them, for a text of
// ParallelScanBytes or more.
constexpr unsigned MaxBuildThreads = 4;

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

constexpr std::size_t GroupsPerRegion = std::size_t{1} << BodyIndex::RegionShift;

// The records of the index being built, by region, and each region's
// groups: after KeepFirstOfEachKey, region r's distinct records are the
// first Kept[r] from Begin[r], group by group, and group g's begin at
// GroupBegin[g].
struct Regions {
    std::size_t Count = 0;
    Slot* Records = nullptr; // in the found keys' block, or in Owned
    std::unique_ptr<Slot[]> Owned;
    std::vector<std::uint32_t> Begin; // and the end of the last
    std::vector<std::uint32_t> Kept;
    std::vector<std::uint32_t> GroupBegin;

    std::size_t FirstGroup(std::size_t r) const { return r * GroupsPerRegion; }
    std::size_t EndGroup(const BodyIndex& index, std::size_t r) const {
        return std::min<std::size_t>(FirstGroup(r + 1), index.GroupCount);
    }
    // The end of group g of region r.
    std::size_t GroupEnd(const BodyIndex& index, std::size_t r, std::size_t g) const {
        return g + 1 < EndGroup(index, r) ? GroupBegin[g + 1] : Begin[r] + Kept[r];
    }
};

// The records of the found keys' lists, read one list after the other, by
// region, in that order within each: each list counted and then put in its
// place by a thread of its own.
Regions ByRegion(const BodyIndex& index, const FoundKeys& found, Crew& crew) {
    const std::span<const KeyList> lists = found.Lists;
    Regions regions;
    regions.Count =
        static_cast<std::size_t>((index.GroupCount + GroupsPerRegion - 1) / GroupsPerRegion);
    const std::size_t count = regions.Count;
    // Where each list's records of each region go: first their counts.
    std::vector<std::uint32_t> places(lists.size() * count, 0);
    const auto regionOf = [&](const Slot& record) {
        return BodyIndex::RegionOf(index.GroupOf(index.HashOf(record.Key)));
    };
    crew.ForEach(lists.size(), [&](std::size_t l, unsigned) {
        std::uint32_t* counts = places.data() + l * count;
        lists[l].ForEach([&](const Slot& record) { ++counts[regionOf(record)]; });
    });
    regions.Begin.assign(count + 1, 0);
    std::uint32_t total = 0;
    for (std::size_t r = 0; r < count; ++r) {
        regions.Begin[r] = total;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const std::uint32_t counted = places[l * count + r];
            places[l * count + r] = total;
            total += counted;
        }
    }
    regions.Begin[count] = total;
    // Not set: every record is put, each page first by the thread that puts.
    if (total <= found.Reserved) {
        regions.Records = found.Block.get() + found.Reserved;
    } else {
        regions.Owned = tolvane::MakeForOverwrite<Slot[]>(total);
        regions.Records = regions.Owned.get();
    }
    crew.ForEach(lists.size(), [&](std::size_t l, unsigned) {
        std::uint32_t* place = places.data() + l * count;
        Slot* records = regions.Records;
        lists[l].ForEach([&](const Slot& record) { records[place[regionOf(record)]++] = record; });
    });
    regions.Kept.assign(count, 0);
    regions.GroupBegin.resize(index.GroupCount);
    return regions;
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

// Puts region r's records in order of group, by way of `scratch`, and keeps
// only the first record of each key.
void KeepFirstOfEachKey(const BodyIndex& index, Regions& regions, std::size_t r,
                        std::vector<Slot>& scratch) {
    const std::size_t begin = regions.Begin[r];
    const std::size_t end = regions.Begin[r + 1];
    const std::size_t firstGroup = regions.FirstGroup(r);
    const std::size_t groups = regions.EndGroup(index, r) - firstGroup;
    Slot* records = regions.Records;
    std::array<std::uint32_t, GroupsPerRegion + 1> bounds{};
    const auto groupOf = [&](const Slot& record) {
        return index.GroupOf(index.HashOf(record.Key)) - firstGroup;
    };
    for (std::size_t i = begin; i < end; ++i) {
        ++bounds[groupOf(records[i]) + 1];
    }
    for (std::size_t g = 1; g <= groups; ++g) {
        bounds[g] += bounds[g - 1];
    }
    scratch.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        scratch[bounds[groupOf(records[i])]++] = records[i];
    }
    // Each bound has moved on to the next group's begin.
    std::size_t kept = begin;
    std::size_t from = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::span<Slot> group(scratch.data() + from, bounds[g] - from);
        from = bounds[g];
        SortGroup(group);
        regions.GroupBegin[firstGroup + g] = static_cast<std::uint32_t>(kept);
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i == 0 || group[i].Key != group[i - 1].Key) {
                records[kept++] = group[i];
            }
        }
    }
    regions.Kept[r] = static_cast<std::uint32_t>(kept - begin);
}

// What one thread reuses from region to region while it places them.
struct PlaceScratch {
    std::vector<std::uint64_t> Taken; // a bit a slot of the region
    std::vector<std::uint32_t> BySize;
    std::array<std::uint32_t, GroupsPerRegion> Order{};
    std::vector<std::size_t> Places;
    std::vector<std::uint32_t> Starts;
    std::vector<std::uint32_t> Steps;
};

// Puts each record of region r in a slot of its own among the `size` from
// `first`, which are all made Unnamed first; false when some group finds no free shift.
// The largest groups go first, while most slots are free; the last ones, of
// a key or two, try about as many shifts as there are slots for each free
// one. `longest` is the longest name placed.
bool PlaceRegion(BodyIndex& index, Slot* slots, std::uint32_t first, std::uint32_t size,
                 const Regions& regions, std::size_t r, PlaceScratch& s, std::size_t& longest) {
    const std::size_t firstGroup = regions.FirstGroup(r);
    const std::size_t groups = regions.EndGroup(index, r) - firstGroup;
    std::fill(slots + first, slots + first + size, BodyIndex::Unnamed);
    const auto sizeOf = [&](std::size_t g) {
        return regions.GroupEnd(index, r, firstGroup + g) - regions.GroupBegin[firstGroup + g];
    };
    std::size_t largest = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        largest = std::max(largest, sizeOf(g));
    }
    // The groups by size, largest first, by one counting pass.
    s.BySize.assign(largest + 2, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        ++s.BySize[largest - sizeOf(g) + 1];
    }
    for (std::size_t k = 1; k < s.BySize.size(); ++k) {
        s.BySize[k] += s.BySize[k - 1];
    }
    for (std::size_t g = 0; g < groups; ++g) {
        s.Order[s.BySize[largest - sizeOf(g)]++] = static_cast<std::uint32_t>(g);
    }
    s.Taken.assign(size / 64 + 1, 0);
    s.Places.resize(largest);
    // The region's records read once in their order, which the hardware
    // sees coming, with each one's start and step: the groups are taken by
    // size, in no order of place, and each would be a miss of its own.
    const std::size_t begin = regions.Begin[r];
    const Slot* records = regions.Records + begin;
    const std::size_t kept = regions.Kept[r];
    s.Starts.resize(kept);
    s.Steps.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint64_t hash = index.HashOf(records[i].Key);
        s.Starts[i] = BodyIndex::StartOf(hash);
        s.Steps[i] = BodyIndex::StepOf(hash);
    }
    // Kept in locals: a store through one of the vectors' elements could,
    // as far as the compiler knows, change another vector's own fields.
    std::uint64_t* const taken = s.Taken.data();
    std::size_t* const places = s.Places.data();
    const std::uint32_t* const starts = s.Starts.data();
    const std::uint32_t* const steps = s.Steps.data();
    const auto isTaken = [taken](std::size_t at) { return (taken[at / 64] >> (at % 64)) & 1; };
    const auto flip = [taken](std::size_t at) { taken[at / 64] ^= std::uint64_t{1} << (at % 64); };
    for (std::size_t i = 0; i < groups; ++i) {
        const std::size_t g = s.Order[i];
        const std::size_t from = regions.GroupBegin[firstGroup + g] - begin;
        const std::size_t count = sizeOf(g);
        if (count == 0) {
            break; // the rest are empty too
        }
        std::uint32_t shift = 0;
        if (count <= 2) {
            // Most groups, and most of the tries: both slots of a pair are
            // tested at once, so that a try is one branch, which goes either
            // way at random, rather than one for each key.
            const std::size_t last = from + count - 1;
            for (; shift <= 0xFFFF; ++shift) {
                const std::size_t at = BodyIndex::SlotAt(starts[from], steps[from], shift, size);
                const std::size_t other = BodyIndex::SlotAt(starts[last], steps[last], shift, size);
                if (((isTaken(at) | isTaken(other)) == 0) & ((at != other) | (count == 1))) {
                    places[0] = at;
                    places[count - 1] = other;
                    flip(at);
                    if (count == 2) {
                        flip(other);
                    }
                    break;
                }
            }
        } else {
            for (; shift <= 0xFFFF; ++shift) {
                std::size_t k = 0;
                for (; k < count; ++k) {
                    const std::size_t at =
                        BodyIndex::SlotAt(starts[from + k], steps[from + k], shift, size);
                    if (isTaken(at)) {
                        break;
                    }
                    flip(at);
                    places[k] = at;
                }
                if (k == count) {
                    break;
                }
                for (std::size_t u = 0; u < k; ++u) {
                    flip(places[u]);
                }
            }
        }
        if (shift > 0xFFFF) {
            return false;
        }
        index.Shifts[firstGroup + g] = static_cast<std::uint16_t>(shift);
        for (std::size_t k = 0; k < count; ++k) {
            const Slot& record = records[from + k];
            slots[first + places[k]] = record;
            longest = std::max<std::size_t>(longest, record.NameLength);
        }
    }
    return true;
}

} // namespace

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

    Crew crew(length >= ParallelScanBytes ? std::min(vcl::UsableProcessors(), MaxBuildThreads) : 1);
    FoundKeys found = body_keys::FindKeys(index.Text, crew);
    std::size_t keys = found.Count();
    if (keys == 0) {
        return index;
    }
    std::vector<std::vector<Slot>> keepScratch(crew.Size());
    std::vector<PlaceScratch> placeScratch(crew.Size());
    // A fifth more slots than keys and two keys a group: most groups find
    // their shift in a try or two, and the index stays within 16 bytes a key.
    // A seed that fails (two keys that no shift parts, or a group that finds
    // no room) is all but unheard of; the next seed is tried, and after a few
    // the slots are made more.
    index.Seed = RunSeed();
    for (std::uint64_t failed = 0;;) {
        const auto slotsFor = [failed](std::size_t keysThere) {
            return keysThere + (keysThere / 5 + 1) * (1 + failed / 4);
        };
        index.GroupCount = GroupsFor(keys);
        Regions regions = ByRegion(index, found, crew);
        // Each region's slots for all its records, repeats and all, so that
        // each region is made whole while its records are in the cache: its
        // repeats put aside and its slots placed. A list that repeats so many
        // keys that the index would outgrow 16 bytes a key is placed again
        // below, each region with the slots of its distinct keys alone.
        // Fresh, so that its capacity is its size, as BodyIndexBytes counts.
        index.RegionSlots = std::vector<std::uint32_t>(regions.Count + 1, 0);
        std::vector<std::uint32_t>& slotStarts = index.RegionSlots;
        for (std::size_t r = 0; r < regions.Count; ++r) {
            slotStarts[r + 1] = static_cast<std::uint32_t>(
                slotStarts[r] + slotsFor(regions.Begin[r + 1] - regions.Begin[r]));
        }
        // Not set here: each region's thread makes its slots Unnamed.
        index.SlotStore = tolvane::MakeForOverwrite<Slot[]>(slotStarts.back());
        index.Slots = {index.SlotStore.get(), slotStarts.back()};
        index.Shifts = std::vector<std::uint16_t>(index.GroupCount);
        std::vector<std::size_t> longest(regions.Count, 0);
        std::atomic<bool> placed = true;
        const auto place = [&](std::size_t r, unsigned member) {
            if (placed.load(std::memory_order_relaxed) &&
                !PlaceRegion(index, index.SlotStore.get(), slotStarts[r],
                             slotStarts[r + 1] - slotStarts[r], regions, r, placeScratch[member],
                             longest[r])) {
                placed.store(false, std::memory_order_relaxed);
            }
        };
        crew.ForEach(regions.Count, [&](std::size_t r, unsigned member) {
            KeepFirstOfEachKey(index, regions, r, keepScratch[member]);
            place(r, member);
        });
        std::size_t count = 0;
        for (const std::uint32_t kept : regions.Kept) {
            count += kept;
        }
        if (BodyIndexBytes(index) > 16 * count && count < keys - keys / 8) {
            // A list that repeats its keys: its groups again, for the keys
            // that are really there, so that the shifts stay few enough.
            std::vector<Slot> distinct;
            distinct.reserve(count);
            for (std::size_t r = 0; r < regions.Count; ++r) {
                const Slot* kept = regions.Records + regions.Begin[r];
                distinct.insert(distinct.end(), kept, kept + regions.Kept[r]);
            }
            found.Lists.clear();
            found.Lists.emplace_back(std::move(distinct));
            keys = count;
            continue;
        }
        if (BodyIndexBytes(index) > 16 * count) {
            for (std::size_t r = 0; r < regions.Count; ++r) {
                slotStarts[r + 1] =
                    static_cast<std::uint32_t>(slotStarts[r] + slotsFor(regions.Kept[r]));
            }
            index.SlotStore = tolvane::MakeForOverwrite<Slot[]>(slotStarts.back());
            index.Slots = {index.SlotStore.get(), slotStarts.back()};
            placed = true;
            crew.ForEach(regions.Count, place);
        }
        if (placed) {
            index.Count = count;
            index.LongestName = *std::max_element(longest.begin(), longest.end());
            return index;
        }
        ++failed;
        index.Seed = index.Seed * 0x9E3779B97F4A7C15u + 0xBF58476D1CE4E5B9u;
    }
}
