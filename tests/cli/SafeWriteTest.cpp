// How tolvane-extract puts its files in place: never through a link, never
// half a file under a section's name, all of a run's files or none, and what
// a signal, a full disk or a full standard output do to a run.
#include "ChildProcess.h"
#include "Fixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Sections with `counts[k]` entries each; every entry's value depends on
// `seed`, so two seeds give two different sets of files of the same names.
Bytes Sections(const std::vector<int>& counts, std::uint32_t seed) {
    std::vector<Bytes> sections;
    std::uint32_t value = seed;
    for (const int count : counts) {
        std::vector<Entry> entries;
        for (int i = 0; i < count; ++i) {
            value = value * 1664525u + 1013904223u;
            entries.push_back({static_cast<std::uint16_t>(i), 7, value});
        }
        sections.push_back(SectionBytes(2, entries));
    }
    return Database(sections);
}

bool IsTemporary(const std::string& name) {
    return name.starts_with(".tolvane-");
}

// The files a run of `args` makes in an empty folder.
Files CleanRun(const std::vector<std::string>& args, const fs::path& cwd) {
    TempDir out;
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", out.Dir()});
    const ChildResult r = RunTool(all, cwd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Snapshot(out.Path());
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
// Stale temporary files

// The id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(SafeWriting, ARunRemovesOnlyTheTemporaryFilesOfEndedRuns) {
    TempDir out;
    WriteFile(out.File("db.ucar"), ExampleDatabase());
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(getpid());
    const std::vector<std::string> kept{
        ".tolvane-" + running + "-3.tmp",    // a run that is still going
        ".tolvane-" + ended + "-1.tmp.keep", // not the pattern
        ".tolvane-x-1.tmp",                  // nor this
        ".tolvane-" + ended + "-.tmp",       // nor this
        "notes.tmp",
    };
    for (const std::string& name : kept) {
        WriteFile(out.File(name), std::string("mine\n"));
    }
    WriteFile(out.File(".tolvane-" + ended + "-0.tmp"), std::string("half a section"));
    WriteFile(out.File(".tolvane-" + ended + "-17.tmp"), std::string("half a section"));

    const ChildResult r = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, out.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"00.txt", "db.ucar"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(out.Path()), expected);
    for (const std::string& name : kept) {
        EXPECT_EQ(ReadFile(out.File(name)), "mine\n") << name;
    }
}

// ---------------------------------------------------------------------------
// Runs stopped from outside

// A large run stopped at a random moment, again and again: SIGKILL may leave
// temporary files and a mix of old and new files, but never a file that is
// neither; a handled signal ends the run with 128 + the signal and one line,
// and leaves the whole old set or the whole new set, with no temporary file.
// A later run removes what a killed one left.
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
        for (const auto& [name, text] : Snapshot(out)) {
            if (IsTemporary(name)) {
                ownTemporary = ownTemporary || name.starts_with(own);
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
        EXPECT_EQ(olds + news, SectionCount);
        if (signal == SIGKILL) {
            continue;
        }
        EXPECT_FALSE(ownTemporary);
        EXPECT_TRUE(olds == 0 || news == 0) << olds << " old files and " << news << " new";
        if (r.exitCode == 128 + signal) {
            ++handled;
            EXPECT_EQ(r.err, "tolvane-extract: interrupted\n");
        } else if (r.exitCode == -signal) {
            // Before main() installed its handlers: nothing begun.
            EXPECT_EQ(news, 0);
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(news, SectionCount);
        }
    }
    EXPECT_GT(handled, 0) << "no trial stopped a run through its handler";

    const ChildResult last = RunTool({"-q", "-o", out.string() + "/", "new.ucar"}, root.Path());
    EXPECT_EQ(last.exitCode, 0) << last.err;
    const Files after = Snapshot(out);
    const std::map<std::string, std::string> afterSet(after.begin(), after.end());
    EXPECT_EQ(afterSet, newSet) << "temporary files of killed runs are left";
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
