// The command line of tolvane-pack, read into one value.
#pragma once

#include "ToolOptions.h"

#include <string>
#include <vector>

struct PackOptions {
    std::string Base;
    std::string Output;            // the base itself with --in-place; empty with -o -
    bool ToStandardOutput = false; // -o -
    bool InPlace = false;
    bool DryRun = false;
    bool Resize = false; // the edit files give whole sections
    bool Quiet = false;
    std::string BodyList;
    bool HaveBodyList = false;
    std::vector<std::string> Edits; // "-" is standard input
    std::string Patch;              // with HavePatch: a patch instead of edits
    bool HavePatch = false;
};

struct [[nodiscard]] ParsedPackLine {
    Request What = Request::Run;
    PackOptions Given;
    std::string Problem; // for a usage error
};

ParsedPackLine ParsePackLine(int argc, const char* const* argv);

extern const char* const PackUsageText;
extern const char* const PackHelpText;
