// The packed database written whole or not at all: a new temporary file
// beside the target, synced, then renamed over it. The one place the tool
// writes, kept apart so that it can move to a shared writer.
#pragma once

#include "Pack.h"

#include <cstdint>
#include <span>
#include <string>

// "PATH - File Create Error (2)" or "PATH - File Write Error (2)" on failure,
// with no temporary file left and the target as it was.
Problem WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);
