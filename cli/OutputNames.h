// The names of the files that each output format writes: the one place that
// knows them.
#pragma once

#include "Options.h"

#include <cstdint>
#include <string>

// The file that section `k` goes to in `format`: "00.txt", "00.csv", or
// "sections.json" or "sections.jsonl", which hold every section.
std::string OutputFileName(Format format, std::int32_t k);

// The same file in `outputDir`, which ends in a separator or is empty.
std::string OutputFileFor(Format format, const std::string& outputDir, std::int32_t k);
