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
    std::optional<OtherHolder> lock;
    std::optional<SharedFileTurn> turn;
};

void LockFile(const std::string& path, HeldFd& held) {
    held.lock.emplace(path);
    ASSERT_TRUE(held.lock->Held()) << path;
}

const std::string ExampleLines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";
const std::string TwoSections00 = "05  12.345 0340 0012\r\n";
const std::string TwoSections01 = "00   0.000 0002 0001\r\n7F 16777.215 00FF BEEF\r\n";

// ---------------------------------------------------------------------------
// Command line

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* problem;
};

// Failure reports name the row instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageError : public testing::TestWithParam<UsageCase> {};

// A usage error must stop before anything is loaded: a valid database sits in
// the working folder, so a run that went on would leave 00.txt there.
TEST_P(UsageError, ExitsTwoWithUsageOnStderrAndWritesNothing) {
    const UsageCase& c = GetParam();
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());

    const Result r = RunTool(c.args, cwd.Path());

    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              std::string("tolvane-extract: ") + c.problem + "\n");
    EXPECT_NE(r.err.find("usage: tolvane-extract"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db.ucar"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    testing::Values(
        UsageCase{"NoArguments", {}, "no DATABASE given"},
        UsageCase{"OnlyOptions", {"-q", "-o", "out"}, "no DATABASE given"},
        UsageCase{"UnknownShortOption", {"-x", "db.ucar"}, "unknown option -x"},
        UsageCase{"UnknownLongOption", {"db.ucar", "--frobnicate"}, "unknown option --frobnicate"},
        UsageCase{"BodyListWithoutValue", {"db.ucar", "-b"}, "-b needs a value"},
        UsageCase{
            "OutputDirWithoutValue", {"db.ucar", "--output-dir"}, "--output-dir needs a value"},
        UsageCase{"TwoDatabasesOneFolder",
                  {"db.ucar", "db.ucar"},
                  "db.ucar and db.ucar would share the folder db"},
        UsageCase{"UnknownFormat",
                  {"--format", "xml", "db.ucar"},
                  "unknown format xml (text, csv, json or jsonl)"},
        UsageCase{"FormatIsCaseSensitive",
                  {"--format", "CSV", "db.ucar"},
                  "unknown format CSV (text, csv, json or jsonl)"},
        UsageCase{"FormatWithoutValue", {"db.ucar", "--format"}, "--format needs a value"},
        UsageCase{"JsonWithoutInfo",
                  {"--json", "db.ucar"},
                  "--json goes with --info; for a JSON export use --format json"},
        UsageCase{"InfoWithBodyList",
                  {"--info", "-b", "db.ucar", "db.ucar"},
                  "--info takes no body list"},
        UsageCase{
            "InfoQuiet", {"--info", "-q", "db.ucar"}, "--info and --quiet cannot be combined"},
        UsageCase{"InfoWithoutDatabase", {"--info"}, "no DATABASE given"},
        UsageCase{"UnknownFlagInABundle", {"-qx", "db.ucar"}, "unknown option -x"},
        UsageCase{
            "UnknownOptionWithValue", {"--colour=red", "db.ucar"}, "unknown option --colour=red"},
        UsageCase{"BundledBodyListWithoutValue", {"db.ucar", "-qb"}, "-b needs a value"},
        UsageCase{"FlagWithValue", {"--quiet=yes", "db.ucar"}, "--quiet takes no value"},
        UsageCase{"InfoWithValue", {"--info=0", "db.ucar"}, "--info takes no value"},
        UsageCase{"SectionsWithoutValue", {"db.ucar", "--sections"}, "--sections needs a value"},
        UsageCase{"SectionsNotANumber",
                  {"--sections", "x", "db.ucar"},
                  "bad section list x (e.g. 0,3-5)"},
        UsageCase{
            "SectionsNegative", {"--sections=-1", "db.ucar"}, "bad section list -1 (e.g. 0,3-5)"},
        UsageCase{"SectionsRangeBackwards",
                  {"--sections", "5-3", "db.ucar"},
                  "bad section list 5-3 (e.g. 0,3-5)"},
        UsageCase{"SectionsEmptyItem",
                  {"--sections", "1,,2", "db.ucar"},
                  "bad section list 1,,2 (e.g. 0,3-5)"},
        UsageCase{"SectionsTrailingComma",
                  {"--sections", "1,", "db.ucar"},
                  "bad section list 1, (e.g. 0,3-5)"},
        UsageCase{"SectionsEmpty", {"--sections", "", "db.ucar"}, "bad section list  (e.g. 0,3-5)"},
        UsageCase{"SectionsPastInt32",
                  {"--sections", "2147483648", "db.ucar"},
                  "bad section list 2147483648 (e.g. 0,3-5)"},
        UsageCase{"TextToStandardOutput",
                  {"-o", "-", "db.ucar"},
                  "-o - needs --format csv, json or jsonl: section files are files"},
        UsageCase{"StandardOutputForTwoDatabases",
                  {"--format", "csv", "-o", "-", "db.ucar", "other.ucar"},
                  "-o - takes one DATABASE"},
        UsageCase{"StandardInputAmongDatabases",
                  {"db.ucar", "-"},
                  "- (standard input) can only be the one DATABASE"},
        UsageCase{"StandardInputTwice",
                  {"-b", "-", "-"},
                  "standard input can be read once: as DATABASE or as the body list"},
        UsageCase{"SameStemInOtherFolders",
                  {"a/db.ucar", "b/db.bin"},
                  "a/db.ucar and b/db.bin would share the folder db"},
        UsageCase{"StemsDifferingInCase",
                  {"db.ucar", "DB.ucar"},
                  "db.ucar and DB.ucar would share the folder DB"},
        UsageCase{
            "DatabaseWithoutFileName", {"db.ucar", "folder/"}, "no file name in DATABASE folder/"}),
    RowName);

struct FormCase {
    const char* name;
    // "@B" stands for the body list, "@DB" for the database; both are in the
    // working folder, where "out" exists.
    std::vector<std::string> args;
    const char* stdoutText;
    const char* folder; // where 00.txt (or 00.csv) must land: "" or "out"
    bool named;         // with the body list's name
    bool csv = false;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class GnuForm : public testing::TestWithParam<FormCase> {};

// Every way of spelling an option reaches the same run.
TEST_P(GnuForm, GivesTheSameRun) {
    const FormCase& c = GetParam();
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    WriteFile(cwd.File("body.txt"), std::string("0012 0340 Example name\r\n"));
    fs::create_directory(cwd.Path() / "out");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(Replace(Replace(arg, "@B", "body.txt"), "@DB", "db.ucar"));
    }

    const Result r = RunTool(args, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.stdoutText);
    const fs::path folder = cwd.Path() / c.folder;
    const std::string file = (folder / (c.csv ? "00.csv" : "00.txt")).string();
    if (c.csv) {
        EXPECT_NE(ReadFile(file).find(",0x0012,0x0340,0x05003039,0x05,12.345,Example name\r\n"),
                  std::string::npos);
    } else {
        EXPECT_EQ(ReadFile(file),
                  c.named ? "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n" : ExampleLines);
    }
    std::vector<std::string> expected{"body.txt", "db.ucar", "out"};
    if (std::string(c.folder).empty()) {
        expected.insert(expected.begin(), c.csv ? "00.csv" : "00.txt");
    }
    EXPECT_EQ(ListDir(cwd.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, GnuForm,
    testing::Values(FormCase{"LongWithEquals",
                             {"--bodylist=@B", "@DB"},
                             "1 file, 2 lines written to the current folder\n",
                             "",
                             true},
                    FormCase{"LongWithSpace",
                             {"--bodylist", "@B", "@DB"},
                             "1 file, 2 lines written to the current folder\n",
                             "",
                             true},
                    FormCase{"ShortAttached",
                             {"-b@B", "@DB"},
                             "1 file, 2 lines written to the current folder\n",
                             "",
                             true},
                    FormCase{"ShortWithSpace",
                             {"-b", "@B", "@DB"},
                             "1 file, 2 lines written to the current folder\n",
                             "",
                             true},
                    FormCase{"BundledFlagsThenValue", {"-qo", "out", "@DB"}, "", "out", false},
                    FormCase{"BundledFlagsWithAttachedValue", {"-qoout", "@DB"}, "", "out", false},
                    FormCase{"BundledBodyList", {"-qb", "@B", "-o", "out", "@DB"}, "", "out", true},
                    FormCase{"OutputWithEquals",
                             {"--output-dir=out", "@DB"},
                             "1 file, 2 lines written to out/\n",
                             "out",
                             false},
                    FormCase{"OptionsAfterTheDatabase",
                             {"@DB", "-o", "out", "-b", "@B"},
                             "1 file, 2 lines written to out/\n",
                             "out",
                             true},
                    FormCase{"LastOfARepeatedOptionWins",
                             {"-o", "elsewhere", "-o", "out", "-q", "@DB"},
                             "",
                             "out",
                             false},
                    FormCase{"FormatWithEquals",
                             {"--format=csv", "-b", "@B", "@DB"},
                             "1 file, 2 entries written to the current folder\n",
                             "",
                             true,
                             true},
                    FormCase{"SectionsWithEquals", {"--sections=0", "-q", "@DB"}, "", "", false},
                    FormCase{
                        "SectionsWithSpace", {"--sections", "0-0,0", "-q", "@DB"}, "", "", false},
                    FormCase{"DoubleDashBeforeTheDatabase", {"-q", "--", "@DB"}, "", "", false}),
    RowName);

TEST(Cli, HelpAndVersionExitZeroOnStdoutAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* stdoutStart;
    };
    const Case cases[] = {
        {{"--help"}, "usage: tolvane-extract"},
        // Help wins over a database and over options it would reject.
        {{"db.ucar", "--help"}, "usage: tolvane-extract"},
        {{"--help", "--frobnicate"}, "usage: tolvane-extract"},
        {{"--version"}, "tolvane-extract "},
        {{"-h"}, "usage: tolvane-extract"},
        {{"-V"}, "tolvane-extract "},
        // In a bundle, and before a value that is missing.
        {{"-qh", "db.ucar"}, "usage: tolvane-extract"},
        {{"--help", "-b"}, "usage: tolvane-extract"},
        {{"db.ucar", "-V", "--sections", "x"}, "tolvane-extract "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir cwd;
        WriteFile(cwd.File("db.ucar"), ExampleDatabase());

        const Result r = RunTool(c.args, cwd.Path());

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.stdoutStart, 0), 0u) << r.out;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db.ucar"});
    }
}

// After "--" even option-like words are databases.
TEST(Cli, DoubleDashEndsTheOptions) {
    TempDir cwd;
    WriteFile(cwd.File("-q"), ExampleDatabase());

    const Result quietName = RunTool({"--", "-q"}, cwd.Path());
    EXPECT_EQ(quietName.exitCode, 0) << quietName.err;
    EXPECT_EQ(quietName.out, "1 file, 2 lines written to the current folder\n");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), ExampleLines);

    const Result helpName = RunTool({"--", "--help"}, cwd.Path());
    EXPECT_EQ(helpName.exitCode, 1);
    EXPECT_EQ(helpName.out, "");
    EXPECT_EQ(helpName.err, "--help - File Open Error\n");
}

// "--name=" gives the option an empty value, as GNU tools read it, rather
// than taking the next word: here the current folder, and -q stays a flag.
TEST(Cli, AnEmptyValueAfterEqualsIsEmpty) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());

    const Result r = RunTool({"--output-dir=", "-q", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), ExampleLines);
}

// A value that looks like help is the option's value, as CLI11 takes it.
TEST(Cli, AnOptionsValueIsNeverHelp) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    WriteFile(cwd.File("-h"), std::string("0012 0340 Named by -h\r\n"));

    const Result r = RunTool({"-q", "-b", "-h", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), "05  12.345 Named by -h\r\nFF   1.500 0001 ABCD\r\n");
}

// ---------------------------------------------------------------------------
// Successful runs

class ExampleDatabaseRun : public testing::TestWithParam<bool> {};

TEST_P(ExampleDatabaseRun, WritesTheExactLines) {
    const bool withBodyList = GetParam();
    TempDir in;
    TempDir out;
    WriteFile(in.File("db.ucar"), ExampleDatabase());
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
    EXPECT_EQ(ListDir(in.Path()), (std::vector<std::string>{"body.txt", "db.ucar"}));
}

INSTANTIATE_TEST_SUITE_P(Cli, ExampleDatabaseRun, testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "WithBodyList" : "WithoutBodyList");
});

struct PlacementCase {
    const char* name;
    // "@OUT" stands for the output folder, "@DB" for the database's path.
    std::vector<std::string> args;
    bool intoWorkingFolder;
    const char* stdoutText;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(OutputPlacement, FilesLandWhereAskedAndTheSummaryFollowsQuiet) {
    const PlacementCase& c = GetParam();
    TempDir cwd;
    TempDir out;
    TempDir in;
    WriteFile(in.File("db.ucar"), ExampleDatabase());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(
            Replace(Replace(arg, "@OUT", out.Path().string()), "@DB", in.File("db.ucar")));
    }

    const Result r = RunTool(args, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Replace(c.stdoutText, "@OUT", out.Path().string()));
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

struct LoadFault {
    const char* name;
    Role role;
    // Makes the fault at `path`; may keep a descriptor open in `held` for the
    // run, or skip the test when the machine cannot give the fault.
    void (*make)(const std::string& path, HeldFd& held);
    const char* suffix;
};

void PrintTo(Role role, std::ostream* os) {
    *os << (role == Role::Database ? "Database" : "BodyList");
}

void PrintTo(const LoadFault& c, std::ostream* os) {
    PrintTo(c.role, os);
    *os << c.name;
}

void MakeNothing(const std::string&, HeldFd&) {}

void MakeLocked(const std::string& path, HeldFd& held) {
    WriteFile(path, ExampleDatabase());
    LockFile(path, held);
}

void MakeDirectory(const std::string& path, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(path));
}

// A FIFO must be refused, not waited on until a writer comes.
void MakeFifo(const std::string& path, HeldFd&) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

void MakeTwoGiB(const std::string& path, HeldFd&) {
    ASSERT_TRUE(WriteSparse(path, ExampleDatabase(), 2147483648));
}

// 4 GiB + 40 bytes: a size cut to 32 bits would look like the 40-byte example.
void MakeFourGiBAnd40(const std::string& path, HeldFd&) {
    ASSERT_TRUE(WriteSparse(path, ExampleDatabase(), 4294967296 + 40));
}

// sysfs files claim 4096 bytes but deliver only their few bytes of text.
void MakeShortRead(const std::string& path, HeldFd& held) {
    held.turn.emplace();
    for (const char* candidate :
         {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
          "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        const int fd = open(candidate, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[8192];
        const off_t size = lseek(fd, 0, SEEK_END);
        const bool rewound = lseek(fd, 0, SEEK_SET) == 0;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        close(fd);
        if (rewound && size > 0 && got >= 0 && got < size) {
            ASSERT_EQ(symlink(candidate, path.c_str()), 0);
            return;
        }
    }
    GTEST_SKIP() << "no sysfs file here reads fewer bytes than its size";
}

void MakeEmpty(const std::string& path, HeldFd&) {
    WriteFile(path, std::string());
}

// The zero behind the held data must not stand in for the tag's zero.
void MakeBareTag(const std::string& path, HeldFd&) {
    WriteFile(path, std::string("UCAR"));
}

void MakeNonZeroFifthByte(const std::string& path, HeldFd&) {
    Bytes db = ExampleDatabase();
    db[4] = '1';
    WriteFile(path, db);
}

std::vector<LoadFault> LoadFaults() {
    struct Shared {
        const char* name;
        void (*make)(const std::string&, HeldFd&);
        const char* suffix;
    };
    const Shared shared[] = {
        {"Missing", MakeNothing, " - File Open Error"},
        {"LockedByAnotherHandle", MakeLocked, " - File Open Error"},
        {"Directory", MakeDirectory, " - File Open Error"},
        {"Fifo", MakeFifo, " - File Open Error"},
        {"TwoGiB", MakeTwoGiB, " - File Seek Error"},
        {"FourGiBAnd40Bytes", MakeFourGiBAnd40, " - File Seek Error"},
        {"ShortRead", MakeShortRead, " - File Read Error"},
    };
    std::vector<LoadFault> faults;
    for (const Shared& s : shared) {
        faults.push_back({s.name, Role::Database, s.make, s.suffix});
        faults.push_back({s.name, Role::BodyList, s.make, s.suffix});
    }
    faults.push_back({"Empty", Role::Database, MakeEmpty, " - Unknown File Type"});
    faults.push_back({"BareTag", Role::Database, MakeBareTag, " - Unknown File Type"});
    faults.push_back(
        {"NonZeroFifthByte", Role::Database, MakeNonZeroFifthByte, " - Unknown File Type"});
    return faults;
}

class LoadFailure : public testing::TestWithParam<LoadFault> {};

// Paths are relative to the working folder: the message names the path as
// given. Nothing may be written, since loading comes before extraction.
TEST_P(LoadFailure, PrintsTheMessageExitsOneAndWritesNothing) {
    const LoadFault& c = GetParam();
    TempDir cwd;
    const std::string faulty = c.role == Role::Database ? "db.ucar" : "body.txt";
    if (c.role == Role::BodyList) {
        WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    }
    HeldFd held;
    c.make(cwd.File(faulty), held);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const std::vector<std::string> before = ListDir(cwd.Path());

    const Result r = c.role == Role::Database ? RunTool({"db.ucar"}, cwd.Path())
                                              : RunTool({"-b", "body.txt", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, faulty + c.suffix + "\n");
    EXPECT_EQ(ListDir(cwd.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cli, LoadFailure, testing::ValuesIn(LoadFaults()), RowName);

class AllocationFailure : public testing::TestWithParam<Role> {};

// 2147483647 bytes is the largest size that passes the seek, so with a lowered
// address-space limit only the allocation of size + 100 bytes can fail.
TEST_P(AllocationFailure, IsReportedWithoutThePath) {
    if (AddressSanitizerBuild) {
        GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a lowered RLIMIT_AS";
    }
    const Role role = GetParam();
    TempDir cwd;
    const Bytes tag = {'U', 'C', 'A', 'R', 0};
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
    const Result r = RunTool(args, cwd.Path(), [] {
        const rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Memory allocation Error\n");
    EXPECT_FALSE(fs::exists(cwd.File("00.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cli, AllocationFailure, testing::Values(Role::Database, Role::BodyList),
                         RowName);

// ---------------------------------------------------------------------------
// Creating and writing the section files

struct OutputFault {
    const char* name;
    std::vector<std::string> format; // the --format option, or nothing
    Bytes (*database)();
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

void MakeNoOutputFault(const TempDir&, HeldFd&) {}

void MakeFirstFileDirectory(const TempDir& out, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(out.File("00.txt")));
}

void MakeSecondFileDirectory(const TempDir& out, HeldFd&) {
    ASSERT_TRUE(fs::create_directory(out.File("01.txt")));
}

// The section files of an earlier run, which a failed run must keep.
void WriteOld(const TempDir& out, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        WriteFile(out.File(name), std::string("old\r\n"));
    }
}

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
    c.make(out, held);
    ASSERT_FALSE(HasFatalFailure());

    const std::string dir = (out.Path() / c.outputDir).string();
    std::vector<std::string> args = c.format;
    args.insert(args.end(), {"-o", dir, "db.ucar"});
    const rlim_t fullPast = c.fullPast;
    const Result r = RunTool(args, in.Path(), [fullPast] {
        if (fullPast != 0) {
            const rlimit limit{fullPast, fullPast};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Replace(c.message, "@", out.Path().string()) + "\n");
    std::vector<std::string> names;
    for (const auto& [name, content] : c.kept) {
        names.push_back(name);
        if (!fs::is_directory(out.File(name))) {
            EXPECT_EQ(ReadFile(out.File(name)), content) << name;
        }
    }
    EXPECT_EQ(ListDir(out.Path()), names);
}

INSTANTIATE_TEST_SUITE_P(Cli, OutputFailure,
                         testing::Values(OutputFault{"OutputFolderMissing",
                                                     {},
                                                     ExampleDatabase,
                                                     "missing",
                                                     MakeNoOutputFault,
                                                     "@/missing/00.txt - File Create Error (2)",
                                                     {}},
                                         OutputFault{"FirstFileIsADirectory",
                                                     {},
                                                     ExampleDatabase,
                                                     "",
                                                     MakeFirstFileDirectory,
                                                     "@/00.txt - File Create Error (2)",
                                                     {{"00.txt", ""}}},
                                         OutputFault{"SecondFileIsADirectory",
                                                     {},
                                                     TwoSections,
                                                     "",
                                                     MakeSecondFileDirectory,
                                                     "@/01.txt - File Create Error (2)",
                                                     {{"01.txt", ""}}},
                                         OutputFault{"FirstFileOnAFullDisk",
                                                     {},
                                                     ExampleDatabase,
                                                     "",
                                                     MakeOld00,
                                                     "00.txt - File Write Error (2)",
                                                     {{"00.txt", "old\r\n"}},
                                                     40},
                                         // 00.txt takes 22 bytes, 01.txt 44.
                                         OutputFault{"SecondFileOnAFullDisk",
                                                     {},
                                                     TwoSections,
                                                     "",
                                                     MakeOld00And01,
                                                     "01.txt - File Write Error (2)",
                                                     {{"00.txt", "old\r\n"}, {"01.txt", "old\r\n"}},
                                                     30},
                                         // The exports fail with the same messages, with
                                         // their own file names.
                                         OutputFault{"CsvNoFolder",
                                                     {"--format", "csv"},
                                                     Borrowing,
                                                     "missing",
                                                     MakeNoOutputFault,
                                                     "@/missing/00.csv - File Create Error (2)",
                                                     {}},
                                         OutputFault{
                                             "JsonNoFolder",
                                             {"--format", "json"},
                                             Borrowing,
                                             "missing",
                                             MakeNoOutputFault,
                                             "@/missing/sections.json - File Create Error (2)",
                                             {}},
                                         OutputFault{"CsvDiskFull",
                                                     {"--format", "csv"},
                                                     Borrowing,
                                                     "",
                                                     MakeOld00Csv,
                                                     "00.csv - File Write Error (2)",
                                                     {{"00.csv", "old\r\n"}},
                                                     40},
                                         // 00.csv takes 103 bytes, 01.csv 143.
                                         OutputFault{"CsvSecondFileFull",
                                                     {"--format", "csv"},
                                                     TwoSections,
                                                     "",
                                                     MakeOld00And01Csv,
                                                     "01.csv - File Write Error (2)",
                                                     {{"00.csv", "old\r\n"}, {"01.csv", "old\r\n"}},
                                                     120},
                                         OutputFault{"JsonDiskFull",
                                                     {"--format", "json"},
                                                     Borrowing,
                                                     "",
                                                     MakeOldJson,
                                                     "sections.json - File Write Error (2)",
                                                     {{"sections.json", "old\r\n"}},
                                                     40}),
                         RowName);

// A write that fails after part of a large section has reached the disk
// (`ulimit -f`: the tool ignores the signal the limit sends): the run fails
// and leaves neither the section file nor a temporary one.
TEST(Cli, AWriteFailingInsideALargeSectionIsReported) {
    constexpr int Entries = 10000; // far more than one write's worth of lines
    Bytes db = Header();
    PutI32(db, 16);
    PutI32(db, 16 + 8 + 8 * Entries);
    PutU16(db, 8);
    db.insert(db.end(), 6, 0);
    std::string lines;
    for (int i = 0; i < Entries; ++i) {
        PutEntry(db, 0x0012, 0x0340, 0x05003039);
        lines += "05  12.345 0340 0012\r\n";
    }
    TempDir out;
    WriteFile(out.File("db.ucar"), db);

    constexpr rlim_t Limit = 4096;
    const Result r = RunTool({"-o", out.Dir(), "db.ucar"}, out.Path(), [] {
        const rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "00.txt - File Write Error (2)\n");
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"db.ucar"});
}

// ---------------------------------------------------------------------------
// Damaged databases

struct DamageCase {
    const char* name;
    Bytes database;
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
    WriteFile(out.File("00.txt"), std::string("old\r\n"));

    const Result r = RunTool({"-q", "-o", out.Dir(), "db.ucar"}, in.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(out.File("00.txt")), "old\r\n");
}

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
