// Sections worked on apart from each other, on a few threads: the diff's
// pairing and a patch's walk through a section need nothing of another.
#pragma once

#include "Crew.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

// Fewer entries than this to a thread, and starting it costs more than it
// saves.
inline constexpr std::int64_t EntriesPerHelper = 1 << 16;

// Calls `task(k, scratch)` once for each k of `order` (largest work first
// is best), on this thread and up to three more of a Crew, each thread with
// a `Scratch` of its own that it keeps from one call to the next. `entries`
// is the work in all, which decides how many threads pay.
template <class Scratch, class Task>
void ForEachSection(std::span<const std::int32_t> order, std::int64_t entries, Task task) {
    Crew crew(static_cast<unsigned>(std::min<std::int64_t>({std::int64_t{vcl::UsableProcessors()},
                                                            static_cast<std::int64_t>(order.size()),
                                                            entries / EntriesPerHelper, 4})));
    std::vector<Scratch> scratch(crew.Size());
    crew.ForEach(order.size(),
                 [&](std::size_t n, unsigned member) { task(order[n], scratch[member]); });
}
