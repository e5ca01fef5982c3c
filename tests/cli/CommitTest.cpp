// What a signal or a crash does once a commit has begun, for tolvane-extract
// and tolvane-pack: strace holds each rename still for a moment, or kills the
// tool at a chosen one, so that the moment is no matter of luck.
#include "ChildProcess.h"
#include "CliRuns.h"
#include "Fixtures.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every rename held 100 ms once it is done.
const std::string SlowRenames = "delay_exit=100000";

void Put(const fs::path& dir, const Files& files) {
    fs::create_directories(dir);
    for (const auto& [name, text] : files) {
        WriteFile((dir / name).string(), text);
    }
}

// The process id in the names of the run's own files in `dir`, or 0.
pid_t RunIn(const fs::path& dir) {
    const std::string prefix = ".tolvane-";
    for (const std::string& name : ListDir(dir)) {
        if (name.starts_with(prefix)) {
            const std::string rest = name.substr(prefix.size());
            const std::size_t dash = rest.find('-');
            if (dash != std::string::npos && dash > 0 &&
                rest.find_first_not_of("0123456789") == dash) {
                return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
            }
        }
    }
    return 0;
}

// Waits until `path` holds `text`, noting the run's process id in `dirs`
// while its files are there: true when both were seen within 60 seconds.
bool WaitForText(const fs::path& path, const std::string& text, const std::vector<fs::path>& dirs,
                 pid_t& pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& dir : dirs) {
            if (pid == 0 && fs::is_directory(dir)) {
                pid = RunIn(dir);
            }
        }
        if (pid != 0 && ReadFile(path.string()) == text) {
            return true;
        }
    }
    return false;
}

class CommitBegun : public testing::Test {
  protected:
    void SetUp() override {
        if (!CanTrace()) {
            GTEST_SKIP() << "needs strace(1) and the right to trace";
        }
    }
    TempDir root;
};

} // namespace

// A signal that comes once the first new file is in place lets the commit
// finish: every file is new, and the run says so with success and no line.
TEST_F(CommitBegun, ASignalLetsTheCommitFinishAndTheRunSucceeds) {
    WriteFile(root.File("old.ucar"), Sections({3, 4, 5, 6}, 1));
    WriteFile(root.File("new.ucar"), Sections({3, 4, 5, 6}, 2));
    const Files oldFiles = CleanRun({"old.ucar"}, root.Path());
    const Files newFiles = CleanRun({"new.ucar"}, root.Path());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const fs::path out = root.Path() / ("out" + std::to_string(signal));
        Put(out, oldFiles);
        RunningChild child(Strace,
                           TracedRenames(SlowRenames, TOLVANE_EXTRACT,
                                         {"-q", "-o", out.string() + "/", "new.ucar"}),
                           root.Path());
        ASSERT_TRUE(child.Started());
        pid_t pid = 0;
        const bool seen = WaitForText(out / "00.txt", newFiles.front().second, {out}, pid);
        if (seen) {
            kill(pid, signal);
        }
        const ChildResult r = child.Wait();
        ASSERT_TRUE(seen) << "the first new file never came";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Snapshot(out), newFiles);
    }
}

// A batch stopped in its second database's commit: that commit finishes, the
// third database is not begun, the summary counts two done, and the status
// is 128 + the signal.
TEST_F(CommitBegun, ABatchFinishesTheCommitItIsInAndStops) {
    WriteFile(root.File("a.ucar"), Sections({3, 4}, 1));
    WriteFile(root.File("b.ucar"), Sections({3, 4, 5, 6}, 2));
    WriteFile(root.File("c.ucar"), Sections({5}, 3));
    WriteFile(root.File("b-old.ucar"), Sections({3, 4, 5, 6}, 4));
    const Files aFiles = CleanRun({"a.ucar"}, root.Path());
    const Files bFiles = CleanRun({"b.ucar"}, root.Path());
    const Files bOld = CleanRun({"b-old.ucar"}, root.Path());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const fs::path out = root.Path() / ("out" + std::to_string(signal));
        Put(out / "b", bOld);
        RunningChild child(Strace,
                           TracedRenames(SlowRenames, TOLVANE_EXTRACT,
                                         {"-q", "-o", out.string(), "a.ucar", "b.ucar", "c.ucar"}),
                           root.Path());
        ASSERT_TRUE(child.Started());
        pid_t pid = 0;
        const bool seen =
            WaitForText(out / "b" / "00.txt", bFiles.front().second, {out / "a", out / "b"}, pid);
        if (seen) {
            kill(pid, signal);
        }
        const ChildResult r = child.Wait();
        ASSERT_TRUE(seen) << "the second database's first new file never came";
        EXPECT_EQ(r.exitCode, 128 + signal);
        EXPECT_EQ(r.err, "2 of 3 databases done, 0 failed\ntolvane-extract: interrupted\n");
        EXPECT_EQ(Snapshot(out / "a"), aFiles);
        EXPECT_EQ(Snapshot(out / "b"), bFiles);
        EXPECT_FALSE(fs::exists(out / "c"));
    }
}

// tolvane-pack likewise: a signal once the new database is in place, before
// the run has ended, ends it in success.
TEST_F(CommitBegun, APackSignalledAfterItsRenameSucceeds) {
    const Bytes base = Sections({3, 4}, 1);
    WriteFile(root.File("base.ucar"), base);
    fs::create_directory(root.Path() / "edits");
    const ChildResult edits = RunTool({"-q", "-o", "edits/", "base.ucar"}, root.Path());
    ASSERT_EQ(edits.exitCode, 0) << edits.err;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        WriteFile(root.File("out.ucar"), std::string("old output"));
        RunningChild child(Strace,
                           TracedRenames(SlowRenames, TOLVANE_PACK,
                                         {"-q", "--base", "base.ucar", "-o", "out.ucar", "edits"}),
                           root.Path());
        ASSERT_TRUE(child.Started());
        pid_t pid = 0;
        const bool seen = WaitForText(root.Path() / "out.ucar",
                                      std::string(base.begin(), base.end()), {root.Path()}, pid);
        if (seen) {
            kill(pid, signal);
        }
        const ChildResult r = child.Wait();
        ASSERT_TRUE(seen) << "the new database never came";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ListDir(root.Path()),
                  (std::vector<std::string>{"base.ucar", "edits", "out.ucar"}));
    }
}

// A run killed at each rename of its commit in turn (four files, each moved
// aside and then replaced: eight renames) leaves what the next run in the
// folder puts back: that run's own file new, every other file as it was,
// and no name of the killed run's.
TEST_F(CommitBegun, ACommitCutAtAnyRenameIsPutBackByTheNextRun) {
    WriteFile(root.File("old.ucar"), Sections({3, 4, 5, 6}, 1));
    WriteFile(root.File("new.ucar"), Sections({3, 4, 5, 6}, 2));
    WriteFile(root.File("small.ucar"), Sections({2}, 3));
    const Files oldFiles = CleanRun({"old.ucar"}, root.Path());
    const Files small = CleanRun({"small.ucar"}, root.Path());
    Files expected = oldFiles;
    expected.front() = small.front();
    for (int rename = 1; rename <= 8; ++rename) {
        SCOPED_TRACE("killed at rename " + std::to_string(rename));
        const fs::path out = root.Path() / ("out" + std::to_string(rename));
        Put(out, oldFiles);
        const ChildResult killed =
            RunChild(Strace,
                     TracedRenames("signal=KILL:when=" + std::to_string(rename), TOLVANE_EXTRACT,
                                   {"-q", "-o", out.string() + "/", "new.ucar"}),
                     root.Path());
        EXPECT_EQ(killed.exitCode, -SIGKILL) << killed.err;
        EXPECT_NE(RunIn(out), 0) << "the killed run left nothing";

        const ChildResult next =
            RunTool({"-q", "-o", out.string() + "/", "small.ucar"}, root.Path());
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(Snapshot(out), expected);
    }
}
