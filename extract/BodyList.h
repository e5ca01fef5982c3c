// The body list: names for an entry's pair of identifiers.
#pragma once

#include "HeldFile.h"
#include "internal/BodyIndex.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

LoadOutcome LoadBodyList(const std::string& path, HeldFile& BodyText);

// An empty index, with no text, when no body list is held.
BodyIndex BuildBodyIndex(const HeldFile& BodyText);

// The name behind the first occurrence of the key, which may begin anywhere,
// even inside an earlier name; the name runs from ten characters after the
// match to the next CR or LF, or to the end of the text.
std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB);

// Every key (CodeA << 16 | CodeB) that LookupBodyName gives `name` for, in
// ascending order: the way back from a name, by the look-up's own rule, so
// a key whose first occurrence lies inside another line is the name there.
std::vector<std::uint32_t> KeysNamed(const BodyIndex& index, std::string_view name);
