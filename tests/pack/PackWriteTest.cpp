// tolvane-pack's writer roads, run as a child process: in place, through
// links and made folders, onto standard output, into a failing or full
// output, beside other runs' leftovers and under signals; the old output
// whole or the new one, and nothing else left.
#include "ChildProcess.h"
#include "Fixtures.h"
#include "PackScene.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

TEST(PackTool, InPlaceReplacesTheBaseByRenameAndKeepsNoTemporaryFile) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", "05  12.345 0340 0012\r\n01   1.500 0001 ABCD\r\n");
    ASSERT_EQ(chmod(scene.base.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(scene.base.c_str(), &before), 0);
    const ChildResult r =
        RunPack({"-q", "--base", scene.base, "--in-place", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Bytes expected = ExampleDatabase();
    expected[39] = 0x01;
    EXPECT_EQ(ReadFile(scene.base), std::string(expected.begin(), expected.end()));
    struct stat after {};
    ASSERT_EQ(stat(scene.base.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the name";
    EXPECT_EQ(after.st_mode & 07777, 0640u) << "the base's permissions are kept";
    EXPECT_EQ(ListDir(scene.dir.Path()),
              (std::vector<std::string>{"base.usedcar", "edits", "out.usedcar"}));
}

TEST(PackTool, AnOutputThatIsALinkIsReplacedNotWrittenThrough) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", ExampleText);
    const std::string victim = scene.dir.File("victim");
    WriteFile(victim, std::string("keep me"));
    fs::remove(scene.out);
    fs::create_symlink(victim, scene.out);
    const ChildResult r =
        RunPack({"--base", scene.base, "-o", scene.out, "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(scene.out));
    EXPECT_EQ(ReadFile(scene.out), ReadFile(scene.base));
}

// The output's folder is made with the folders above it; one that cannot
// be made says why, and leaves nothing.
TEST(PackTool, AnOutputFolderIsMadeOrSaysWhyNot) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", ExampleText);
    const std::string made = scene.dir.File("new/deeper/new.usedcar");
    const ChildResult ok =
        RunPack({"-q", "--base", scene.base, "-o", made, "edits"}, scene.dir.Path());
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ReadFile(made), ReadFile(scene.base));
    fs::remove_all(scene.dir.File("new"));

    WriteFile(scene.dir.File("file"), std::string("in the way"));
    const auto before = scene.Snapshot();
    const std::string out = scene.dir.File("file/new.usedcar");
    const ChildResult r = RunPack({"--base", scene.base, "-o", out, "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              scene.dir.File("file") + " - Folder Create Error\n  reason: Not a directory\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

// A file-size limit is a full disk: the tool ignores the signal the limit
// sends by itself, whether or not its caller did, and the failure names the
// output as given, with the old output (or the base) and no temporary file
// left.
TEST(PackTool, AWriteThatFailsLeavesTheOldOutputAndNoTemporaryFile) {
    const Bytes sample = [] {
        const std::string text = ReadFile(TOLVANE_SOURCE_DIR "/examples/sample.usedcar");
        return Bytes(text.begin(), text.end());
    }();
    for (const bool inPlace : {false, true}) {
        for (const bool callerIgnoresTheSignal : {true, false}) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "-o") +
                         (callerIgnoresTheSignal ? ", SIGXFSZ ignored" : ", SIGXFSZ default"));
            const Scene scene(sample);
            const ChildResult x =
                RunChild(TOLVANE_EXTRACT, {"-q", "-o", "edits", scene.base}, scene.dir.Path());
            ASSERT_EQ(x.exitCode, 0) << x.err;
            const auto before = scene.Snapshot();
            std::vector<std::string> args = {"--base", scene.base, "edits"};
            if (inPlace) {
                args.push_back("--in-place");
            } else {
                args.insert(args.end(), {"-o", scene.out});
            }
            // Files may grow to 100 bytes: the sample does not fit.
            ErrorPipe errors;
            ASSERT_TRUE(errors.Open());
            const ChildResult r =
                RunChild(TOLVANE_PACK, args, scene.dir.Path(), [callerIgnoresTheSignal, &errors] {
                    errors.InChild();
                    std::signal(SIGXFSZ, callerIgnoresTheSignal ? SIG_IGN : SIG_DFL);
                    const rlimit limit{100, 100};
                    setrlimit(RLIMIT_FSIZE, &limit);
                });
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(errors.Text(), (inPlace ? scene.base : scene.out) +
                                         " - File Write Error (2)\n  reason: File too large\n");
            EXPECT_EQ(scene.Snapshot(), before);
        }
    }
}

// ---------------------------------------------------------------------------
// Standard output

TEST(PackTool, OutputDashIsTheDatabaseOnStandardOutputAndTheSummaryGoesToStandardError) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        const Scene scene(ExampleDatabase());
        scene.Edit("00.txt", "05  12.345 0340 0012\r\n01   1.500 0001 ABCD\r\n");
        const auto before = scene.Snapshot();
        std::vector<std::string> args = {"--base", "base.usedcar", "-o", "-", "edits"};
        if (quiet) {
            args.insert(args.begin(), "-q");
        }
        const ChildResult r = RunPack(args, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Bytes expected = ExampleDatabase();
        expected[39] = 0x01;
        EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
        EXPECT_EQ(r.err, quiet ? "" : "1 entry changed in 1 section, written to standard output\n");
        EXPECT_EQ(scene.Snapshot(), before) << "no file named - or anything else";
    }
}

TEST(PackTool, AStandardOutputThatTakesNothingIsAFailure) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", ExampleText);
    const auto before = scene.Snapshot();
    const ChildResult r = RunChild(
        TOLVANE_PACK, {"-q", "--base", "base.usedcar", "-o", "-", "edits"}, scene.dir.Path(), [] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                _exit(125);
            }
        });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tolvane-pack: cannot write to standard output\n"
                     "  reason: No space left on device\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

// ---------------------------------------------------------------------------
// What may be replaced

// A FIFO, a folder or a read-only file where the database would go is kept
// as it was, and nothing is written beside it: the rename would have
// replaced any of them (a FIFO or a read-only file even from root).
TEST(PackTool, AnOutputThatIsNoWritableFileIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const Scene&)> make;
        bool inPlace;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"FIFO",
         [](const Scene& scene) {
             fs::remove(scene.out);
             ASSERT_EQ(mkfifo(scene.out.c_str(), 0644), 0);
         },
         false, "Operation not supported"},
        {"folder",
         [](const Scene& scene) {
             fs::remove(scene.out);
             fs::create_directory(scene.out);
             WriteFile(scene.out + "/inside", std::string("kept"));
         },
         false, "Is a directory"},
        {"read-only file", [](const Scene& scene) { ASSERT_EQ(chmod(scene.out.c_str(), 0444), 0); },
         false, "Permission denied"},
        {"read-only base in place",
         [](const Scene& scene) { ASSERT_EQ(chmod(scene.base.c_str(), 0444), 0); }, true,
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene(ExampleDatabase());
        scene.Edit("00.txt", "05  12.345 0340 0012\r\n01   1.500 0001 ABCD\r\n");
        c.make(scene);
        const std::string target = c.inPlace ? scene.base : scene.out;
        struct stat was {};
        ASSERT_EQ(lstat(target.c_str(), &was), 0);
        const auto before = scene.Snapshot();
        std::vector<std::string> args = {"--base", scene.base, "edits"};
        if (c.inPlace) {
            args.push_back("--in-place");
        } else {
            args.insert(args.end(), {"-o", scene.out});
        }
        const ChildResult r = RunPack(args, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, target + " - File Create Error (2)\n  reason: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(scene.Snapshot(), before);
        struct stat is {};
        ASSERT_EQ(lstat(target.c_str(), &is), 0);
        EXPECT_EQ(is.st_ino, was.st_ino);
        EXPECT_EQ(is.st_mode, was.st_mode);
    }
}

// A write removes what ended runs left in the output's folder, a lock file
// no one holds and the temporary files of its name, the extraction's and its
// own alike, and nothing else there or elsewhere.
TEST(PackTool, AWriteRemovesOnlyTheTemporaryFilesOfEndedRunsInTheOutputsFolder) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", ExampleText);
    const fs::path target = scene.dir.Path() / "target";
    fs::create_directory(target);
    const std::string ended = ".tolvane-" + std::to_string(EndedProcess());
    const std::vector<std::string> kept{
        ended + "-3-0.tmp",      // no lock file: none of ours
        ended + "-1-0.tmp.keep", // not the pattern
        ".tolvane-x-1.tmp",      // nor this
        "notes.tmp",
    };
    for (const std::string& name : kept) {
        WriteFile((target / name).string(), std::string("mine\n"));
    }
    const std::vector<std::string> stale{ended + "-1.lock", ended + "-1-0.tmp"};
    for (const std::string& name : stale) {
        WriteFile((target / name).string(), std::string());
        // Not the output's folder: left alone.
        WriteFile(scene.dir.File(name), std::string("half a section"));
    }

    const ChildResult r = RunPack(
        {"-q", "--base", "base.usedcar", "-o", "target/new.usedcar", "edits"}, scene.dir.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = kept;
    expected.push_back("new.usedcar");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(target), expected);
    for (const std::string& name : stale) {
        EXPECT_EQ(ReadFile(scene.dir.File(name)), "half a section");
    }
    EXPECT_EQ(ReadFile((target / "new.usedcar").string()), ReadFile(scene.base));
}

// ---------------------------------------------------------------------------
// Stopped from outside

namespace {

// A base of 32 MiB whose first section has one entry, the one the edit
// changes, and whose second has all the rest: writing it takes a while.
Bytes LargeBase() {
    constexpr std::int32_t Entries = 4 * 1024 * 1024;
    Bytes db = Header();
    PutI32(db, 20);
    PutI32(db, 30);
    PutI32(db, 32 + 8 * Entries);
    PutU16(db, 2);
    PutEntry(db, 0x0012, 0x0340, 0x05003039);
    PutU16(db, 2);
    db.reserve(db.size() + 8 * std::size_t{Entries});
    for (std::int32_t i = 0; i < Entries; ++i) {
        PutEntry(db, static_cast<std::uint16_t>(i), 7, static_cast<std::uint32_t>(i) * 2654435761u);
    }
    return db;
}

// Whether `name` is a temporary file of the writer's own form for `pid`:
// ".tolvane-PID-R-N.tmp".
bool IsTemporaryOf(const std::string& name, pid_t pid) {
    const std::string head = ".tolvane-" + std::to_string(pid) + "-";
    if (!name.starts_with(head) || !name.ends_with(".tmp")) {
        return false;
    }
    const std::string numbers = name.substr(head.size(), name.size() - head.size() - 4);
    const std::size_t dash = numbers.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && digits(numbers.substr(0, dash)) &&
           digits(numbers.substr(dash + 1));
}

// Whether the running process `pid` has a handler of its own for `signal`,
// as Linux shows it in the process's status.
bool Catches(pid_t pid, int signal) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nSigCgt:");
    if (at == std::string::npos) {
        return false;
    }
    const unsigned long long mask = std::stoull(status.substr(at + 8, 24), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
}

} // namespace

// SIGINT, SIGTERM and SIGHUP that arrive while the database is being
// written end the run as tolvane-extract's do: 128 + the signal, one line,
// no temporary file, and the old output whole. The signal is sent as soon
// as the temporary file shows up; should the commit have begun by then, the
// new output must be whole and the run a success instead, and the trial is
// made again.
TEST(PackTool, ASignalDuringTheWriteLeavesTheOldOutputWholeAndNoTemporaryFile) {
    const TempDir root;
    const Bytes large = LargeBase();
    const std::string base = root.File("base.usedcar");
    WriteFile(base, large);
    fs::create_directory(root.Path() / "edits");
    WriteFile(root.File("edits/00.txt"), std::string("05  13.000 0340 0012\r\n"));
    const std::string out = root.File("out.usedcar");
    const std::string old = "old output";
    Bytes packed = large;
    packed[29] = 0x05; // 13.000 is 0x0032C8 in the low 24 bits at 26
    packed[26] = 0xC8;
    packed[27] = 0x32;
    packed[28] = 0x00;

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        bool stoppedInside = false;
        for (int trial = 0; trial < 5 && !stoppedInside; ++trial) {
            WriteFile(out, old);
            RunningChild child(TOLVANE_PACK, {"-q", "--base", "base.usedcar", "-o", out, "edits"},
                               root.Path());
            ASSERT_TRUE(child.Started());
            const pid_t pid = child.Pid();
            // A temporary file of the writer's own (its lock file comes first).
            std::optional<std::string> seen;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!seen && !child.Ended() && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& name : ListDir(root.Path())) {
                    if (name.ends_with(".tmp")) {
                        seen = name;
                    }
                }
            }
            const bool ended = child.Ended();
            child.Signal(signal);
            const ChildResult r = child.Wait();
            ASSERT_TRUE(seen || ended) << "no temporary file appeared";
            if (seen) {
                EXPECT_TRUE(IsTemporaryOf(*seen, pid)) << *seen;
            }
            EXPECT_EQ(ListDir(root.Path()),
                      (std::vector<std::string>{"base.usedcar", "edits", "out.usedcar"}));
            const std::string now = ReadFile(out);
            if (now == old) {
                stoppedInside = true;
                EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
                EXPECT_EQ(r.err, "tolvane-pack: interrupted\n");
            } else {
                ASSERT_TRUE(now == std::string(packed.begin(), packed.end()))
                    << "the output is neither old nor new";
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
            }
        }
        EXPECT_TRUE(stoppedInside) << "no trial stopped the write before its end";
    }
    EXPECT_EQ(ReadFile(base), std::string(large.begin(), large.end()));
}

// A signal at any moment once the handlers are in place, most likely while
// the base is being loaded, ends the run with the same line and status and
// nothing written.
TEST(PackTool, ASignalBeforeTheWriteEndsTheRunWithNothingWritten) {
    const TempDir root;
    WriteFile(root.File("base.usedcar"), LargeBase());
    fs::create_directory(root.Path() / "edits");
    WriteFile(root.File("edits/00.txt"), std::string("05  13.000 0340 0012\r\n"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        RunningChild child(TOLVANE_PACK,
                           {"-q", "--base", "base.usedcar", "-o", "out.usedcar", "edits"},
                           root.Path());
        ASSERT_TRUE(child.Started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool caught = false;
        while (!caught && std::chrono::steady_clock::now() < deadline &&
               fs::exists("/proc/" + std::to_string(child.Pid()))) {
            caught = Catches(child.Pid(), signal);
        }
        child.Signal(signal);
        const ChildResult r = child.Wait();
        ASSERT_TRUE(caught) << "no handler for the signal";
        EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
        EXPECT_EQ(r.err, "tolvane-pack: interrupted\n");
        EXPECT_EQ(ListDir(root.Path()), (std::vector<std::string>{"base.usedcar", "edits"}));
    }
}
