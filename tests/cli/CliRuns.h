// What the process tests of tolvane-extract share.
#pragma once

#include "ChildProcess.h"
#include "Fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using Files = std::vector<std::pair<std::string, std::string>>;

// The files a run of `args` makes in an empty folder.
inline Files CleanRun(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    TempDir out;
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", out.Dir()});
    const ChildResult r = RunTool(all, cwd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Snapshot(out.Path());
}
