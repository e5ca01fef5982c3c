// tolvane-pack run as a child process: usage and every GNU form of its
// options, the summary and the dry run, standard output, and for every
// refusal, full disk and signal its message with nothing written anywhere.
#include "ChildProcess.h"
#include "Fixtures.h"
#include "PackOptions.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

ChildResult RunPack(const std::vector<std::string>& args, const fs::path& cwd) {
    return RunChild(TOLVANE_PACK, args, cwd);
}

const std::string ExampleText = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";

// A folder with a base, an old output and edit files, whose every file is
// remembered so that a refused run can be shown to have touched none.
struct Scene {
    TempDir dir;
    std::string base = dir.File("base.usedcar");
    std::string out = dir.File("out.usedcar");

    explicit Scene(const Bytes& db) {
        WriteFile(base, db);
        WriteFile(out, std::string("old output"));
        fs::create_directory(dir.Path() / "edits");
    }
    std::string Edit(const std::string& name, const std::string& text) const {
        const std::string path = dir.File("edits/" + name);
        WriteFile(path, text);
        return path;
    }
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(dir.Path())) {
            if (item.is_regular_file()) {
                files[item.path().string()] = ReadFile(item.path().string());
            } else {
                files[item.path().string()] = "(folder)";
            }
        }
        return files;
    }
};

} // namespace

// Each usage error: exit 2, the problem on the first line of standard error
// after the program's name, the usage below it, and nothing written.
TEST(PackTool, UsageErrorsExitTwo) {
    const Scene scene(ExampleDatabase());
    const std::string edit = scene.Edit("00.txt", ExampleText);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{edit, "-o", scene.out}, "no --base DATABASE given"},
        {{"--base", scene.base, "-o", scene.out}, "no EDITS given"},
        {{"--base", scene.base, edit},
         "say where to write: -o OUT, --in-place, or --dry-run to write nothing"},
        {{"--base", scene.base, "-o", scene.out, "--in-place", edit},
         "-o and --in-place cannot be combined"},
        {{"--base", scene.base, "-o", scene.out, "--frobnicate", edit},
         "unknown option --frobnicate"},
        {{"--base", scene.base, "-qx", "-o", scene.out, edit}, "unknown option -x"},
        {{"--base"}, "--base needs a value"},
        {{"--base", scene.base, edit, "-o"}, "-o needs a value"},
        {{"--base", scene.base, edit, "--output"}, "--output needs a value"},
        {{"--base", scene.base, edit, "-qo"}, "-o needs a value"},
        {{"--base", scene.base, "--in-place=yes", edit}, "--in-place takes no value"},
        {{"--base", scene.base, "--dry-run=0", edit}, "--dry-run takes no value"},
        {{"--base", scene.base, "--dry-run", "-", "-"},
         "standard input can be read once: give - once among EDITS"},
    };
    const auto before = scene.Snapshot();
    for (const auto& [args, problem] : cases) {
        const ChildResult r = RunPack(args, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 2) << problem;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "tolvane-pack: " + problem + "\n")
            << r.err;
        EXPECT_NE(r.err.find("\nusage: tolvane-pack "), std::string::npos) << r.err;
    }
    // The base named again by another spelling is refused as well, without
    // the usage.
    const ChildResult r =
        RunPack({"--base", scene.base, "-o", "./base.usedcar", edit}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "tolvane-pack: ./base.usedcar is the base; give --in-place to replace it\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

struct FormCase {
    const char* name;
    // Run in the scene's folder: "edits" changes entry 1's high byte, "named"
    // is the same edit written with body.txt's name, "-q" is a folder too.
    std::vector<std::string> args;
    const char* stdoutText;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class PackGnuForm : public testing::TestWithParam<FormCase> {};

// Every way of spelling an option reaches the same database.
TEST_P(PackGnuForm, GivesTheSameDatabase) {
    const FormCase& c = GetParam();
    const Scene scene(ExampleDatabase());
    const std::string edit = "05  12.345 0340 0012\r\n01   1.500 0001 ABCD\r\n";
    scene.Edit("00.txt", edit);
    WriteFile(scene.dir.File("body.txt"), std::string("0012 0340 Example name\r\n"));
    fs::create_directory(scene.dir.Path() / "named");
    WriteFile(scene.dir.File("named/00.txt"),
              std::string("05  12.345 Example name\r\n01   1.500 0001 ABCD\r\n"));
    fs::create_directory(scene.dir.Path() / "-q");
    WriteFile(scene.dir.File("-q/00.txt"), edit);

    const ChildResult r = RunPack(c.args, scene.dir.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.stdoutText);
    Bytes expected = ExampleDatabase();
    expected[39] = 0x01;
    EXPECT_EQ(ReadFile(scene.dir.File("new.usedcar")),
              std::string(expected.begin(), expected.end()));
    EXPECT_EQ(ReadFile(scene.out), "old output");
    EXPECT_EQ(ListDir(scene.dir.Path()),
              (std::vector<std::string>{"-q", "base.usedcar", "body.txt", "edits", "named",
                                        "new.usedcar", "out.usedcar"}));
}

const char* const Summary = "1 entry changed in 1 section, written to new.usedcar\n";

INSTANTIATE_TEST_SUITE_P(
    PackTool, PackGnuForm,
    testing::Values(
        FormCase{
            "LongWithEquals", {"--base=base.usedcar", "--output=new.usedcar", "edits"}, Summary},
        FormCase{"LongWithSpace",
                 {"--base", "base.usedcar", "--output", "new.usedcar", "edits"},
                 Summary},
        FormCase{"ShortAttached", {"--base", "base.usedcar", "-onew.usedcar", "edits"}, Summary},
        FormCase{
            "ShortWithSpace", {"--base", "base.usedcar", "-o", "new.usedcar", "edits"}, Summary},
        FormCase{
            "BundledFlagsThenValue", {"-qo", "new.usedcar", "--base", "base.usedcar", "edits"}, ""},
        FormCase{"BundledFlagsWithAttachedValue",
                 {"-qonew.usedcar", "--base=base.usedcar", "edits"},
                 ""},
        FormCase{"BundledBodyList",
                 {"-qb", "body.txt", "--base", "base.usedcar", "-o", "new.usedcar", "named"},
                 ""},
        FormCase{"BodyListWithEquals",
                 {"--bodylist=body.txt", "--base", "base.usedcar", "-o", "new.usedcar", "named"},
                 Summary},
        FormCase{"OptionsAfterTheEdits",
                 {"edits", "--base", "base.usedcar", "-o", "new.usedcar"},
                 Summary},
        FormCase{"LastOfARepeatedOptionWins",
                 {"-o", "elsewhere.usedcar", "-o", "new.usedcar", "--base", "base.usedcar", "-q",
                  "edits"},
                 ""},
        FormCase{"DoubleDashBeforeTheEdits",
                 {"--base", "base.usedcar", "-o", "new.usedcar", "--", "-q"},
                 Summary}),
    RowName);

TEST(PackTool, HelpAndVersionWinAndWriteNothing) {
    const Scene scene(ExampleDatabase());
    const std::vector<std::vector<std::string>> helps = {
        {"-h"},
        {"--help"},
        {"-qh", "--base", "base.usedcar"},
        {"--frobnicate", "--help"},
        {"--base", "base.usedcar", "-o", "new.usedcar", "--help", "-b"},
    };
    const std::vector<std::vector<std::string>> versions = {
        {"-V"},
        {"--version"},
        {"edits", "-V", "--dry-run=0"},
    };
    const auto before = scene.Snapshot();
    for (const bool help : {true, false}) {
        for (const auto& args : help ? helps : versions) {
            SCOPED_TRACE(args.front());
            const ChildResult r = RunPack(args, scene.dir.Path());
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            if (help) {
                EXPECT_EQ(r.out.rfind("usage: tolvane-pack --base DATABASE", 0), 0u) << r.out;
                EXPECT_NE(r.out.find("\n  -o, --output OUT "), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out.rfind("tolvane-pack ", 0), 0u) << r.out;
                EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
            }
        }
    }
    // An option's value that looks like help is the value: the output is a
    // file named "-h".
    scene.Edit("00.txt", ExampleText);
    const ChildResult r =
        RunPack({"-q", "--base", "base.usedcar", "-o", "-h", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(scene.dir.File("-h")), ReadFile(scene.base));
}

// Help and version are the whole result: a standard output that takes none
// of it (a full disk, or closed) fails the run.
TEST(PackTool, HelpAndVersionThatCannotBeWrittenExitOne) {
    const std::function<void()> outputs[] = {
        [] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                _exit(125);
            }
        },
        [] { close(STDOUT_FILENO); },
    };
    for (const auto& output : outputs) {
        for (const char* request : {"--help", "-h", "--version", "-V"}) {
            SCOPED_TRACE(request);
            TempDir cwd;
            const ChildResult r = RunChild(TOLVANE_PACK, {request}, cwd.Path(), output);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "tolvane-pack: cannot write to standard output\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(PackTool, SummaryNamesTheOutputAndTheRoundTripIsIdentical) {
    const Bytes sample = [] {
        const std::string text = ReadFile(TOLVANE_SOURCE_DIR "/examples/sample.usedcar");
        return Bytes(text.begin(), text.end());
    }();
    for (const std::string format : {"text", "csv", "json"}) {
        const Scene scene(sample);
        const ChildResult x =
            RunChild(TOLVANE_EXTRACT, {"-q", "--format", format, "-o", "edits", scene.base},
                     scene.dir.Path());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        const ChildResult r =
            RunPack({"--base", scene.base, "-o", "new.usedcar", "edits"}, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "0 entries changed in 0 sections, written to new.usedcar\n");
        EXPECT_EQ(ReadFile(scene.dir.File("new.usedcar")), ReadFile(scene.base)) << format;
    }
}

TEST(PackTool, DryRunPrintsEachChangeAndWritesNothing) {
    const Scene scene(TwoSections());
    scene.Edit("00.txt", "05  13.000 0340 0012\r\n");
    scene.Edit("01.txt", "00   0.000 0002 0001\r\n12 16777.215 00FF BEEF\r\n");
    const auto before = scene.Snapshot();
    const ChildResult r = RunPack({"--base", scene.base, "--dry-run", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "section 0 entry 0: value 05 12.345 -> 05 13.000\n"
                     "section 1 entry 1: value 7F 16777.215 -> 12 16777.215\n"
                     "2 entries changed in 2 sections, dry run, nothing written\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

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

// Every data refusal: exit 1, one message naming the file and line, and the
// old output, the base and the folder exactly as they were, with -o and
// with --in-place.
TEST(PackTool, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        Bytes base;
        std::vector<std::pair<std::string, std::string>> edits;
        std::string says;
    };
    const Bytes damaged = WithI32(ExampleDatabase(), 12, 44);
    const std::vector<Case> cases = {
        {"unparsable",
         ExampleDatabase(),
         {{"00.txt", "05  12.345 0340 0012\r\nFF 1.5x 0001 ABCD\r\n"}},
         "edits/00.txt line 2: expected the low 24 bits"},
        {"too few lines",
         ExampleDatabase(),
         {{"00.txt", "05  12.345 0340 0012\r\n"}},
         "edits/00.txt line 1: section 0 has 2 entries in the base, the file gives 1"},
        {"no such section",
         ExampleDatabase(),
         {{"05.txt", ExampleText}},
         "edits/05.txt line 1: section 5 is not in the base"},
        {"two files disagree",
         ExampleDatabase(),
         {{"00.txt", Replace(ExampleText, "FF   1.500", "FF   8.000")},
          {"x.csv",
           "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
           "0,1,32,ABCD,0001,FF0005DC,FF,9.000,\r\n0,0,24,0012,0340,05003039,05,12.345,\r\n"}},
         "edits/x.csv line 2: section 0 entry 1 is set differently in "},
        {"borrowed byte",
         Borrowing(),
         {{"00.txt", "03   0.004 0002 0001\r\n08 524.295 0002 0005\r\n"}},
         "(edits/00.txt line 2) changes byte 37, which section 1 entry 0 (not edited)"},
        {"damaged base",
         damaged,
         {{"00.txt", ExampleText}},
         "Damaged database - section 0 lies outside the file"},
    };
    for (const bool inPlace : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ""));
            const Scene scene(c.base);
            std::vector<std::string> args = {"--base", "base.usedcar"};
            if (inPlace) {
                args.push_back("--in-place");
            } else {
                args.insert(args.end(), {"-o", "out.usedcar"});
            }
            for (const auto& [name, text] : c.edits) {
                args.push_back(fs::relative(scene.Edit(name, text), scene.dir.Path()).string());
            }
            const auto before = scene.Snapshot();
            const ChildResult r = RunPack(args, scene.dir.Path());
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(scene.Snapshot(), before);
        }
    }
}

// An edit file or the body list that is the file the run would replace, the
// output or with --in-place the base, by any name: it would be lost to the
// pack. Refused naming both, with every file as it was.
TEST(PackTool, AnEditFileOrBodyListThatIsTheOutputIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"edit file",
         {"-o", "edits/00.txt", "edits/00.txt"},
         "edits/00.txt would replace the edit file edits/00.txt"},
        {"edit file of a folder",
         {"-o", "./edits/00.txt", "edits"},
         "./edits/00.txt would replace the edit file edits/00.txt"},
        {"output linked to an edit file",
         {"-o", "to-edit", "edits/00.txt"},
         "to-edit would replace the edit file edits/00.txt"},
        {"body list",
         {"-o", "body.txt", "-b", "body.txt", "edits/00.txt"},
         "body.txt would replace the body list body.txt"},
        {"in place, the base as the body list",
         {"--in-place", "-b", "base.usedcar", "edits/00.txt"},
         "base.usedcar would replace the body list base.usedcar"},
        {"in place, the base as an edit file by a hard link",
         {"--in-place", "00.csv"},
         "base.usedcar would replace the edit file 00.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene(ExampleDatabase());
        scene.Edit("00.txt", ExampleText);
        WriteFile(scene.dir.File("body.txt"), std::string("0012 0340 Example name\r\n"));
        fs::create_symlink("edits/00.txt", scene.dir.File("to-edit"));
        fs::create_hard_link(scene.base, scene.dir.File("00.csv"));
        std::vector<std::string> args = {"--base", "base.usedcar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = scene.Snapshot();

        const ChildResult r = RunPack(args, scene.dir.Path());

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string(c.says) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(scene.Snapshot(), before);
    }
    // An edit read from standard input that is the output: "- < OUT".
    const Scene scene(ExampleDatabase());
    scene.Edit("x.csv", "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
                        "0,0,24,0012,0340,05003039,05,12.345,\r\n"
                        "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n");
    const auto before = scene.Snapshot();
    const ChildResult r = RunChild(
        "/bin/sh",
        {"-c", std::string(TOLVANE_PACK) + " --base base.usedcar -o edits/x.csv - < edits/x.csv"},
        scene.dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "edits/x.csv would replace the edit file standard input\n");
    EXPECT_EQ(scene.Snapshot(), before);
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

namespace {

// The pid of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

} // namespace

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
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& name : ListDir(root.Path())) {
                    if (name.ends_with(".tmp")) {
                        seen = name;
                    }
                }
            }
            child.Signal(signal);
            const ChildResult r = child.Wait();
            ASSERT_TRUE(seen) << "no temporary file appeared";
            EXPECT_TRUE(IsTemporaryOf(*seen, pid)) << *seen;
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

// `-` reads standard input, its form told by its first bytes; its messages
// name it "standard input". Run through the shell, which gives the file as
// standard input.
TEST(PackTool, StandardInputIsAnEditOfEachStreamedForm) {
    struct Case {
        const char* format; // as tolvane-extract -o - writes it
        std::string from;   // edited from this
        std::string to;
    };
    const std::vector<Case> cases = {
        {"csv", "0x7FFFFFFF,0x7F,", "0x01FFFFFF,0x01,"},
        {"json", "\"high_byte\":127", "\"high_byte\":1"},
        {"jsonl", "\"high_byte\":127", "\"high_byte\":1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Scene scene(TwoSections());
        const ChildResult x = RunChild(
            "/bin/sh",
            {"-c", std::string("exec \"$0\" -q --format ") + c.format + " -o - base.usedcar > in",
             TOLVANE_EXTRACT},
            scene.dir.Path());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        const std::string text = ReadFile(scene.dir.File("in"));
        ASSERT_NE(text.find(c.from), std::string::npos);
        WriteFile(scene.dir.File("in"), Replace(text, c.from, c.to));
        const ChildResult r =
            RunChild("/bin/sh",
                     {"-c", "exec \"$0\" --base base.usedcar -o new.usedcar - < in", TOLVANE_PACK},
                     scene.dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "1 entry changed in 1 section, written to new.usedcar\n");
        Bytes expected = TwoSections();
        expected[47] = 0x01;
        EXPECT_EQ(ReadFile(scene.dir.File("new.usedcar")),
                  std::string(expected.begin(), expected.end()));
    }
}

// (Giving - twice is a usage error, in the table of refused lines.)
TEST(PackTool, StandardInputIsNamedInItsMessages) {
    const Scene scene(ExampleDatabase());
    WriteFile(scene.dir.File("in"),
              "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
              "0,0,24,0012,0340,05003039,05,12.345,\r\n0,1,32,ABCD,0001,FF0005DC,GG,1.500,\r\n");
    const ChildResult bad = RunChild(
        "/bin/sh", {"-c", "exec \"$0\" --base base.usedcar --dry-run - < in", TOLVANE_PACK},
        scene.dir.Path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err,
              "standard input line 3: expected high_byte as two hexadecimal digits, found 'GG'\n");
}

TEST(PackTool, IgnoredColumnsAreOneWarningLineAndThePackGoesOn) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.csv",
               ",section,index,offset,code_a,code_b,value,high_byte,decimal,name,notes\r\n"
               "0,0,0,24,0012,0340,05003039,05,12.345,,ok\r\n"
               "1,0,1,32,ABCD,0001,FF0005DC,01,1.500,,changed\r\n");
    const ChildResult r =
        RunPack({"--base", "base.usedcar", "-o", "new.usedcar", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "tolvane-pack: warning: edits/00.csv line 1: ignoring columns 1 (no name) "
                     "and 11 \"notes\", which are not columns of the export\n");
    EXPECT_EQ(r.out, "1 entry changed in 1 section, written to new.usedcar\n");
}
