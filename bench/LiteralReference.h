// The straightforward extraction that the core must match byte for byte: for
// every entry the whole body text is searched for the key, the line is built
// with printf formats in a fixed buffer, and each line is written with its own
// call. It is the yardstick of the benchmarks, never used by the tool.
#pragma once

#include "HeldFile.h"

#include <string>

struct LiteralResult {
    bool Completed = false;
    std::string Message;
};

// Reads only well-formed databases; a table or entry outside the data stops
// the run with a message instead of being read.
LiteralResult LiteralExtract(const std::string& outputDir, const HeldFile& database,
                             const HeldFile& body);
