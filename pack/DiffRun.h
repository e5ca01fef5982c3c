// A whole run of tolvane-diff: its command line, loading both databases,
// and the differences written as text or as a patch.
#pragma once

#include "ToolOptions.h"

#include <string>
#include <vector>

struct DiffOptions {
    std::string Old, New;
    std::string BodyList;
    bool HaveBodyList = false;
    bool Patch = false; // --format jsonl
    std::string Output; // empty: standard output
    bool Quiet = false;
};

struct [[nodiscard]] ParsedDiffLine {
    Request What = Request::Run;
    DiffOptions Given;
    std::string Problem;
};

ParsedDiffLine ParseDiffLine(int argc, const char* const* argv);

extern const char* const DiffUsageText;
extern const char* const DiffHelpText;

// As cmp: 0 when both hold the same entries, 1 when they differ, 2 for an
// input that cannot be loaded or is damaged or an output that fails, 128 +
// the signal when stopped from outside.
[[nodiscard]] int RunDiff(const DiffOptions& options);
