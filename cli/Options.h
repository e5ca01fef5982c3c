// The command line of tolvane-extract, read into one value.
#pragma once

#include "Extraction.h"
#include "ToolOptions.h"

#include <cstdint>
#include <string>
#include <vector>

enum class Format { Text, Csv, Json, Jsonl };

struct Options {
    std::vector<std::string> Databases; // at least one
    std::string BodyList;
    bool HaveBodyList = false;
    std::string OutputDir;         // empty, or ends in a separator
    bool ToStandardOutput = false; // -o -
    bool Quiet = false;
    Format OutputFormat = Format::Text;
    bool Info = false;
    bool InfoJson = false;
    // The sections asked for with --sections, merged and ascending; empty
    // for all of them.
    std::vector<SectionRange> Sections;
};

struct [[nodiscard]] ParsedCommandLine {
    Request What = Request::Run;
    Options Given;
    std::string Problem; // for a usage error
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// "0,3-5" as ranges that ascend and neither overlap nor touch ({0-0, 3-5});
// false, with `sections` left as it was, when the list is not such a list.
[[nodiscard]] bool ParseSectionList(const std::string& list, std::vector<SectionRange>& sections);

// The subfolder that DATABASE goes to when several are given: its file name
// without the last extension ("cars" for "in/cars.usedcar").
std::string DatabaseStem(const std::string& database);

extern const char* const UsageText;
extern const char* const HelpText;
