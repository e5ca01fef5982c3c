// The body list's loading and look-ups; its index is built in
// BodyIndexBuild.cpp.
#include "BodyList.h"

#include "LineFormat.h"

#include <algorithm>

namespace {

using Slot = BodyIndex::Slot;

// The record at `place` if it is the key's, else one with no name.
[[gnu::always_inline]] inline Slot SlotFor(const BodyIndex& index, std::uint32_t key,
                                           std::size_t place) {
    Slot slot = index.Slots[place];
    // A free slot has no name. Found or not is chance from key to key: a
    // mask, as a branch would often go the unexpected way.
    static_assert(BodyIndex::Free == 0xFFFFFFFF);
    slot.NameStart |= 0u - static_cast<std::uint32_t>(slot.Key != key);
    return slot;
}

} // namespace

LoadOutcome LoadBodyList(const std::string& path, HeldFile& BodyText) {
    return LoadHeldFile(path, BodyText);
}

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    if (index.Count == 0) {
        return std::nullopt;
    }
    const std::uint32_t key = (std::uint32_t{CodeA} << 16) | CodeB;
    const Slot slot = SlotFor(index, key, index.SlotOfKey(key));
    if (slot.NameStart == BodyIndex::Free) {
        return std::nullopt;
    }
    return std::string_view(index.Text.data() + slot.NameStart, slot.NameLength);
}

std::vector<std::uint32_t> KeysNamed(const BodyIndex& index, std::string_view name) {
    std::vector<std::uint32_t> keys;
    for (const Slot& slot : index.Slots) {
        if (slot.NameStart != BodyIndex::Free &&
            index.Text.substr(slot.NameStart, slot.NameLength) == name) {
            keys.push_back(slot.Key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void PrefetchBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                       std::span<std::uint32_t> places) {
    if (index.Count == 0) {
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        places[i] = static_cast<std::uint32_t>(index.SlotOfKey(keys[i]));
        // The slot may cross into the next cache line.
        const Slot* slot = index.Slots.data() + places[i];
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
    }
}

void FindBodySlots(const BodyIndex& index, std::span<const std::uint32_t> keys,
                   std::span<const std::uint32_t> places, std::span<BodyIndex::Slot> slots) {
    if (index.Count == 0) {
        std::fill_n(slots.begin(), keys.size(), BodyIndex::Unnamed);
        return;
    }
    const std::size_t textSize = index.Text.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        slots[i] = SlotFor(index, keys[i], places[i]);
        // The name is copied a little later; start loading it. A free slot's
        // start is clamped into the text rather than tested, as a test would
        // go either way at random.
        // The copy reads a block of a name's width, which mostly crosses into
        // the next cache line: both are asked for.
        const char* name = index.Text.data() + std::min<std::size_t>(slots[i].NameStart, textSize);
        __builtin_prefetch(name);
        __builtin_prefetch(name + line_format::NameBlock - 1);
    }
}

std::size_t BodyIndexBytes(const BodyIndex& index) {
    return index.Slots.size() * sizeof(Slot) + index.Shifts.capacity() * sizeof(std::uint16_t) +
           index.RegionSlots.capacity() * sizeof(std::uint32_t);
}
