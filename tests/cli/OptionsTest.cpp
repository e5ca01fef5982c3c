// tolvane-extract's command line, run as a child process: usage errors,
// every GNU spelling of the options, help, version and "--".
#include "ChildProcess.h"
#include "Fixtures.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = ChildResult;

// An export of ExampleDatabase() as text, when no body list names its codes. The first entry's
// value is 0x05003039: the high byte gives 05, and the low 24 bits, 0x3039 = 12345, print as
// 12.345. The codes are printed second one first: code_a 0x0012 and code_b 0x0340 come out as 0340
// 0012, while a body list line has them the other way round, 0012 0340.
const std::string ExampleLines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";

// ---------------------------------------------------------------------------
// Command line

struct UsageCase {
    // Also the source of the test instance's name through RowName: gtest takes only letters,
    // digits and underscores there, and no name twice in one suite.
    const char* name;
    std::vector<std::string> args;
    // The first line of stderr after the tool's name and colon. It is compared whole, so a change
    // of the tool's wording needs the same change here.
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
    // Cuts out the first line with its newline. If stderr has no newline at all, find gives npos,
    // npos + 1 wraps to 0, and the empty string left over fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              std::string("tolvane-extract: ") + c.problem + "\n");
    EXPECT_NE(r.err.find("usage: tolvane-extract"), std::string::npos) << r.err;
    // The whole listing is compared, so an output folder made too early fails the row as surely as
    // a section file does, for example "out" in the OnlyOptions row.
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db.ucar"});
}

// Several rows name files that the test never makes, such as other.ucar, a/db.ucar and folder/.
// They must be turned down by their names alone: a run that got as far as opening them would exit
// with 1 and a File Open Error instead. Where two databases would share a folder, the message
// spells the folder after the later one, so db.ucar with DB.ucar gives DB, and db.ucar with
// db..ucar gives "db.". The section number 2147483648 is one more than a signed 32-bit number can
// hold.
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
        UsageCase{"StemsDifferingInTrailingDots",
                  {"db.ucar", "db..ucar"},
                  "db.ucar and db..ucar would share the folder db."},
        UsageCase{"StemsDifferingInTrailingSpaces",
                  {"db .ucar", "db.ucar"},
                  "db .ucar and db.ucar would share the folder db"},
        UsageCase{
            "DatabaseWithoutFileName", {"db.ucar", "folder/"}, "no file name in DATABASE folder/"}),
    RowName);

// One spelling of the options with the outcome it must have. Rows are filled by position, so a new
// field belongs at the end with a default, as csv has, or every row needs a change.
struct FormCase {
    const char* name;
    // "@B" stands for the body list, "@DB" for the database; both are in the
    // working folder, where "out" exists.
    std::vector<std::string> args;
    // All of stdout, compared exactly. Rows with -q, alone or in a bundle, expect it empty, which
    // shows that the flag was seen.
    const char* stdoutText;
    const char* folder; // where 00.txt (or 00.csv) must land: "" or "out"
    // Read for text rows only. The CSV branch of the test looks for the name in any case, so a CSV
    // row must pass the body list too.
    bool named;         // with the body list's name
    bool csv = false;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FormCase.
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
        // Works inside a word as well: "-b@B" becomes "-bbody.txt" and "--bodylist=@B" becomes
        // "--bodylist=body.txt". The order of the two replacements does not matter, since "@DB"
        // does not contain "@B".
        args.push_back(Replace(Replace(arg, "@B", "body.txt"), "@DB", "db.ucar"));
    }

    const Result r = RunTool(args, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.stdoutText);
    // An empty folder appends nothing but a separator, so the path still means the working folder.
    const fs::path folder = cwd.Path() / c.folder;
    const std::string file = (folder / (c.csv ? "00.csv" : "00.txt")).string();
    if (c.csv) {
        // Looks for the first entry from code_a to the end of its row. The leading comma makes
        // code_a start its own field; the section, index and offset before it are left to the
        // tests of the rows.
        EXPECT_NE(ReadFile(file).find(",0x0012,0x0340,0x05003039,0x05,12.345,Example name\r\n"),
                  std::string::npos);
    } else {
        // The body list names only the pair 0012 0340, so the second line keeps its codes in both
        // variants.
        EXPECT_EQ(ReadFile(file),
                  c.named ? "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n" : ExampleLines);
    }
    // In name order, as the comparison depends on the order too; "00." sorts before "body.txt" and
    // therefore goes in at the front. A folder made for the wrong value, such as "elsewhere" in
    // the row with a repeated -o, would show up as an extra name.
    std::vector<std::string> expected{"body.txt", "db.ucar", "out"};
    if (std::string(c.folder).empty()) {
        expected.insert(expected.begin(), c.csv ? "00.csv" : "00.txt");
    }
    EXPECT_EQ(ListDir(cwd.Path()), expected);
}

// In a bundle, the first option that takes a value ends the flags: what is left of the word is its
// value, so -qoout means -q -o out, and if nothing is left the next word is the value, as in -qo
// out. The list 0-0,0 names section 0 twice, yet the file must hold its two lines once. A CSV
// export counts entries in its summary where a text export counts lines.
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
        // Only the start is fixed, so the help text and the version number can change freely. The
        // two starts cannot be mixed up, as help begins with "usage:" and the version with the
        // tool's name.
        const char* stdoutStart;
    };
    // The words around the request matter: --frobnicate, a -b without its value and the section
    // list x each end in exit code 2 in the UsageError rows, but here the request must win over
    // them.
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
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(r.out.rfind(c.stdoutStart, 0), 0u) << r.out;
        // Calling back() on an empty string is undefined, and the failed check above would not
        // stop the test.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db.ucar"});
    }
}

// Help and version are the whole result: a standard output that takes
// none of it (a full disk, or closed) fails the run, as --info does.
TEST(Cli, HelpAndVersionThatCannotBeWrittenExitOne) {
    // Each is run in the child before the tool starts, so it changes the child's standard output
    // and leaves the test's own alone.
    const std::function<void()> outputs[] = {
        [] {
            // Linux lets this device be opened for writing and then fails every write with ENOSPC,
            // so no real disk has to be filled.
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                // The code 125 is none that the tool is expected to give, so a failed setup cannot
                // pass for the expected 1. Using _exit skips the exit handlers and buffers
                // inherited from the test process.
                _exit(125);
            }
        },
        [] { close(STDOUT_FILENO); },
    };
    for (const auto& output : outputs) {
        for (const char* request : {"--help", "-h", "--version", "-V"}) {
            SCOPED_TRACE(request);
            TempDir cwd;
            const Result r = RunTool({request}, cwd.Path(), output);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "tolvane-extract: cannot write to standard output\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

// After "--" even option-like words are databases.
TEST(Cli, DoubleDashEndsTheOptions) {
    TempDir cwd;
    // A database whose name is also a flag: read as an option, it would leave the run without any
    // DATABASE.
    WriteFile(cwd.File("-q"), ExampleDatabase());

    const Result quietName = RunTool({"--", "-q"}, cwd.Path());
    EXPECT_EQ(quietName.exitCode, 0) << quietName.err;
    // The summary is a second proof that the word was not taken as --quiet, which would have
    // silenced it.
    EXPECT_EQ(quietName.out, "1 file, 2 lines written to the current folder\n");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), ExampleLines);

    // No such file exists, so the run must fail on opening it; help would have exited with 0 and
    // printed the usage.
    const Result helpName = RunTool({"--", "--help"}, cwd.Path());
    EXPECT_EQ(helpName.exitCode, 1);
    EXPECT_EQ(helpName.out, "");
    EXPECT_EQ(helpName.err, "--help - File Open Error\n  reason: No such file or directory\n");
}

// "--name=" gives the option an empty value, as GNU tools read it, rather
// than taking the next word: here the current folder, and -q stays a flag.
TEST(Cli, AnEmptyValueAfterEqualsIsEmpty) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());

    const Result r = RunTool({"--output-dir=", "-q", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Had the option swallowed the next word, the files would go to a folder called -q and the
    // summary would appear here.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), ExampleLines);
}

// A value that looks like help is the option's value, as CLI11 takes it.
TEST(Cli, AnOptionsValueIsNeverHelp) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    // The list file itself is called -h, so the word is a usable value for -b.
    WriteFile(cwd.File("-h"), std::string("0012 0340 Named by -h\r\n"));

    const Result r = RunTool({"-q", "-b", "-h", "db.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The exit code cannot tell the two readings apart, since help also exits with 0. The empty
    // stdout and the name in 00.txt below can.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), "05  12.345 Named by -h\r\nFF   1.500 0001 ABCD\r\n");
}

} // namespace
