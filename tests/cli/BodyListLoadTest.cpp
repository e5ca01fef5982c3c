// The body list is loaded beside the first database, on a thread of its own:
// what a run writes and says must be what loading one after the other gave.
#include "CliRuns.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Long enough that its load is still under way when another thread starts.
Bytes LongDatabase() {
    return Sections({500000, 3}, 7);
}

} // namespace

// Each load opens its file shared with nobody, so a database that is also
// the body list, by its own name, a link or a hard link, would fail one of
// the two opens had they overlapped. Runs a few times, as an overlap is a
// matter of timing.
TEST(BodyListLoad, ADatabaseThatIsAlsoTheBodyListIsReadAsEach) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), LongDatabase());
    fs::copy_file(cwd.File("db.ucar"), cwd.File("copy.txt"));
    fs::create_hard_link(cwd.File("db.ucar"), cwd.File("hard.txt"));
    fs::create_symlink("db.ucar", cwd.File("link.txt"));
    const Files expected = CleanRun({"-q", "-b", "copy.txt", "db.ucar"}, cwd.Path());
    ASSERT_EQ(expected.size(), 2u);
    for (const char* body : {"db.ucar", "hard.txt", "link.txt"}) {
        for (int run = 0; run < 3; ++run) {
            EXPECT_EQ(CleanRun({"-q", "-b", body, "db.ucar"}, cwd.Path()), expected) << body;
        }
    }
}

// The first databases of a batch fail before the list is needed, so the
// last, which is the list, loads while the list may still be loading: a run
// that overlapped the two failed about half the time here.
TEST(BodyListLoad, ABatchWhoseListIsALaterDatabaseReadsItAsEach) {
    TempDir cwd;
    WriteFile(cwd.File("b.ucar"), LongDatabase());
    fs::copy_file(cwd.File("b.ucar"), cwd.File("copy.txt"));
    TempDir expected;
    const ChildResult first =
        RunTool({"-q", "-b", "copy.txt", "-o", expected.Dir(), "b.ucar"}, cwd.Path());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::vector<std::string> args = {"-q", "-b", "b.ucar", "-o", "OUT"};
    std::string messages;
    for (const char* missing : {"m1.ucar", "m2.ucar", "m3.ucar", "m4.ucar", "m5.ucar"}) {
        args.emplace_back(missing);
        messages +=
            std::string(missing) + " - File Open Error\n  reason: No such file or directory\n";
    }
    args.emplace_back("b.ucar");
    for (int run = 0; run < 5; ++run) {
        TempDir out;
        args[4] = out.Dir();
        const ChildResult r = RunTool(args, cwd.Path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, messages + "1 of 6 databases done, 5 failed\n");
        EXPECT_EQ(Snapshot(out.Path() / "b"), Snapshot(expected.Path()));
    }
}
