// Sections worked on apart from each other, on a few threads: the diff's
// pairing and a patch's walk through a section need nothing of another.
#pragma once

#include "SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

// Fewer entries than this to a thread, and starting it costs more than it
// saves.
inline constexpr std::int64_t EntriesPerHelper = 1 << 16;

// Calls `task(k, scratch)` once for each k of `order` (largest work first
// is best), on this thread and up to three helpers, each thread with a
// `Scratch` of its own that it keeps from one call to the next. `entries`
// is the work in all, which decides how many helpers pay.
template <class Scratch, class Task>
void ForEachSection(std::span<const std::int32_t> order, std::int64_t entries, Task task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        Scratch scratch;
        for (std::size_t n = next++; n < order.size(); n = next++) {
            task(order[n], scratch);
        }
    };
    const auto threads = static_cast<unsigned>(std::min<std::int64_t>(
        {std::int64_t{vcl::UsableProcessors()}, static_cast<std::int64_t>(order.size()),
         entries / EntriesPerHelper, 4}));
    std::vector<std::thread> helpers;
    for (unsigned h = 1; h < threads; ++h) {
        // With no thread to be had, this one takes those sections too.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}
