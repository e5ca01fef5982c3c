// Databases and body lists of a known shape, made here so that the benchmarks
// need no outside sample. The same seed gives the same bytes on every machine.
#pragma once

#include "CraftedKeys.h"

#include <cstdint>
#include <string>
#include <vector>

struct BodyListText {
    std::string Text;
    // The distinct keys (CodeA << 16 | CodeB) that occur in Text.
    std::vector<std::uint32_t> Keys;
};

// `lines` lines "AAAA BBBB name" with CR LF. A few lines repeat an earlier key
// (the first must win), a few names carry a later key (whose first occurrence
// is then inside that name), and a few use a tab or have an empty name.
// With `keys` other than Random the same lines hold the crafted keys of that
// set instead (CraftedKeys.h).
BodyListText MakeBodyList(std::int32_t lines, std::uint64_t seed, KeySet keys = KeySet::Random);

// A database of `entries` entries spread over `sections` sections. Half the
// entries take their key from `present` (when it is not empty); the others
// take keys that no body list made here contains. Empty when no database
// has that shape: fewer entries than sections, no section, 2 GiB or more.
std::string MakeDatabase(std::int64_t entries, std::int32_t sections,
                         const std::vector<std::uint32_t>& present, std::uint64_t seed);

// `count` keys for look-ups, half of them from `present`, in random order.
std::vector<std::uint32_t> MakeQueries(std::size_t count, const std::vector<std::uint32_t>& present,
                                       std::uint64_t seed);
