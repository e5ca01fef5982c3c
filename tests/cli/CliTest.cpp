// tolvane-extract run as a child process: exit codes and output channels,
// where the section files land, and every message made with a real fault.
#include "ChildProcess.h"
#include "Fixtures.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = ChildResult;

// What a fault keeps for the run: a lock on a file, a turn at a shared file.
struct HeldFd {
    // Both start empty and are built in place with emplace, since neither type can be copied. They
    // let go when the HeldFd goes out of scope at the end of the test body, so the fault lasts
    // through the run and the checks after it.
    std::optional<OtherHolder> lock;
    std::optional<SharedFileTurn> turn;
};

// A failed ASSERT leaves only this helper, not the test that called it, so the test bodies look at
// HasFatalFailure() once the fault is made.
void LockFile(const std::string& path, HeldFd& held) {
    held.lock.emplace(path);
    ASSERT_TRUE(held.lock->Held()) << path;
}

// A line is the value's high byte, its low 24 bits in thousandths, then CodeB before CodeA. For
// 0x05003039 the high byte is 05 and 0x003039 is 12345, printed as 12.345; for 0xFF0005DC they are
// FF and 1500, printed as 1.500. Each of these lines takes 22 bytes with its CR LF.
const std::string ExampleLines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";
const std::string TwoSections00 = "05  12.345 0340 0012\r\n";
const std::string TwoSections01 = "00   0.000 0002 0001\r\n7F 16777.215 00FF BEEF\r\n";

// ---------------------------------------------------------------------------
// Successful runs

class ExampleDatabaseRun : public testing::TestWithParam<bool> {};

// Runs the same database with and without a body list. The list knows only the first entry, so its
// name takes the place of that entry's two codes while the second entry keeps its codes in both
// runs.
TEST_P(ExampleDatabaseRun, WritesTheExactLines) {
    const bool withBodyList = GetParam();
    TempDir in;
    TempDir out;
    WriteFile(in.File("db.ucar"), ExampleDatabase());
    // The list gives CodeA before CodeB, the reverse of the order in the output lines, so a lookup
    // with the codes swapped would find no name for this entry.
    WriteFile(in.File("body.txt"), std::string("0012 0340 Example name\r\n"));
    // A longer old file must be truncated, not overwritten in place.
    WriteFile(out.File("00.txt"), std::string(200, 'x'));

    std::vector<std::string> args{"-o", out.Path().string()};
    if (withBodyList) {
        args.insert(args.end(), {"-b", in.File("body.txt")});
    }
    args.push_back(in.File("db.ucar"));
    const Result r = RunTool(args, in.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The separator is added to a folder given without one.
    EXPECT_EQ(r.out, "1 file, 2 lines written to " + out.Dir() + "\n");
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(out.File("00.txt")),
              withBodyList ? "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n" : ExampleLines);
    // The tool runs inside this folder, so a section file written to the working folder despite -o
    // would show up here.
    EXPECT_EQ(ListDir(in.Path()), (std::vector<std::string>{"body.txt", "db.ucar"}));
}

INSTANTIATE_TEST_SUITE_P(Cli, ExampleDatabaseRun, testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "WithBodyList" : "WithoutBodyList");
});

// One command line and where its output must go. The same row serves both checks: the files in one
// folder and the summary on standard output.
struct PlacementCase {
    const char* name;
    // "@OUT" stands for the output folder, "@DB" for the database's path.
    std::vector<std::string> args;
    // Picks which of the two folders must receive 00.txt; the other one must stay empty.
    bool intoWorkingFolder;
    const char* stdoutText;
};

// RowName builds the test's name from what this prints, so it gives the bare name: letters and
// digits only, and different for each row, as the test framework requires.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputPlacement : public testing::TestWithParam<PlacementCase> {};

// Three separate folders keep the effects apart: the working folder, the output folder and the one
// with the database. A file that lands in the wrong place is then seen in a folder that should not
// have changed.
TEST_P(OutputPlacement, FilesLandWhereAskedAndTheSummaryFollowsQuiet) {
    const PlacementCase& c = GetParam();
    TempDir cwd;
    TempDir out;
    TempDir in;
    WriteFile(in.File("db.ucar"), ExampleDatabase());
    std::vector<std::string> args;
    // "@OUT/" becomes the folder with its separator and "@OUT" the folder without one. The summary
    // is expected with the separator in both cases, so these rows also check that the tool adds
    // one only where it is absent.
    for (const std::string& arg : c.args) {
        args.push_back(
            Replace(Replace(arg, "@OUT", out.Path().string()), "@DB", in.File("db.ucar")));
    }

    const Result r = RunTool(args, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Replace(c.stdoutText, "@OUT", out.Path().string()));
    // The references only swap the roles of the two folders, so the checks below read the same for
    // every row.
    const TempDir& expected = c.intoWorkingFolder ? cwd : out;
    const TempDir& other = c.intoWorkingFolder ? out : cwd;
    EXPECT_EQ(ListDir(expected.Path()), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(expected.File("00.txt")), ExampleLines);
    EXPECT_TRUE(ListDir(other.Path()).empty());
    EXPECT_EQ(ListDir(in.Path()), std::vector<std::string>{"db.ucar"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputPlacement,
    testing::Values(PlacementCase{"DefaultIsTheWorkingFolder",
                                  {"@DB"},
                                  true,
                                  "1 file, 2 lines written to the current folder\n"},
                    PlacementCase{"QuietInTheWorkingFolder", {"-q", "@DB"}, true, ""},
                    PlacementCase{"ShortOutputOptionWithSeparator",
                                  {"-o", "@OUT/", "@DB"},
                                  false,
                                  "1 file, 2 lines written to @OUT/\n"},
                    PlacementCase{"LongOutputOptionAfterTheDatabase",
                                  {"@DB", "--output-dir", "@OUT"},
                                  false,
                                  "1 file, 2 lines written to @OUT/\n"},
                    PlacementCase{
                        "LongQuietWithOutputFolder", {"--quiet", "-o", "@OUT", "@DB"}, false, ""}),
    RowName);

// The database lies in the output folder itself and is named relative to it, so the final listing
// shows that the input stays beside the new files. One entry in section 0 and two in section 1
// give the 3 lines, and the summary needs its plural form.
TEST(Cli, EverySectionGetsItsOwnFileAndTheSummaryCountsThem) {
    TempDir out;
    WriteFile(out.File("db.ucar"), TwoSections());

    const Result r = RunTool({"--output-dir", out.Dir(), "db.ucar"}, out.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2 files, 3 lines written to " + out.Dir() + "\n");
    EXPECT_EQ(ListDir(out.Path()), (std::vector<std::string>{"00.txt", "01.txt", "db.ucar"}));
    EXPECT_EQ(ReadFile(out.File("00.txt")), TwoSections00);
    EXPECT_EQ(ReadFile(out.File("01.txt")), TwoSections01);
}

// ---------------------------------------------------------------------------
// Loading faults

enum class Role { Database, BodyList };

// One way in which loading a file goes wrong, and the exact words the tool must print for it. The
// role says which of the two inputs gets the fault.
struct LoadFault {
    const char* name;
    Role role;
    // Makes the fault at `path`; may keep a descriptor open in `held` for the
    // run, or skip the test when the machine cannot give the fault.
    void (*make)(const std::string& path, HeldFd& held);
    // Follows the path directly on the first line of the message, as in "db.ucar - File Open
    // Error".
    const char* suffix;
    const char* reason; // the system's words on the line below, or nullptr
};

// Names the AllocationFailure tests by itself and is the first half of each LoadFailure name.
void PrintTo(Role role, std::ostream* os) {
    *os << (role == Role::Database ? "Database" : "BodyList");
}

// The role goes in front because the shared faults appear once for each role under the same name:
// "DatabaseMissing" and "BodyListMissing" stay distinct, while "Missing" twice would be refused as
// a duplicate test name.
void PrintTo(const LoadFault& c, std::ostream* os) {
    PrintTo(c.role, os);
    *os << c.name;
}

// Leaving the path absent is the whole fault.
void MakeNothing(const std::string&, HeldFd&) {}

// The content is a sound database, so the lock is the only thing that can make the load fail.
void MakeLocked(const std::string& path, HeldFd& held) {
    WriteFile(path, ExampleDatabase());
    LockFile(path, held);
}

// create_directory returns true only when it made a new folder, so a name already taken fails the
// test here.
void MakeDirectory(const std::string& path, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(path));
}

// A FIFO must be refused, not waited on until a writer comes.
void MakeFifo(const std::string& path, HeldFd&) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

// 2147483648 is 2^31, one byte above the size that AllocationFailure uses as the largest accepted
// one; together the two tests pin the limit from both sides. The file starts with a sound
// database, so only its size can be the cause.
void MakeTwoGiB(const std::string& path, HeldFd&) {
    ASSERT_TRUE(WriteSparse(path, ExampleDatabase(), 2147483648));
}

// 4 GiB + 40 bytes: a size cut to 32 bits would look like the 40-byte example.
void MakeFourGiBAnd40(const std::string& path, HeldFd&) {
    ASSERT_TRUE(WriteSparse(path, ExampleDatabase(), 4294967296 + 40));
}

// sysfs files claim 4096 bytes but deliver only their few bytes of text.
void MakeShortRead(const std::string& path, HeldFd& held) {
    // The turn is taken before the first candidate is opened and stays in `held` until the test
    // ends, so it covers the probing here as well as the tool's own open.
    held.turn.emplace();
    // Which of these files exist, and what they hold, depends on the kernel and the machine, so
    // each is tried and the first that really reads short is used.
    for (const char* candidate :
         {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
          "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        const int fd = open(candidate, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[8192];
        // The offset of the end is the size the file claims. The position must then go back to 0,
        // or the read would start at the end and give 0 bytes whatever the file holds.
        const off_t size = lseek(fd, 0, SEEK_END);
        const bool rewound = lseek(fd, 0, SEEK_SET) == 0;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // Closed before the result is judged, so no path out of the loop leaves a descriptor open
        // and the tool does not meet this one during its run.
        close(fd);
        // A file claiming 4096 bytes that delivers 4 passes; one that delivers its full size does
        // not. An empty file or a failed read is passed over too, since neither is a short read.
        if (rewound && size > 0 && got >= 0 && got < size) {
            // The link puts the system file under the name the test expects, so the tool can be
            // run with the same relative path as for the other faults.
            ASSERT_EQ(symlink(candidate, path.c_str()), 0);
            return;
        }
    }
    // The skip returns from this helper alone; the test sees it through IsSkipped() and stops
    // before running the tool.
    GTEST_SKIP() << "no sysfs file here reads fewer bytes than its size";
}

void MakeEmpty(const std::string& path, HeldFd&) {
    WriteFile(path, std::string());
}

// The zero behind the held data must not stand in for the tag's zero.
void MakeBareTag(const std::string& path, HeldFd&) {
    // Built from the literal, the string leaves out the terminating zero, so the file is exactly
    // four bytes long and ends where the tag's zero byte should be.
    WriteFile(path, std::string("UCAR"));
}

void MakeNonZeroFifthByte(const std::string& path, HeldFd&) {
    Bytes db = ExampleDatabase();
    // Index 4 is the zero byte that closes the tag. With '1' there the file starts "UCAR1", while
    // all the rest is still the sound example.
    db[4] = '1';
    WriteFile(path, db);
}

// Builds the rows from two groups: seven faults that both inputs share, each taken once per role,
// and three wrong tags for the database alone, 17 rows in all.
std::vector<LoadFault> LoadFaults() {
    struct Shared {
        const char* name;
        void (*make)(const std::string&, HeldFd&);
        const char* suffix;
        const char* reason;
    };
    // The same first line for each cause; the reason tells them apart. A
    // file that reads short is no failure of the system, and has none.
    const Shared shared[] = {
        {"Missing", MakeNothing, " - File Open Error", "No such file or directory"},
        {"LockedByAnotherHandle", MakeLocked, " - File Open Error",
         "Resource temporarily unavailable"},
        {"Directory", MakeDirectory, " - File Open Error", "Is a directory"},
        {"Fifo", MakeFifo, " - File Open Error", "Operation not supported"},
        {"TwoGiB", MakeTwoGiB, " - File Seek Error", "File too large"},
        {"FourGiBAnd40Bytes", MakeFourGiBAnd40, " - File Seek Error", "File too large"},
        {"ShortRead", MakeShortRead, " - File Read Error", nullptr},
    };
    std::vector<LoadFault> faults;
    for (const Shared& s : shared) {
        // The two rows differ in their role only, so a database and a body list must fail with the
        // same words after their own path.
        faults.push_back({s.name, Role::Database, s.make, s.suffix, s.reason});
        faults.push_back({s.name, Role::BodyList, s.make, s.suffix, s.reason});
    }
    faults.push_back({"Empty", Role::Database, MakeEmpty, " - Unknown File Type", nullptr});
    faults.push_back({"BareTag", Role::Database, MakeBareTag, " - Unknown File Type", nullptr});
    faults.push_back({"NonZeroFifthByte", Role::Database, MakeNonZeroFifthByte,
                      " - Unknown File Type", nullptr});
    return faults;
}

class LoadFailure : public testing::TestWithParam<LoadFault> {};

// Paths are relative to the working folder: the message names the path as
// given. Nothing may be written, since loading comes before extraction.
TEST_P(LoadFailure, PrintsTheMessageExitsOneAndWritesNothing) {
    const LoadFault& c = GetParam();
    TempDir cwd;
    const std::string faulty = c.role == Role::Database ? "db.ucar" : "body.txt";
    // The body list rows need a sound database beside the list, so that a failure can come from
    // the list alone.
    if (c.role == Role::BodyList) {
        WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    }
    // Must outlive the run, or the lock or the turn would be gone before the tool opens the file.
    // Declared after `cwd`, it is also destroyed before the folder is removed.
    HeldFd held;
    c.make(cwd.File(faulty), held);
    // ASSERT and GTEST_SKIP inside `make` return from that function only. Without this check the
    // test would go on and run the tool without the fault in place.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    // Listed after the fault is made, so the faulty file itself counts as part of the folder that
    // must not change.
    const std::vector<std::string> before = ListDir(cwd.Path());

    const Result r = c.role == Role::Database ? RunTool({"db.ucar"}, cwd.Path())
                                              : RunTool({"-b", "body.txt", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The second line appears only where the system gave a cause. A missing database must print
    // "db.ucar - File Open Error" and then "  reason: No such file or directory"; a short read
    // prints its first line alone.
    const std::string reason =
        c.reason == nullptr ? "" : std::string("  reason: ") + c.reason + "\n";
    EXPECT_EQ(r.err, faulty + c.suffix + "\n" + reason);
    EXPECT_EQ(ListDir(cwd.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cli, LoadFailure, testing::ValuesIn(LoadFaults()), RowName);

class AllocationFailure : public testing::TestWithParam<Role> {};

// 2147483647 bytes is the largest size that passes the seek, so with a lowered
// address-space limit only the allocation of size + 100 bytes can fail.
TEST_P(AllocationFailure, IsReportedWithoutThePath) {
    // Checked before any file is made.
    if (AddressSanitizerBuild) {
        GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a lowered RLIMIT_AS";
    }
    const Role role = GetParam();
    TempDir cwd;
    const Bytes tag = {'U', 'C', 'A', 'R', 0};
    // The huge file takes the place of whichever input the row names; for the body list the
    // database stays the small example, so its own load needs little memory. The file is sparse,
    // so almost 2 GiB of size costs next to no disk.
    if (role == Role::Database) {
        ASSERT_TRUE(WriteSparse(cwd.File("db.ucar"), tag, 2147483647));
    } else {
        WriteFile(cwd.File("db.ucar"), ExampleDatabase());
        ASSERT_TRUE(WriteSparse(cwd.File("body.txt"), tag, 2147483647));
    }
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> args =
        role == Role::Database ? std::vector<std::string>{"db.ucar"}
                               : std::vector<std::string>{"-b", "body.txt", "db.ucar"};
    // 512u << 20 is 536870912 bytes, or 512 MiB, set as both the soft and the hard limit. That is
    // about a quarter of the 2147483747 bytes asked for, so the request cannot be met however much
    // memory the machine has.
    const Result r = RunTool(args, cwd.Path(), [] {
        const rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The same text is expected for both roles, so the message does not tell which input was too
    // large.
    EXPECT_EQ(r.err, "Memory allocation Error\n");
    EXPECT_FALSE(fs::exists(cwd.File("00.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cli, AllocationFailure, testing::Values(Role::Database, Role::BodyList),
                         RowName);

// ---------------------------------------------------------------------------
// Creating and writing the section files

struct OutputFault {
    const char* name;
    // Placed ahead of the other arguments; an empty vector leaves the default text output.
    std::vector<std::string> format; // the --format option, or nothing
    // A function rather than the bytes, so the database is built when the test runs and the row
    // stays short.
    Bytes (*database)();
    // Joined to the output folder's path, so it may name something that does not exist or cannot
    // be made, such as "file/missing" below a plain file.
    const char* outputDir; // inside the output folder; "" for the folder itself
    void (*make)(const TempDir& out, HeldFd& held);
    const char* message; // "@" stands for the output folder
    // Files that must be in the output folder afterwards, with their contents.
    std::vector<std::pair<std::string, std::string>> kept;
    // The size past which the disk is full for the tool, standard error
    // included, so it leaves room for the message; 0: no limit.
    rlim_t fullPast = 0;
};

void PrintTo(const OutputFault& c, std::ostream* os) {
    *os << c.name;
}

// A plain file where a folder is needed. The rows use it in two ways: "file" is itself the output
// folder, while "file/missing" and "file/a/b/" lie below it.
void MakeFileInTheWay(const TempDir& out, HeldFd&) {
    WriteFile(out.File("file"), std::string("in the way"));
}

// A folder cannot be replaced by a file, so the section file that should get this name cannot be
// put there.
void MakeFirstFileDirectory(const TempDir& out, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(out.File("00.txt")));
}

// Only the second name is blocked. Section 0 could be written without trouble, which is what makes
// the row check that 00.txt is not left behind when 01.txt fails.
void MakeSecondFileDirectory(const TempDir& out, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(out.File("01.txt")));
}

// The section files of an earlier run, which a failed run must keep.
void WriteOld(const TempDir& out, std::initializer_list<const char*> names) {
    // The five bytes "old" and CR LF match no output of the tool, so a file that was replaced or
    // cut short is told from one that was kept.
    for (const char* name : names) {
        WriteFile(out.File(name), std::string("old\r\n"));
    }
}

// `make` has no parameter for file names, so each set of old files that a row needs has a small
// function of its own.
void MakeOld00(const TempDir& out, HeldFd&) {
    WriteOld(out, {"00.txt"});
}

void MakeOld00And01(const TempDir& out, HeldFd&) {
    WriteOld(out, {"00.txt", "01.txt"});
}

void MakeOld00Csv(const TempDir& out, HeldFd&) {
    WriteOld(out, {"00.csv"});
}

void MakeOld00And01Csv(const TempDir& out, HeldFd&) {
    WriteOld(out, {"00.csv", "01.csv"});
}

void MakeOldJson(const TempDir& out, HeldFd&) {
    WriteOld(out, {"sections.json"});
}

// Section 0 of Borrowing() as CSV.
const std::string BorrowingCsv00 =
    "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
    "0,0,22,0x0001,0x0002,0x03000004,0x03,0.004,\r\n"
    "0,1,30,0x0005,0x0002,0x00080007,0x00,524.295,\r\n";

class OutputFailure : public testing::TestWithParam<OutputFault> {};

// All or none: a failed run leaves the folder as it was, with no temporary
// file, whichever of its files failed.
TEST_P(OutputFailure, PrintsTheMessageAndReplacesNothing) {
    const OutputFault& c = GetParam();
    TempDir in;
    TempDir out;
    WriteFile(in.File("db.ucar"), c.database());
    HeldFd held;
    // The fault goes into the output folder before the run, so what it makes must also be listed
    // in the row's `kept`.
    c.make(out, held);
    ASSERT_FALSE(HasFatalFailure());

    // Joining an empty name gives the folder itself with a separator at its end.
    const std::string dir = (out.Path() / c.outputDir).string();
    std::vector<std::string> args = c.format;
    args.insert(args.end(), {"-o", dir, "db.ucar"});
    const rlim_t fullPast = c.fullPast;
    ErrorPipe errors;
    ASSERT_TRUE(errors.Open());
    const Result r = RunTool(args, in.Path(), [fullPast, &errors] {
        // 0 must be left out here: set as a limit it would not mean "none" but would stop every
        // file from growing at all.
        if (fullPast != 0) {
            errors.InChild();
            // Past this size a write fails with EFBIG, which the system words as "File too large",
            // the reason these rows expect.
            const rlimit limit{fullPast, fullPast};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The message is read from the pipe in just those rows where the hook called InChild(); in the
    // others it is in the run's own result.
    EXPECT_EQ(fullPast != 0 ? errors.Text() : r.err,
              Replace(c.message, "@", out.Path().string()) + "\n");
    std::vector<std::string> names;
    // Collects the names in the order of the row. ListDir gives them sorted, so a row must list
    // its files in name order or the last comparison fails.
    for (const auto& [name, content] : c.kept) {
        names.push_back(name);
        // A folder has no bytes to compare, so the empty content beside its name in the row is not
        // looked at.
        if (!fs::is_directory(out.File(name))) {
            EXPECT_EQ(ReadFile(out.File(name)), content) << name;
        }
    }
    // The full listing, not just the kept files, is what shows a leftover temporary file or a
    // section file that should not be there.
    EXPECT_EQ(ListDir(out.Path()), names);
}

// The limits are chosen by the sizes of the files. The example's 00.txt is two lines of 22 bytes,
// 44 in all, so a limit of 40 stops it; with 30 the 22 bytes of the first file in TwoSections fit
// and the second file fails. In CSV the heading line alone takes 65 bytes, so 40 is too small even
// for that.
INSTANTIATE_TEST_SUITE_P(Cli, OutputFailure,
                         testing::Values(OutputFault{"OutputFolderBelowAFile",
                                                     {},
                                                     ExampleDatabase,
                                                     "file/missing",
                                                     MakeFileInTheWay,
                                                     "@/file/missing - Folder Create Error\n"
                                                     "  reason: Not a directory",
                                                     {{"file", "in the way"}}},
                                         OutputFault{"FirstFileIsADirectory",
                                                     {},
                                                     ExampleDatabase,
                                                     "",
                                                     MakeFirstFileDirectory,
                                                     "@/00.txt - File Create Error (2)\n"
                                                     "  reason: Is a directory",
                                                     {{"00.txt", ""}}},
                                         OutputFault{"SecondFileIsADirectory",
                                                     {},
                                                     TwoSections,
                                                     "",
                                                     MakeSecondFileDirectory,
                                                     "@/01.txt - File Create Error (2)\n"
                                                     "  reason: Is a directory",
                                                     {{"01.txt", ""}}},
                                         OutputFault{"FirstFileOnAFullDisk",
                                                     {},
                                                     ExampleDatabase,
                                                     "",
                                                     MakeOld00,
                                                     "00.txt - File Write Error (2)\n"
                                                     "  reason: File too large",
                                                     {{"00.txt", "old\r\n"}},
                                                     40},
                                         // 00.txt takes 22 bytes, 01.txt 44.
                                         OutputFault{"SecondFileOnAFullDisk",
                                                     {},
                                                     TwoSections,
                                                     "",
                                                     MakeOld00And01,
                                                     "01.txt - File Write Error (2)\n"
                                                     "  reason: File too large",
                                                     {{"00.txt", "old\r\n"}, {"01.txt", "old\r\n"}},
                                                     30},
                                         // The exports fail with the same messages, with
                                         // their own file names.
                                         OutputFault{"CsvFolderIsAFile",
                                                     {"--format", "csv"},
                                                     Borrowing,
                                                     "file",
                                                     MakeFileInTheWay,
                                                     "@/file - Folder Create Error\n"
                                                     "  reason: Not a directory",
                                                     {{"file", "in the way"}}},
                                         OutputFault{"JsonFolderBelowAFile",
                                                     {"--format", "json"},
                                                     Borrowing,
                                                     "file/a/b/",
                                                     MakeFileInTheWay,
                                                     "@/file/a/b - Folder Create Error\n"
                                                     "  reason: Not a directory",
                                                     {{"file", "in the way"}}},
                                         OutputFault{"CsvDiskFull",
                                                     {"--format", "csv"},
                                                     Borrowing,
                                                     "",
                                                     MakeOld00Csv,
                                                     "00.csv - File Write Error (2)\n"
                                                     "  reason: File too large",
                                                     {{"00.csv", "old\r\n"}},
                                                     40},
                                         // 00.csv takes 103 bytes, 01.csv 143.
                                         OutputFault{"CsvSecondFileFull",
                                                     {"--format", "csv"},
                                                     TwoSections,
                                                     "",
                                                     MakeOld00And01Csv,
                                                     "01.csv - File Write Error (2)\n"
                                                     "  reason: File too large",
                                                     {{"00.csv", "old\r\n"}, {"01.csv", "old\r\n"}},
                                                     120},
                                         OutputFault{"JsonDiskFull",
                                                     {"--format", "json"},
                                                     Borrowing,
                                                     "",
                                                     MakeOldJson,
                                                     "sections.json - File Write Error (2)\n"
                                                     "  reason: File too large",
                                                     {{"sections.json", "old\r\n"}},
                                                     40}),
                         RowName);

// A write that fails after part of a large section has reached the disk
// (`ulimit -f`: the tool ignores the signal the limit sends): the run fails
// and leaves neither the section file nor a temporary one.
TEST(Cli, AWriteFailingInsideALargeSectionIsReported) {
    // 10000 lines of 22 bytes make 220000 bytes of output.
    constexpr int Entries = 10000; // far more than one write's worth of lines
    Bytes db = Header();
    // The table: section 0 starts at 16, after the 8 bytes of the header and two fields of 4. The
    // second field is the file's size, 16 + 8 + 80000 = 80024, which ends the table.
    PutI32(db, 16);
    PutI32(db, 16 + 8 + 8 * Entries);
    // The section's entry area offset, counted from the section's start: 16 + 8 puts the first
    // entry at 24. Two bytes hold the offset itself and the six zeros fill the rest.
    PutU16(db, 8);
    db.insert(db.end(), 6, 0);
    std::string lines;
    for (int i = 0; i < Entries; ++i) {
        PutEntry(db, 0x0012, 0x0340, 0x05003039);
        lines += "05  12.345 0340 0012\r\n";
    }
    TempDir out;
    WriteFile(out.File("db.ucar"), db);

    // 4096 bytes hold 186 whole lines, 4092 bytes, and four bytes of the next, so the limit falls
    // inside a line and long before the end of the section.
    constexpr rlim_t Limit = 4096;
    ErrorPipe errors;
    ASSERT_TRUE(errors.Open());
    const Result r = RunTool({"-o", out.Dir(), "db.ucar"}, out.Path(), [&errors] {
        errors.InChild();
        const rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(errors.Text(), "00.txt - File Write Error (2)\n  reason: File too large\n");
    // The database, larger than the limit, was written before the limit was set and must be the
    // only file left.
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"db.ucar"});
}

// ---------------------------------------------------------------------------
// Damaged databases

struct DamageCase {
    const char* name;
    // Held as bytes, since most rows are a sound database with one field changed or its end cut
    // off, made in place by WithI32, WithI16 or Truncated.
    Bytes database;
    // The whole of standard error except the line end. It names the section and the offset where
    // the check failed, but not the database's path.
    const char* message;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedDatabase : public testing::TestWithParam<DamageCase> {};

// A damaged database must leave the output folder exactly as it was: an old
// 00.txt is not even truncated. --quiet silences only the success summary.
TEST_P(DamagedDatabase, IsRejectedBeforeAnyFileIsCreated) {
    const DamageCase& c = GetParam();
    TempDir in;
    TempDir out;
    WriteFile(in.File("db.ucar"), c.database);
    // Has the name that section 0 would get, so opening the output too early would show as a
    // changed or emptied file.
    WriteFile(out.File("00.txt"), std::string("old\r\n"));

    const Result r = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, in.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(out.File("00.txt")), "old\r\n");
}

// The offsets follow from the layouts. Cut to 12 bytes, the example keeps T[0] at 8 but loses T[1]
// at 12. An entry area offset of 100 in the section at 16 puts its first entry at 116, past the 40
// bytes of the file. In TwoSections the table's last field, at 16, goes from 48 to 64: section 1
// then seems to go on after its entries at 32 and 40, and the next one, at 48, is already past the
// end.
INSTANTIATE_TEST_SUITE_P(
    Cli, DamagedDatabase,
    testing::Values(
        DamageCase{"NoTable", Header(),
                   "Damaged database - section 0 lies outside the file (table entry at offset 8)"},
        DamageCase{"TableRunsOffTheEnd", Truncated(ExampleDatabase(), 12),
                   "Damaged database - section 0 lies outside the file (table entry at offset 12)"},
        DamageCase{
            "SectionStartsPastTheEnd", WithI32(ExampleDatabase(), 8, 1000),
            "Damaged database - section 0 lies outside the file (entry area offset at offset "
            "1000)"},
        DamageCase{
            "NegativeSectionStart", WithI32(ExampleDatabase(), 8, -4),
            "Damaged database - section 0 lies outside the file (entry area offset at offset -4)"},
        DamageCase{"EntryAreaPastTheEnd", WithI16(ExampleDatabase(), 16, 100),
                   "Damaged database - section 0 lies outside the file (entry at offset 116)"},
        // Section 0 is sound; the damage in section 1 must still stop 00.txt.
        DamageCase{"LaterSectionRunsOffTheEnd", WithI32(TwoSections(), 16, 64),
                   "Damaged database - section 1 lies outside the file (entry at offset 48)"}),
    RowName);

} // namespace
