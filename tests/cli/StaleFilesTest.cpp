// What a run does with the files other runs left in its folder: it removes
// those of runs whose lock is free, and nothing of a run that still holds
// its lock, in this PID namespace or another, nor any name that carries no
// lock of ours.
#include "ChildProcess.h"
#include "CliRuns.h"
#include "Fixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A process of its own that holds the lock of the file `path` until
// released, as a live run elsewhere would.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Its own copy of the write end would keep the read from ending.
            close(release[1]);
            close(ready[0]);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            char byte = 0;
            if (write(ready[1], &held, 1) == 1) {
                (void)!read(release[0], &byte, 1); // until the write end closes
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char held = 0;
        held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return held_; }
    // Ends the process, and with it the lock.
    void Release() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            (void)waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

} // namespace

// A set is its lock file with the temporary files of its name. A run
// removes the sets whose lock it can take and nothing else: not a set whose
// lock another process holds, though the process id in its name has ended,
// and no name of the pattern that has no lock file of ours. Once that
// process lets the lock go, the next run removes the set.
TEST(SafeWriting, ARunRemovesOnlyTheFilesOfRunsWhoseLockIsFree) {
    TempDir out;
    WriteFile(out.File("db.ucar"), ExampleDatabase());
    const std::string ended = ".tolvane-" + std::to_string(EndedProcess());
    const std::vector<std::string> kept{
        ended + "-1.tmp",        // no lock file: a name of no run of ours
        ended + "-6-0.tmp",      // nor this
        ended + "-9.lock",       // a lock file that holds no journal of ours
        ended + "-9-0.tmp",      // so its set is kept too
        ended + "-5-1.tmp.keep", // not the pattern
        ".tolvane-x-1.tmp",      // nor this
        "notes.tmp",
    };
    for (const std::string& name : kept) {
        WriteFile(out.File(name), std::string("mine\n"));
    }
    const std::vector<std::string> held{ended + "-2.lock", ended + "-2-0.tmp"};
    const std::vector<std::string> free{ended + "-5.lock", ended + "-5-0.tmp", ended + "-5-17.tmp",
                                        ended + "-5-3.old"};
    for (const auto* set : {&held, &free}) {
        for (const std::string& name : *set) {
            WriteFile(out.File(name), std::string(name.ends_with(".lock") ? "" : "a section"));
        }
    }
    LockHolder holder(out.File(held.front()));
    ASSERT_TRUE(holder.Held());

    const ChildResult first = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, out.Path());
    EXPECT_EQ(first.exitCode, 0) << first.err;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"00.txt", "db.ucar"});
    std::vector<std::string> withHeld = expected;
    withHeld.insert(withHeld.end(), held.begin(), held.end());
    std::sort(withHeld.begin(), withHeld.end());
    EXPECT_EQ(ListDir(out.Path()), withHeld);

    holder.Release();
    const ChildResult second = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, out.Path());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(out.Path()), expected);
    for (const std::string& name : kept) {
        EXPECT_EQ(ReadFile(out.File(name)), "mine\n") << name;
    }
}

// A run in another PID namespace, as in a container that shares the folder,
// sees the id of a run still going as free: the lock keeps that run's files.
// The first run is held still once its temporary files are there.
TEST(SafeWriting, ARunInAnotherPidNamespaceLeavesALiveRunsFilesAlone) {
    if (geteuid() != 0 || RunChild("/usr/bin/unshare", {"-p", "-f", "true"}, "/").exitCode != 0) {
        GTEST_SKIP() << "needs root and unshare(1) to start a run in a new PID namespace";
    }
    TempDir root;
    const std::vector<int> counts(40, 10000);
    WriteFile(root.File("big.ucar"), Sections(counts, 1));
    WriteFile(root.File("small.ucar"), Sections({3}, 2));
    const Files expected = CleanRun({"big.ucar"}, root.Path());
    const fs::path out = root.Path() / "out";
    // A trial whose run got to its commit before it was seen writing, or
    // before it was stopped, is made again: on a loaded machine the whole
    // run can pass between two looks at the folder.
    bool stoppedWriting = false;
    for (int trial = 0; trial < 20 && !stoppedWriting; ++trial) {
        fs::remove_all(out);
        fs::create_directory(out);
        RunningChild live(TOLVANE_EXTRACT, {"-q", "-o", out.string() + "/", "big.ucar"},
                          root.Path());
        ASSERT_TRUE(live.Started());
        bool writing = false;
        bool committed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!writing && !committed && !live.Ended() &&
               std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : ListDir(out)) {
                writing = writing || name.ends_with("-1.tmp");
                committed = committed || name == "00.txt";
            }
        }
        if (!writing && (committed || live.Ended())) {
            const ChildResult r = live.Wait();
            ASSERT_EQ(r.exitCode, 0) << r.err;
            continue;
        }
        live.Signal(SIGSTOP);
        ASSERT_TRUE(writing) << "the run neither wrote nor ended within 30 s";
        int status = 0; // until it has stopped, not only been told to
        ASSERT_EQ(waitpid(live.Pid(), &status, WUNTRACED), live.Pid());
        ASSERT_TRUE(WIFSTOPPED(status));
        if (fs::exists(out / "00.txt")) {
            live.Signal(SIGCONT);
            (void)live.Wait();
            continue;
        }
        stoppedWriting = true;
        const std::vector<std::string> held = ListDir(out);

        const ChildResult other =
            RunChild("/usr/bin/unshare",
                     {"-p", "-f", TOLVANE_EXTRACT, "-q", "-o", out.string() + "/", "small.ucar"},
                     root.Path());
        std::vector<std::string> left = ListDir(out);
        left.erase(std::remove(left.begin(), left.end(), "00.txt"), left.end());
        EXPECT_EQ(left, held) << "the other run took the live run's files";
        live.Signal(SIGCONT);
        const ChildResult r = live.Wait();

        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Snapshot(out), expected);
    }
    EXPECT_TRUE(stoppedWriting) << "no trial stopped the run while it wrote";
}
