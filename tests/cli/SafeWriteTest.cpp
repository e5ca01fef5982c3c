// How tolvane-extract puts its files in place: never through a link, never
// half a file under a section's name, all of a run's files or none, and what
// a signal, a full disk or a full standard output do to a run.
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
#include <linux/fs.h>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsTemporary(const std::string& name) {
    return name.starts_with(".tolvane-");
}

// ---------------------------------------------------------------------------
// Hostile output folders

enum class Outcome { Replaced, CreateError };

struct HostileCase {
    const char* name;
    // Puts something under `path`, the run's last file; `outside` is a folder
    // beside the output folder.
    void (*make)(const fs::path& path, const fs::path& outside);
    Outcome outcome;
    const char* reason = nullptr; // of a create error
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

struct FormatCase {
    const char* name;
    std::vector<std::string> format;
    const char* first; // a file before the last one, or nullptr
    const char* last;
};

const FormatCase Formats[] = {
    {"text", {}, "00.txt", "01.txt"},
    {"csv", {"--format", "csv"}, "00.csv", "01.csv"},
    {"json", {"--format", "json"}, nullptr, "sections.json"},
};

const HostileCase HostileCases[] = {
    {"SymlinkToAFileOutside",
     [](const fs::path& path, const fs::path& outside) {
         fs::create_symlink(outside / "victim", path);
     },
     Outcome::Replaced},
    {"DanglingSymlink",
     [](const fs::path& path, const fs::path& outside) {
         fs::create_symlink(outside / "ghost", path);
     },
     Outcome::Replaced},
    {"SymlinkToAFolderOutside",
     [](const fs::path& path, const fs::path& outside) {
         fs::create_symlink(outside / "folder", path);
     },
     Outcome::Replaced},
    {"LinkToDevNull",
     [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/null", path); },
     Outcome::Replaced},
    {"HardLinkToAFileOutside",
     [](const fs::path& path, const fs::path& outside) {
         fs::create_hard_link(outside / "linked", path);
     },
     Outcome::Replaced},
    {"Directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
     Outcome::CreateError, "Is a directory"},
    {"Fifo",
     [](const fs::path& path, const fs::path&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
     Outcome::CreateError, "Operation not supported"},
    {"ReadOnlyFile",
     [](const fs::path& path, const fs::path&) {
         WriteFile(path.string(), std::string("old last\r\n"));
         fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
     },
     Outcome::CreateError, "Permission denied"},
};

class HostileFolder : public testing::TestWithParam<HostileCase> {};

// Each row in every format: nothing outside the output folder changes, and
// the folder ends with the complete new files or, on a create error, exactly
// as it was.
TEST_P(HostileFolder, NothingOutsideChangesAndTheSetIsWholeOrUntouched) {
    const HostileCase& c = GetParam();
    TempDir root;
    const fs::path outside = root.Path() / "outside";
    const fs::path out = root.Path() / "out";
    WriteFile(root.File("db.ucar"), TwoSections());
    for (const FormatCase& format : Formats) {
        SCOPED_TRACE(format.name);
        fs::remove_all(outside);
        fs::remove_all(out);
        fs::create_directories(outside / "folder");
        fs::create_directories(out);
        WriteFile((outside / "victim").string(), std::string("precious\n"));
        WriteFile((outside / "linked").string(), std::string("linked\n"));
        WriteFile((outside / "folder" / "inside").string(), std::string("inside\n"));
        if (format.first != nullptr) {
            WriteFile((out / format.first).string(), std::string("old first\r\n"));
        }
        c.make(out / format.last, outside);
        ASSERT_FALSE(HasFatalFailure());
        const Files outsideBefore = Snapshot(outside);
        const Files outBefore = Snapshot(out);

        std::vector<std::string> args = format.format;
        args.insert(args.end(), {"-q", "-o", out.string() + "/", "db.ucar"});
        const ChildResult r = RunTool(args, root.Path());

        EXPECT_EQ(Snapshot(outside), outsideBefore);
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "ghost")));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_EQ(r.out, "");
        if (c.outcome == Outcome::Replaced) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / format.last)));
            std::vector<std::string> args2 = format.format;
            args2.push_back("db.ucar");
            EXPECT_EQ(Snapshot(out), CleanRun(args2, root.Path()));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, (out / format.last).string() +
                                 " - File Create Error (2)\n  reason: " + c.reason + "\n");
            EXPECT_EQ(Snapshot(out), outBefore);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, HostileFolder, testing::ValuesIn(HostileCases), RowName);

// ---------------------------------------------------------------------------
// A rename that fails in the commit

// The immutable flag on a file, taken off again at the end; Set() is false
// where the file system or the user's rights refuse it.
class Immutable {
  public:
    explicit Immutable(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
    ~Immutable() {
        if (set_) {
            (void)Change(false);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool Set() { return set_ = Change(true); }

  private:
    bool Change(bool on) const {
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_;
    bool set_ = false;
};

// An immutable file passes every check before the run, even for root, and
// then refuses the rename: the commit fails at it and puts back the files it
// had already replaced, in every format of a set of files.
TEST(SafeWriting, AFileThatCannotBeReplacedLeavesEveryFileAsItWas) {
    const std::pair<std::vector<std::string>, const char*> formats[] = {
        {{}, "txt"}, {{"--format", "csv"}, "csv"}};
    for (const auto& [format, extension] : formats) {
        SCOPED_TRACE(extension);
        TempDir out;
        WriteFile(out.File("db.ucar"), Sections({2, 3, 4, 5}, 1));
        for (const char* stem : {"00", "01", "02", "03"}) {
            const std::string name = std::string(stem) + "." + extension;
            WriteFile(out.File(name), "old " + name + "\r\n");
        }
        const std::string stuck = out.File(std::string("02.") + extension);
        Immutable pinned(stuck);
        if (!pinned.Set()) {
            GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
        }
        const Files before = Snapshot(out.Path());

        std::vector<std::string> args = format;
        args.insert(args.end(), {"-q", "-o", out.Dir(), "db.ucar"});
        const ChildResult r = RunTool(args, out.Path());

        EXPECT_EQ(r.exitCode, 1);
        // The rename's own refusal, as the reason.
        EXPECT_EQ(r.err, stuck + " - File Create Error (2)\n  reason: Operation not permitted\n");
        EXPECT_EQ(Snapshot(out.Path()), before) << "every file as it was, no temporary one";
    }
}

// ---------------------------------------------------------------------------
// Full disks, standard output

// The disk fills in the middle of section 2: 00.txt and 01.txt, already
// written in full, are not put in place either.
TEST(SafeWriting, ADiskFullInTheThirdSectionReplacesNothing) {
    TempDir out;
    WriteFile(out.File("db.ucar"), Sections({1, 3, 20000}, 1));
    for (const char* name : {"00.txt", "01.txt", "02.txt"}) {
        WriteFile(out.File(name), std::string("old ") + name + "\r\n");
    }
    const Files before = Snapshot(out.Path());

    constexpr rlim_t Limit = 64 * 1024; // 02.txt would take 480,000 bytes
    const ChildResult r = RunTool({"-o", out.Dir(), "db.ucar"}, out.Path(), [] {
        const rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "02.txt - File Write Error (2)\n  reason: File too large\n");
    EXPECT_EQ(Snapshot(out.Path()), before);
}

TEST(SafeWriting, ASummaryLineThatCannotBeWrittenFailsTheRun) {
    TempDir out;
    WriteFile(out.File("db.ucar"), ExampleDatabase());
    const ChildResult r = RunTool({"-o", out.Dir(), "db.ucar"}, out.Path(), [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
            _exit(125);
        }
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tolvane-extract: cannot write to standard output\n"
                     "  reason: No space left on device\n");
    // The files themselves were written before the line.
    EXPECT_EQ(ReadFile(out.File("00.txt")), "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n");
}

// A section file that another program has open, even locked, is replaced:
// that program goes on reading the whole old file, and the name is the new one.
TEST(SafeWriting, AFileHeldElsewhereIsReplacedAndItsReaderKeepsTheOldBytes) {
    TempDir out;
    WriteFile(out.File("db.ucar"), ExampleDatabase());
    WriteFile(out.File("00.txt"), std::string("old\r\n"));
    const OtherHolder reader(out.File("00.txt"));
    ASSERT_TRUE(reader.Held());
    const int fd = open(out.File("00.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    const ChildResult r = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, out.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out.File("00.txt")), "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n");
    char old[16] = {};
    EXPECT_EQ(pread(fd, old, sizeof old, 0), 5);
    EXPECT_EQ(std::string(old, 5), "old\r\n");
    close(fd);
}

// ---------------------------------------------------------------------------
// Runs stopped from outside

// A large run stopped at a random moment, again and again: SIGKILL may leave
// temporary files, a mix of old and new files and the one file its commit
// had moved aside, but never a file that is neither; a handled signal leaves
// the whole old set or the whole new set, with no temporary file, and the
// status says which: 128 + the signal and one line for the old set, 0 for
// the new one, whose commit had begun when the signal came. A later run puts
// back and removes what a killed one left.
TEST(SafeWriting, StoppedRunsLeaveEachFileOldOrNewAndHandledOnesAllOrNone) {
    TempDir root;
    const int SectionCount = 120;
    const std::vector<int> counts(SectionCount, 2000);
    WriteFile(root.File("old.ucar"), Sections(counts, 1));
    WriteFile(root.File("new.ucar"), Sections(counts, 2));
    const Files oldFiles = CleanRun({"old.ucar"}, root.Path());
    const std::map<std::string, std::string> oldSet(oldFiles.begin(), oldFiles.end());
    const Files newFiles = CleanRun({"new.ucar"}, root.Path());
    const std::map<std::string, std::string> newSet(newFiles.begin(), newFiles.end());
    ASSERT_EQ(oldSet.size(), static_cast<std::size_t>(SectionCount));
    ASSERT_NE(oldSet, newSet);
    const fs::path out = root.Path() / "out";
    fs::create_directory(out);

    // How long a whole run over the old set takes, from start to end, so the
    // signals fall all over it.
    for (const auto& [name, text] : oldSet) {
        WriteFile((out / name).string(), text);
    }
    const auto start = std::chrono::steady_clock::now();
    {
        RunningChild timed(TOLVANE_EXTRACT, {"-q", "-o", out.string() + "/", "new.ucar"},
                           root.Path());
        ASSERT_EQ(timed.Wait().exitCode, 0);
    }
    const auto runTime = std::chrono::steady_clock::now() - start;

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(runTime) * 5 / 4;
    std::uniform_int_distribution<long long> delay(0, longest.count());
    const int Signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    std::uniform_int_distribution<int> which(0, 3);

    int handled = 0;
    constexpr int Trials = 60;
    for (int trial = 0; trial < Trials; ++trial) {
        // The old set again; what earlier trials left of temporary files stays.
        for (const auto& [name, text] : oldSet) {
            WriteFile((out / name).string(), text);
        }
        const int signal = Signals[which(random)];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal));
        RunningChild child(TOLVANE_EXTRACT, {"-q", "-o", out.string() + "/", "new.ucar"},
                           root.Path());
        ASSERT_TRUE(child.Started());
        const std::string own = ".tolvane-" + std::to_string(child.Pid()) + "-";
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        child.Signal(signal);
        const ChildResult r = child.Wait();

        int olds = 0;
        int news = 0;
        bool ownTemporary = false;
        bool ownAside = false;
        for (const auto& [name, text] : Snapshot(out)) {
            if (IsTemporary(name)) {
                ownTemporary = ownTemporary || name.starts_with(own);
                ownAside = ownAside || (name.starts_with(own) && name.ends_with(".old"));
                continue;
            }
            ASSERT_TRUE(oldSet.contains(name)) << name;
            if (text == oldSet.at(name)) {
                ++olds;
            } else {
                ASSERT_EQ(text, newSet.at(name)) << name << " is neither old nor new";
                ++news;
            }
        }
        if (signal == SIGKILL) {
            // The commit moves one file aside at a time.
            EXPECT_TRUE(olds + news == SectionCount ||
                        (olds + news == SectionCount - 1 && ownAside))
                << olds + news << " files";
            continue;
        }
        EXPECT_EQ(olds + news, SectionCount);
        EXPECT_FALSE(ownTemporary);
        EXPECT_TRUE(olds == 0 || news == 0) << olds << " old files and " << news << " new";
        if (r.exitCode == 128 + signal) {
            ++handled;
            EXPECT_EQ(r.err, "tolvane-extract: interrupted\n");
            EXPECT_EQ(news, 0) << "the status says nothing was replaced";
        } else if (r.exitCode == -signal) {
            // Before main() installed its handlers: nothing begun.
            EXPECT_EQ(news, 0);
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(news, SectionCount);
        }
    }
    EXPECT_GT(handled, 0) << "no trial stopped a run through its handler";

    const ChildResult last = RunTool({"-q", "-o", out.string() + "/", "new.ucar"}, root.Path());
    EXPECT_EQ(last.exitCode, 0) << last.err;
    const Files after = Snapshot(out);
    const std::map<std::string, std::string> afterSet(after.begin(), after.end());
    // The names first: a difference of 120 whole files is too large to print.
    std::vector<std::string> names;
    for (const auto& [name, text] : newSet) {
        names.push_back(name);
    }
    ASSERT_EQ(ListDir(out), names) << "files of killed runs are left";
    EXPECT_TRUE(afterSet == newSet);
}

// A batch stopped while its second database is being written: the first
// stays done, the summary says so, the status is 128 + the signal, and the
// second and third are not written. A trial whose second database was done
// before the signal is made again.
TEST(SafeWriting, AStoppedBatchKeepsWhatIsDoneAndSaysHowMuch) {
    TempDir root;
    WriteFile(root.File("a.ucar"), Sections({3, 4}, 1));
    WriteFile(root.File("b.ucar"), Sections(std::vector<int>(120, 2000), 2));
    WriteFile(root.File("c.ucar"), Sections({5}, 3));
    const Files first = CleanRun({"a.ucar"}, root.Path());
    const fs::path out = root.Path() / "out";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        bool stoppedInside = false;
        for (int trial = 0; trial < 5 && !stoppedInside; ++trial) {
            fs::remove_all(out);
            fs::create_directory(out);
            RunningChild child(TOLVANE_EXTRACT,
                               {"-q", "-o", out.string(), "a.ucar", "b.ucar", "c.ucar"},
                               root.Path());
            ASSERT_TRUE(child.Started());
            bool writing = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!writing && !child.Ended() && std::chrono::steady_clock::now() < deadline) {
                if (fs::is_directory(out / "b")) {
                    for (const std::string& name : ListDir(out / "b")) {
                        writing = writing || name.ends_with(".tmp");
                    }
                }
            }
            const bool ended = child.Ended();
            child.Signal(signal);
            const ChildResult r = child.Wait();
            ASSERT_TRUE(writing || ended) << "the second database made no temporary file";
            if (fs::exists(out / "c")) {
                continue; // the second was done before the signal came
            }
            stoppedInside = true;
            EXPECT_EQ(r.exitCode, 128 + signal);
            EXPECT_EQ(r.err, "1 of 3 databases done, 0 failed\ntolvane-extract: interrupted\n");
            EXPECT_EQ(Snapshot(out / "a"), first);
            EXPECT_TRUE(ListDir(out / "b").empty());
        }
        EXPECT_TRUE(stoppedInside) << "no trial stopped the second database";
    }
}

} // namespace

namespace {

// Every file under `dir` by path, a link as where it points, a folder as
// "(folder)": what a refused run must leave as it was.
Files Tree(const fs::path& dir) {
    Files files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string what = item.is_symlink()     ? "-> " + fs::read_symlink(item).string()
                                 : item.is_directory() ? "(folder)"
                                                       : ReadFile(item.path().string());
        files.emplace_back(item.path().lexically_relative(dir).string(), what);
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct ReplacedInputCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const ReplacedInputCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplacedInput : public testing::TestWithParam<ReplacedInputCase> {};

} // namespace

// A database or body list that is one of the files the run would replace,
// by any name: it would be lost to its own extraction. In the folder `d`,
// 00.txt is a database, 01.txt a body list, and the other files are the
// same two by other names: `hard` a hard link to d/00.txt, `soft` a link
// to d/01.txt. `db` is a database outside, and e/00.txt a link to it: the
// rename would replace only the link, but a run given that folder means
// the file, as the packer's base is found through a link.
TEST_P(ReplacedInput, IsRefusedNamingBothAndNothingIsWritten) {
    const ReplacedInputCase& c = GetParam();
    TempDir cwd;
    fs::create_directory(cwd.Path() / "d");
    fs::create_directory(cwd.Path() / "d" / "sub");
    WriteFile(cwd.File("d/00.txt"), TwoSections());
    WriteFile(cwd.File("d/01.txt"), std::string("0000 0002 Second\r\n"));
    WriteFile(cwd.File("d/00.csv"), TwoSections());
    WriteFile(cwd.File("d/sections.json"), TwoSections());
    WriteFile(cwd.File("d/sections.jsonl"), std::string("0000 0002 Second\r\n"));
    WriteFile(cwd.File("db"), TwoSections());
    fs::create_hard_link(cwd.File("d/00.txt"), cwd.File("hard"));
    fs::create_symlink("d/01.txt", cwd.File("soft"));
    fs::create_directory(cwd.Path() / "e");
    fs::create_symlink("../db", cwd.File("e/00.txt"));
    const Files before = Tree(cwd.Path());

    const ChildResult r = RunTool(c.args, cwd.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(Tree(cwd.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ReplacedInput,
    testing::Values(
        ReplacedInputCase{"DatabaseAsASectionFile",
                          {"-o", "d", "d/00.txt"},
                          "d/00.txt would replace the database d/00.txt"},
        ReplacedInputCase{"BodyListAsTheSecondSectionFile",
                          {"-o", "d", "-b", "d/01.txt", "d/00.csv"},
                          "d/01.txt would replace the body list d/01.txt"},
        ReplacedInputCase{"OtherSpellingsOfBoth",
                          {"-o", "d/sub/..", "-b", "./d//01.txt", "db"},
                          "d/sub/../01.txt would replace the body list ./d//01.txt"},
        ReplacedInputCase{
            "DatabaseByAHardLink", {"-o", "d", "hard"}, "d/00.txt would replace the database hard"},
        ReplacedInputCase{"BodyListThroughALink",
                          {"-o", "d", "-b", "soft", "db"},
                          "d/01.txt would replace the body list soft"},
        ReplacedInputCase{"AnOutputThatLinksToTheDatabase",
                          {"-o", "e", "db"},
                          "e/00.txt would replace the database db"},
        ReplacedInputCase{"CsvFile",
                          {"--format", "csv", "-o", "d", "d/00.csv"},
                          "d/00.csv would replace the database d/00.csv"},
        ReplacedInputCase{"JsonDocument",
                          {"--format", "json", "-o", "d", "d/sections.json"},
                          "d/sections.json would replace the database d/sections.json"},
        ReplacedInputCase{"JsonLinesBodyList",
                          {"--format", "jsonl", "-o", "d", "-b", "d/sections.jsonl", "db"},
                          "d/sections.jsonl would replace the body list d/sections.jsonl"}),
    RowName);

// Only the files that the run would replace count: a section left out by
// --sections, standard output, a copy with the same bytes.
TEST(SafeWriting, AnInputIsRefusedOnlyWhereTheRunWouldReplaceIt) {
    TempDir cwd;
    fs::create_directory(cwd.Path() / "d");
    WriteFile(cwd.File("d/00.txt"), std::string("0000 0002 Second\r\n"));
    WriteFile(cwd.File("d/00.csv"), TwoSections());
    WriteFile(cwd.File("db"), TwoSections());

    const ChildResult chosen =
        RunTool({"-q", "-o", "d", "--sections", "1", "-b", "d/00.txt", "db"}, cwd.Path());
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(ReadFile(cwd.File("d/00.txt")), "0000 0002 Second\r\n");
    EXPECT_EQ(ReadFile(cwd.File("d/01.txt")), "00   0.000 0002 0001\r\n7F 16777.215 00FF BEEF\r\n");

    const ChildResult streamed = RunTool({"--format", "csv", "-o", "-", "d/00.csv"}, cwd.Path());
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_EQ(ReadFile(cwd.File("d/00.csv")), ReadFile(cwd.File("db")));

    fs::copy_file(cwd.File("d/00.csv"), cwd.File("copy"));
    const ChildResult copied = RunTool({"-q", "--format", "csv", "-o", "d", "copy"}, cwd.Path());
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_NE(ReadFile(cwd.File("d/00.csv")), ReadFile(cwd.File("copy")));
}
