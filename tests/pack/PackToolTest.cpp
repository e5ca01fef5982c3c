// tolvane-pack run as a child process: usage and every GNU form of its
// options, help and version, the summary and the dry run, standard input,
// and for every refusal its message with nothing written anywhere.
#include "ChildProcess.h"
#include "Fixtures.h"
#include "PackOptions.h"
#include "PackScene.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Each usage error: exit 2, the problem on the first line of standard error
// after the program's name, the usage below it, and nothing written.
TEST(PackTool, UsageErrorsExitTwo) {
    // Base and edit are both good, so what is wrong in each row is its command line alone.
    const Scene scene(ExampleDatabase());
    const std::string edit = scene.Edit("00.txt", ExampleText);
    // Some rows rest on how options are taken apart. In -qx the q is a good flag and the message
    // names just x; in -qo the o is last and finds no value; and a flag such as --dry-run refuses
    // a value even when it is 0.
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
    // Taken after the edit file is written. One snapshot serves the whole table, as no run may
    // change anything.
    const auto before = scene.Snapshot();
    for (const auto& [args, problem] : cases) {
        const ChildResult r = RunPack(args, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 2) << problem;
        EXPECT_EQ(r.out, "");
        // Cuts out the first line with its line break. If there were none, npos + 1 wraps to 0 and
        // the empty piece fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "tolvane-pack: " + problem + "\n")
            << r.err;
        EXPECT_NE(r.err.find("\nusage: tolvane-pack "), std::string::npos) << r.err;
    }
    // The base named again by another spelling is refused as well, without
    // the usage.
    const ChildResult r =
        RunPack({"--base", scene.base, "-o", "./base.usedcar", edit}, scene.dir.Path());
    // The base was given by its full path and the output as ./base.usedcar, so comparing the two
    // texts would not find them equal.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "tolvane-pack: ./base.usedcar is the base; give --in-place to replace it\n");
    EXPECT_EQ(scene.Snapshot(), before);
}

struct FormCase {
    const char* name;
    // Run in the scene's folder: "edits" changes entry 1's high byte, "named"
    // is the same edit written with body.txt's name, "-q" is a folder too.
    std::vector<std::string> args;
    // The whole of standard output, compared exactly. Rows with -q expect it empty.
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
    // Entry 1's high byte goes from FF to 01; the other fields repeat the base.
    const std::string edit = "05  12.345 0340 0012\r\n01   1.500 0001 ABCD\r\n";
    scene.Edit("00.txt", edit);
    WriteFile(scene.dir.File("body.txt"), std::string("0012 0340 Example name\r\n"));
    fs::create_directory(scene.dir.Path() / "named");
    // The first line has the name where the codes would stand, so reading it needs the body list
    // that some rows give. The second entry has no name in the list and keeps its codes.
    WriteFile(scene.dir.File("named/00.txt"),
              std::string("05  12.345 Example name\r\n01   1.500 0001 ABCD\r\n"));
    // A folder named like an option, for the row that puts -- before it. It is made for every row,
    // so that one expected listing fits them all.
    fs::create_directory(scene.dir.Path() / "-q");
    WriteFile(scene.dir.File("-q/00.txt"), edit);

    const ChildResult r = RunPack(c.args, scene.dir.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.stdoutText);
    Bytes expected = ExampleDatabase();
    // The high byte of the entry at 32 is byte 39.
    expected[39] = 0x01;
    EXPECT_EQ(ReadFile(scene.dir.File("new.usedcar")),
              std::string(expected.begin(), expected.end()));
    // The old output is not named by any row and must keep its text.
    EXPECT_EQ(ReadFile(scene.out), "old output");
    // The full listing shows that nothing else was left in the folder, such as a temporary file or
    // the elsewhere.usedcar of the row that gives -o twice.
    EXPECT_EQ(ListDir(scene.dir.Path()),
              (std::vector<std::string>{"-q", "base.usedcar", "body.txt", "edits", "named",
                                        "new.usedcar", "out.usedcar"}));
}

// The count decides the wording: one is "entry" and "section", while zero and two take the plural
// in other tests here.
const char* const Summary = "1 entry changed in 1 section, written to new.usedcar\n";

// In the double-dash row -q is the folder to read, and the summary on standard output shows that
// it was not taken as the quiet flag. In the bundled rows the letter that takes a value comes
// last, and the rest of the argument or the next argument is that value.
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
    // Help has to win over faults on either side of it: an unknown option before it, a -b without
    // its value after it, and a base given without edits.
    const std::vector<std::vector<std::string>> helps = {
        {"-h"},
        {"--help"},
        {"-qh", "--base", "base.usedcar"},
        {"--frobnicate", "--help"},
        {"--base", "base.usedcar", "-o", "new.usedcar", "--help", "-b"},
    };
    // The last row asks for the version ahead of a --dry-run=0, which by itself would be a usage
    // error.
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
                // Searching backwards from position 0 can match at the start alone, so this tests
                // a prefix.
                EXPECT_EQ(r.out.rfind("usage: tolvane-pack --base DATABASE", 0), 0u) << r.out;
                EXPECT_NE(r.out.find("\n  -o, --output OUT "), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out.rfind("tolvane-pack ", 0), 0u) << r.out;
                // The first line break is also the last character, so the version is a single
                // line.
                EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
            }
        }
    }
    // An option's value that looks like help is the value: the output is a
    // file named "-h".
    scene.Edit("00.txt", ExampleText);
    // The option -o takes the next argument whatever it looks like. ExampleText holds the base's
    // own fields, so the file named -h must equal the base.
    const ChildResult r =
        RunPack({"-q", "--base", "base.usedcar", "-o", "-h", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(scene.dir.File("-h")), ReadFile(scene.base));
}

// Help and version are the whole result: a standard output that takes none
// of it (a full disk, or closed) fails the run.
TEST(PackTool, HelpAndVersionThatCannotBeWrittenExitOne) {
    // Each function is handed to RunChild to spoil the child's standard output. They must run in
    // the child, since in the test process they would take away its own output.
    const std::function<void()> outputs[] = {
        [] {
            // On Linux /dev/full opens like any file but fails each write with "no space left". If
            // it cannot be set up, the child leaves with 125, which the test cannot mistake for
            // the expected 1.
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
            // Standard error is untouched by both functions, so the message still arrives and can
            // be compared whole.
            EXPECT_EQ(r.err, "tolvane-pack: cannot write to standard output\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(PackTool, SummaryNamesTheOutputAndTheRoundTripIsIdentical) {
    // ReadFile returns a string while Scene takes Bytes, so the sample is copied over byte by
    // byte.
    const Bytes sample = [] {
        const std::string text = ReadFile(TOLVANE_SOURCE_DIR "/examples/sample.usedcar");
        return Bytes(text.begin(), text.end());
    }();
    for (const std::string format : {"text", "csv", "json"}) {
        const Scene scene(sample);
        // The extractor fills the edits folder that Scene has already made, and the packer then
        // reads that same folder. This tests the two programs against each other through their
        // files.
        const ChildResult x =
            RunChild(TOLVANE_EXTRACT, {"-q", "--format", format, "-o", "edits", scene.base},
                     scene.dir.Path());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        // The new name leaves the base in place to be compared with.
        const ChildResult r =
            RunPack({"--base", scene.base, "-o", "new.usedcar", "edits"}, scene.dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "0 entries changed in 0 sections, written to new.usedcar\n");
        EXPECT_EQ(ReadFile(scene.dir.File("new.usedcar")), ReadFile(scene.base)) << format;
    }
}

TEST(PackTool, DryRunPrintsEachChangeAndWritesNothing) {
    const Scene scene(TwoSections());
    // Section 0's low 24 bits go from 12.345 to 13.000.
    scene.Edit("00.txt", "05  13.000 0340 0012\r\n");
    // A text file has to give each entry of its section, so the first line repeats entry 0 as it
    // is and the second changes the high byte 7F to 12.
    scene.Edit("01.txt", "00   0.000 0002 0001\r\n12 16777.215 00FF BEEF\r\n");
    const auto before = scene.Snapshot();
    const ChildResult r = RunPack({"--base", scene.base, "--dry-run", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Changes come by section and entry, and the summary last. Entry 0 of section 1 was given but
    // not changed, so it is neither printed nor counted.
    EXPECT_EQ(r.out, "section 0 entry 0: value 05 12.345 -> 05 13.000\n"
                     "section 1 entry 1: value 7F 16777.215 -> 12 16777.215\n"
                     "2 entries changed in 2 sections, dry run, nothing written\n");
    // Scene's old output is part of the snapshot, so this also shows that a dry run leaves an
    // earlier result alone.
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
    // Offset 12 is the second place in the section table, 8 + 4 * 1, which closes section 0. An
    // end of 44 lies beyond the file.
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
            // Every case gets a new folder, so the files of one row cannot be read by the next.
            const Scene scene(c.base);
            std::vector<std::string> args = {"--base", "base.usedcar"};
            if (inPlace) {
                args.push_back("--in-place");
            } else {
                args.insert(args.end(), {"-o", "out.usedcar"});
            }
            for (const auto& [name, text] : c.edits) {
                // Edit writes the file and returns its full path. Making it relative to the folder
                // the tool runs in gives messages like edits/00.txt, which the table can spell
                // out.
                args.push_back(fs::relative(scene.Edit(name, text), scene.dir.Path()).string());
            }
            // Taken once the edit files exist, or they would show up as changes of the run.
            const auto before = scene.Snapshot();
            const ChildResult r = RunPack(args, scene.dir.Path());
            // Refused data gives 1, where a wrong command line gives 2.
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // The first line break must be the last character: a data refusal is one line, without
            // the usage text.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(r.out, "");
            // The snapshot compares names as well as contents, so a leftover temporary file fails
            // it just as a changed base or output does.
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
    // The rows reach one file by two routes: the same name, ./ in front, a folder that contains
    // it, a symbolic link and a hard link. The message spells the output as it was given, and a
    // file found in a folder with the folder's name in front.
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
        // The target is relative to the link's own folder, so it leads to edits/00.txt inside the
        // scene.
        fs::create_symlink("edits/00.txt", scene.dir.File("to-edit"));
        // A second name for the base's own data, which no comparison of paths would reveal. It
        // holds a database and not CSV, so the expected message also shows that the refusal comes
        // before its content is read as an edit.
        fs::create_hard_link(scene.base, scene.dir.File("00.csv"));
        std::vector<std::string> args = {"--base", "base.usedcar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Taken after the links are made. A symbolic link to a file is recorded with the content
        // of its target, so damage through the link would show as well.
        const auto before = scene.Snapshot();

        const ChildResult r = RunPack(args, scene.dir.Path());

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string(c.says) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(scene.Snapshot(), before);
    }
    // An edit read from standard input that is the output: "- < OUT".
    const Scene scene(ExampleDatabase());
    // A valid edit that changes nothing, so the refusal can come only from the file being input
    // and output at once.
    scene.Edit("x.csv", "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
                        "0,0,24,0012,0340,05003039,05,12.345,\r\n"
                        "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n");
    const auto before = scene.Snapshot();
    // The shell opens the file as standard input, so the tool is given no path for it and the
    // message says "standard input".
    const ChildResult r = RunChild(
        "/bin/sh",
        {"-c", std::string(TOLVANE_PACK) + " --base base.usedcar -o edits/x.csv - < edits/x.csv"},
        scene.dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "edits/x.csv would replace the edit file standard input\n");
    EXPECT_EQ(scene.Snapshot(), before);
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
    // The same edit in each form: high byte 7F to 01 in section 1 entry 1. The CSV row changes
    // value and high_byte together, the JSON rows high_byte alone.
    const std::vector<Case> cases = {
        {"csv", "0x7FFFFFFF,0x7F,", "0x01FFFFFF,0x01,"},
        {"json", "\"high_byte\":127", "\"high_byte\":1"},
        {"jsonl", "\"high_byte\":127", "\"high_byte\":1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Scene scene(TwoSections());
        // The argument after the script becomes $0, so the tool's path needs no quoting inside the
        // script. exec puts the tool in the shell's place, and the exit code is then the tool's
        // own.
        const ChildResult x = RunChild(
            "/bin/sh",
            {"-c", std::string("exec \"$0\" -q --format ") + c.format + " -o - base.usedcar > in",
             TOLVANE_EXTRACT},
            scene.dir.Path());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        const std::string text = ReadFile(scene.dir.File("in"));
        // Stops the case if the export no longer holds the text to be edited.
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
        // Byte 47 is the last byte of section 1 entry 1, the top of its value.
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
    // A dry run needs no output file and still reads the edits in full, so it meets the same
    // fault.
    const ChildResult bad = RunChild(
        "/bin/sh", {"-c", "exec \"$0\" --base base.usedcar --dry-run - < in", TOLVANE_PACK},
        scene.dir.Path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err,
              "standard input line 3: expected high_byte as two hexadecimal digits, found 'GG'\n");
}

TEST(PackTool, IgnoredColumnsAreOneWarningLineAndThePackGoesOn) {
    const Scene scene(ExampleDatabase());
    // An unnamed column in front moves the known ones one place to the right, so they have to be
    // found by their header and not by position. In the second entry high_byte is 01 while value
    // still has FF; the value column equals the base, so high_byte alone is the edit.
    scene.Edit("00.csv",
               ",section,index,offset,code_a,code_b,value,high_byte,decimal,name,notes\r\n"
               "0,0,0,24,0012,0340,05003039,05,12.345,,ok\r\n"
               "1,0,1,32,ABCD,0001,FF0005DC,01,1.500,,changed\r\n");
    const ChildResult r =
        RunPack({"--base", "base.usedcar", "-o", "new.usedcar", "edits"}, scene.dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Columns are counted from 1: the unnamed one is the first and notes comes after the nine of
    // the export and that one, as the eleventh. Both go into one line, however many entries the
    // file has.
    EXPECT_EQ(r.err, "tolvane-pack: warning: edits/00.csv line 1: ignoring columns 1 (no name) "
                     "and 11 \"notes\", which are not columns of the export\n");
    // The warning goes to standard error, so the summary on standard output reads as in a run
    // without one.
    EXPECT_EQ(r.out, "1 entry changed in 1 section, written to new.usedcar\n");
}
