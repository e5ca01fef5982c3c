// tolvane-pack run as a child process: usage, the summary and the dry run,
// and for every refusal its message with nothing written anywhere.
#include "ChildProcess.h"
#include "Fixtures.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

TEST(PackTool, UsageErrorsExitTwo) {
    const Scene scene(ExampleDatabase());
    const std::string edit = scene.Edit("00.txt", ExampleText);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{edit, "-o", scene.out}, "no --base DATABASE given"},
        {{"--base", scene.base, "-o", scene.out}, "no EDITS given"},
        {{"--base", scene.base, edit}, "say where to write"},
        {{"--base", scene.base, "-o", scene.out, "--in-place", edit}, "cannot be combined"},
        {{"--base", scene.base, "-o", scene.out, "--frobnicate", edit}, "unknown option"},
        {{"--base"}, "--base needs a value"},
        {{"--base", scene.base, "-o", scene.base, edit}, "is the base; give --in-place"},
    };
    const auto before = scene.Snapshot();
    for (const auto& [args, problem] : cases) {
        const ChildResult r = RunPack(args, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 2) << problem;
        EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
    }
    EXPECT_EQ(scene.Snapshot(), before);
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

TEST(PackTool, AnOutputThatCannotBeCreatedFailsWithNothingLeft) {
    const Scene scene(ExampleDatabase());
    scene.Edit("00.txt", ExampleText);
    const auto before = scene.Snapshot();
    const std::string out = scene.dir.File("missing/new.usedcar");
    const ChildResult r = RunPack({"--base", scene.base, "-o", out, "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, out + " - File Create Error (2)\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

TEST(PackTool, AWriteThatFailsLeavesTheOldOutputAndNoTemporaryFile) {
    const Bytes sample = [] {
        const std::string text = ReadFile(TOLVANE_SOURCE_DIR "/examples/sample.usedcar");
        return Bytes(text.begin(), text.end());
    }();
    const Scene scene(sample);
    const ChildResult x =
        RunChild(TOLVANE_EXTRACT, {"-q", "-o", "edits", scene.base}, scene.dir.Path());
    ASSERT_EQ(x.exitCode, 0) << x.err;
    const auto before = scene.Snapshot();
    // Files may grow to 100 bytes: the sample does not fit.
    const ChildResult r = RunChild(TOLVANE_PACK, {"--base", scene.base, "-o", scene.out, "edits"},
                                   scene.dir.Path(), [] {
                                       std::signal(SIGXFSZ, SIG_IGN);
                                       const rlimit limit{100, 100};
                                       setrlimit(RLIMIT_FSIZE, &limit);
                                   });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, scene.out + " - File Write Error (2)\n");
    EXPECT_EQ(scene.Snapshot(), before);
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
         {{"00.txt", ExampleText},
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

TEST(PackTool, StandardInputIsNamedInItsMessagesAndReadOnce) {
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
    WriteFile(scene.dir.File("in"), Replace(ReadFile(scene.dir.File("in")), "GG", "FF"));
    const ChildResult twice = RunChild(
        "/bin/sh", {"-c", "exec \"$0\" --base base.usedcar --dry-run - - < in", TOLVANE_PACK},
        scene.dir.Path());
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err, "- is given twice: standard input can be read only once\n");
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
