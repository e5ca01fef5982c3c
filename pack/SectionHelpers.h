// Sections worked on apart from each other, on a few threads: the diff's
// pairing and a patch's walk through a section need nothing of another.
#pragma once

#include "Crew.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

// Fewer entries than this to a thread, and starting it costs more than it
// saves.
inline constexpr std::int64_t EntriesPerHelper = 1 << 16;

// Calls `task(item, scratch)` once for each item below `count`, on this
// thread and up to three more of a Crew, each thread with a `Scratch` of its
// own that it keeps from one call to the next. `entries(item)` is an item's
// work: the work in all decides how many threads pay, and they take the
// largest first, so that none is left with a long one at the end.
template <class Scratch, class Entries, class Task>
void ForEachSection(std::size_t count, Entries entries, Task task) {
    std::int64_t total = 0;
    for (std::size_t item = 0; item < count; ++item) {
        total += entries(item);
    }
    Crew crew(static_cast<unsigned>(
        std::min<std::int64_t>({std::int64_t{vcl::UsableProcessors()},
                                static_cast<std::int64_t>(count), total / EntriesPerHelper, 4})));
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (crew.Size() > 1) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return entries(x) > entries(y); });
    }
    std::vector<Scratch> scratch(crew.Size());
    crew.ForEach(count, [&](std::size_t n, unsigned member) { task(order[n], scratch[member]); });
}
