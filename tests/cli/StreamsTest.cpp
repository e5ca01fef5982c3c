// tolvane-extract with pipes, several databases and a choice of sections, run
// as a child process.
#include "ChildProcess.h"
#include "Extraction.h"
#include "Fixtures.h"
#include "Options.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = ChildResult;

// A shell line in `cwd`, with "TOOL" standing for tolvane-extract: a real
// pipe, as a user's "cat db | ..." gives it.
Result Shell(const std::string& line, const fs::path& cwd) {
    // In the pipelines the tests run, the tool stands last, and a shell reports the status of a
    // pipeline's last command, so the exit code checked is the tool's and not that of cat or
    // printf.
    return RunChild("/bin/sh", {"-c", Replace(line, "TOOL", TOLVANE_EXTRACT)}, cwd);
}

// The files of a folder, name and contents.
std::vector<std::pair<std::string, std::string>> Contents(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    // Hands each name to ReadFile, so it is meant for a folder that holds files alone; Tree below
    // is the form for folders with subfolders.
    for (const std::string& name : ListDir(dir)) {
        files.emplace_back(name, ReadFile((dir / name).string()));
    }
    return files;
}

// The first line names the entry with codes 0012 0340 of ExampleDatabase. Its other entry, 0001
// ABCD, has no line here, so a run with this list shows both forms, an entry with its name and one
// with its codes.
const std::string Body = "0012 0340 Example name\r\n0000 0002 Second\r\n";

TEST(StandardInput, ADatabaseFromAPipeGivesTheFilesOfThePathForm) {
    for (const char* format : {"text", "csv", "json", "jsonl"}) {
        SCOPED_TRACE(format);
        TempDir cwd;
        WriteFile(cwd.File("db.ucar"), TwoSections());
        WriteFile(cwd.File("body.txt"), Body);
        fs::create_directory(cwd.Path() / "piped");
        fs::create_directory(cwd.Path() / "named");
        // Starts with a space because it is joined straight onto "TOOL" below. The list is given
        // by a relative path, which holds since the shell runs in the temporary folder.
        const std::string options = std::string(" --format ") + format + " -b body.txt";

        // The lone "-" in the place of the database path makes the tool read it from the pipe; the
        // second run differs only in that and in its output folder.
        const Result piped = Shell("cat db.ucar | TOOL" + options + " -o piped -", cwd.Path());
        const Result named = Shell("TOOL" + options + " -o named db.ucar", cwd.Path());

        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(piped.err, "");
        // The summary names the output folder, the one part in which the two runs may differ, so
        // it is evened out before the comparison.
        EXPECT_EQ(Replace(piped.out, "piped/", "named/"), named.out);
        // Two empty folders would compare equal, so the next check proves something only once
        // files are known to be there.
        EXPECT_FALSE(Contents(cwd.Path() / "named").empty());
        EXPECT_EQ(Contents(cwd.Path() / "piped"), Contents(cwd.Path() / "named"));
    }
}

TEST(StandardInput, TheBodyListFromAPipeNamesTheEntries) {
    TempDir cwd;
    WriteFile(cwd.File("db.ucar"), ExampleDatabase());
    WriteFile(cwd.File("body.txt"), Body);

    const Result r = Shell("cat body.txt | TOOL -q -b - db.ucar", cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The 05 is the value's high byte and 12.345 its low 24 bits, 12345, divided by 1000. The
    // second entry has no line in the list and ends in its two codes instead of a name.
    EXPECT_EQ(ReadFile(cwd.File("00.txt")), "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n");
}

// The list is read once for the whole batch: a pipe cannot be read again, so
// a list loaded per database named the entries of the first one only.
TEST(StandardInput, TheBodyListFromAPipeNamesTheEntriesOfEveryDatabase) {
    TempDir cwd;
    WriteFile(cwd.File("a.ucar"), ExampleDatabase());
    WriteFile(cwd.File("b.ucar"), ExampleDatabase());
    WriteFile(cwd.File("body.txt"), Body);
    fs::create_directory(cwd.Path() / "out");

    const Result r = Shell("cat body.txt | TOOL -q -b - -o out a.ucar b.ucar", cwd.Path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The subfolders come from the file names, a.ucar giving out/a/. The second path is the
    // telling one: a pipe drained for the first database would leave codes where the name belongs.
    for (const char* name : {"out/a/00.txt", "out/b/00.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(cwd.File(name)), "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n");
    }
}

// The messages of a file, with "standard input" for the path.
TEST(StandardInput, WhatIsNotADatabaseIsRefusedByName) {
    TempDir cwd;
    // /dev/null opens well and gives no bytes, so the complaint is about the type of the input and
    // not about opening it.
    const Result empty = Shell("TOOL - < /dev/null", cwd.Path());
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "standard input - Unknown File Type\n");
    // The doubled backslashes leave \0 for the shell's printf, which turns each into a zero byte.
    // The input is thus 8 bytes, the mark and four zeros, and ends just where the table entry at
    // offset 8 would begin.
    const Result damaged = Shell("printf 'UCAR\\0\\0\\0\\0' | TOOL -", cwd.Path());
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.err,
              "Damaged database - section 0 lies outside the file (table entry at offset 8)\n");
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{});
}

// Standard input that reads a file the run would replace ("< d/00.txt") is
// refused as that file named on the line is.
TEST(StandardInput, AFileTheRunWouldReplaceIsRefused) {
    TempDir cwd;
    fs::create_directory(cwd.Path() / "d");
    // A database that could be extracted, so that the first run below can fail only because its
    // output 00.txt is its own input.
    WriteFile(cwd.File("d/00.txt"), ExampleDatabase());
    WriteFile(cwd.File("d/01.txt"), Body);
    // Two sections are needed here: the second run clashes on 01.txt, which a database of one
    // section would not write.
    WriteFile(cwd.File("db"), TwoSections());
    const auto before = Contents(cwd.Path() / "d");

    // With "<" the tool gets an open file and no path, so the clash has to be found from the open
    // input itself, not by comparing names on the command line.
    const Result database = Shell("TOOL -o d - < d/00.txt", cwd.Path());
    EXPECT_EQ(database.exitCode, 1);
    EXPECT_EQ(database.err, "d/00.txt would replace the database standard input\n");
    const Result body = Shell("TOOL -o d -b - db < d/01.txt", cwd.Path());
    EXPECT_EQ(body.exitCode, 1);
    EXPECT_EQ(body.err, "d/01.txt would replace the body list standard input\n");
    // The second run clashes on 01.txt alone, yet 00.txt must be unchanged too: the check covers
    // all outputs before the first is written.
    EXPECT_EQ(Contents(cwd.Path() / "d"), before);
}

// Standard output carries the export alone; the summary goes to standard
// error, and no file is made.
TEST(StandardOutput, HoldsTheExportAndNothingElse) {
    struct Case {
        const char* format;
        const char* out;
        const char* err;
    };
    // Entry 1 of section 0 starts at offset 30 and takes 8 bytes, so it runs past offset 32, where
    // section 1 starts. Its code_b 0x0002 is therefore section 1's own first two bytes, and its
    // value 0x00080007 is made of the codes 7 and 8 of section 1's entry. The decimal is the low
    // 24 bits over 1000: 0x03000004 has high byte 3 and low part 4, hence 0.004.
    const Case cases[] = {
        {"csv",
         "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
         "0,0,22,0x0001,0x0002,0x03000004,0x03,0.004,\r\n"
         "0,1,30,0x0005,0x0002,0x00080007,0x00,524.295,\r\n"
         "1,0,34,0x0007,0x0008,0x00000009,0x00,0.009,\r\n",
         "3 entries written to standard output\n"},
        {"jsonl",
         "{\"section\":0,\"index\":0,\"offset\":22,\"code_a\":1,\"code_b\":2,\"value\":50331652,"
         "\"high_byte\":3,\"low_24\":4,\"decimal\":\"0.004\",\"name\":null}\n"
         "{\"section\":0,\"index\":1,\"offset\":30,\"code_a\":5,\"code_b\":2,\"value\":524295,"
         "\"high_byte\":0,\"low_24\":524295,\"decimal\":\"524.295\",\"name\":null}\n"
         "{\"section\":1,\"index\":0,\"offset\":34,\"code_a\":7,\"code_b\":8,\"value\":9,"
         "\"high_byte\":0,\"low_24\":9,\"decimal\":\"0.009\",\"name\":null}\n",
         "3 entries written to standard output\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir cwd;
        WriteFile(cwd.File("db"), Borrowing());
        const Result r = RunTool({"--format", c.format, "-o", "-", "db"}, cwd.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db"});
        // With -q the summary goes, but the export must stay byte for byte, since on standard
        // output it is the result and not a message.
        const Result quiet = RunTool({"-q", "--format", c.format, "-o", "-", "db"}, cwd.Path());
        EXPECT_EQ(quiet.out, c.out);
        EXPECT_EQ(quiet.err, "");
    }
}

TEST(StandardOutput, JsonIsTheDocumentOfTheFile) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    const Result file = RunTool({"-q", "--format", "json", "db"}, cwd.Path());
    // An ASSERT, because the comparison at the end reads the sections.json that this run leaves
    // behind.
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const Result r = RunTool({"-q", "--format", "json", "-o", "-", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(cwd.File("sections.json")));
}

TEST(StandardOutput, AFullOneIsAFailure) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    // /dev/full is a Linux device that opens like any file and fails each write for lack of space.
    // An export this short may sit in a buffer until the end, so the failure may show only at the
    // last flush, which must be checked as well.
    const Result r = Shell("TOOL --format csv -o - db > /dev/full", cwd.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tolvane-extract: cannot write to standard output\n"
                     "  reason: No space left on device\n");
}

// ---------------------------------------------------------------------------
// Several databases

TEST(ManyDatabases, EachGoesToItsFolderAndADamagedOneStopsOnlyItself) {
    TempDir cwd;
    WriteFile(cwd.File("cars.ucar"), ExampleDatabase());
    WriteFile(cwd.File("broken.ucar"), Truncated(ExampleDatabase(), 12));
    // Another extension than the rest, to show that whatever follows the last dot is dropped:
    // trucks.db goes into trucks/.
    WriteFile(cwd.File("trucks.db"), TwoSections());
    fs::create_directory(cwd.Path() / "out");

    const Result r = RunTool({"-o", "out", "cars.ucar", "broken.ucar", "trucks.db"}, cwd.Path());

    // One failure makes the whole run exit with 1, though the databases before and after it were
    // written.
    EXPECT_EQ(r.exitCode, 1);
    // The summaries follow the order of the command line, and the broken database leaves no line
    // among them; its message goes to standard error with its name in front. The 3 lines of trucks
    // are one entry of section 0 and two of section 1.
    EXPECT_EQ(r.out, "1 file, 2 lines written to out/cars/\n"
                     "2 files, 3 lines written to out/trucks/\n"
                     "2 of 3 databases done, 1 failed\n");
    EXPECT_EQ(r.err, "broken.ucar: Damaged database - section 0 lies outside the file (table "
                     "entry at offset 12)\n");
    // The damaged database makes no folder.
    EXPECT_EQ(ListDir(cwd.Path() / "out"), (std::vector<std::string>{"cars", "trucks"}));
    EXPECT_EQ(ListDir(cwd.Path() / "out" / "cars"), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ListDir(cwd.Path() / "out" / "trucks"),
              (std::vector<std::string>{"00.txt", "01.txt"}));
    // 16777.215 is the largest number 24 bits hold, 0xFFFFFF. It is wider than the seven places
    // the column is padded to, so it pushes the codes to the right and is not cut.
    EXPECT_EQ(ReadFile(cwd.File("out/trucks/01.txt")),
              "00   0.000 0002 0001\r\n7F 16777.215 00FF BEEF\r\n");
}

// Every file of the folder tree under `dir`, by path, with its bytes; a
// folder as "(folder)".
std::vector<std::pair<std::string, std::string>> Tree(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        // Paths are made relative so that they read the same wherever the temporary folder lies.
        // Folders are listed too, so that a run which creates an empty one and then fails still
        // shows as a change.
        files.emplace_back(item.path().lexically_relative(dir).string(),
                           item.is_directory() ? "(folder)" : ReadFile(item.path().string()));
    }
    // A directory iterator gives its items in no set order, so two walks of the same tree are
    // comparable only after sorting.
    std::sort(files.begin(), files.end());
    return files;
}

// A database's subfolder is its file name less the last extension, so a name
// of dots alone would put its files into the output folder's parent ("..")
// or loose into the output folder ("."). Refused before any database is
// read, so that nothing at all is written, inside the output folder or out.
TEST(ManyDatabases, AStemThatIsNoSubfolderIsAUsageErrorAndNothingIsWritten) {
    struct Case {
        const char* database;
        const char* stem;
    };
    // The name is cut at its last dot: "...usedcar" leaves "..", and "in/..", whose file name is
    // "..", leaves ".". std::filesystem's stem() would give ".." for that last one, so it cannot
    // stand in for the cut. "..." would be a lawful folder name but is refused with the others.
    const Case refused[] = {
        {"...usedcar", ".."}, {"..usedcar", "."},    {"....usedcar", "..."},
        {"...", ".."},        {"in/..usedcar", "."}, {"in/..", "."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.database);
        TempDir cwd;
        WriteFile(cwd.File("cars.ucar"), ExampleDatabase());
        // The output folder lies one level down, so that files put into its parent would land in
        // out/, still inside the tree that is compared.
        fs::create_directories(cwd.Path() / "out" / "inner");
        fs::create_directory(cwd.Path() / "in");
        // "in/.." is the temporary folder itself and already exists, so no file can be written
        // there; the other names get a real database, which leaves the name as the only ground for
        // refusal.
        if (!fs::exists(cwd.Path() / c.database)) {
            WriteFile(cwd.File(c.database), TwoSections());
        }
        const auto before = Tree(cwd.Path());

        const Result r = RunTool({"-o", "out/inner", "cars.ucar", c.database}, cwd.Path());

        // 2 stands for a wrong command line, against 1 for a run that failed. The sound cars.ucar
        // stands first on the line and still yields no output.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // Only the first line is compared, so text after it may change freely. Without any
        // newline, find gives npos, adding 1 wraps to 0, and the empty string fails the
        // comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  std::string("tolvane-extract: DATABASE ") + c.database + " would go into " +
                      c.stem + ", not a subfolder of its own\n");
        EXPECT_EQ(Tree(cwd.Path()), before);
    }

    // A name that starts with its only dot is a name with no extension: its
    // folder is that name, inside the output folder.
    TempDir cwd;
    WriteFile(cwd.File(".usedcar"), ExampleDatabase());
    // The last dot is the second one, so the stem is "a.", an ordinary folder name although it
    // ends in a dot.
    WriteFile(cwd.File("a..usedcar"), TwoSections());
    fs::create_directory(cwd.Path() / "out");
    const Result r = RunTool({"-q", "-o", "out", ".usedcar", "a..usedcar"}, cwd.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListDir(cwd.Path() / "out"), (std::vector<std::string>{".usedcar", "a."}));
    EXPECT_EQ(ListDir(cwd.Path() / "out" / ".usedcar"), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ListDir(cwd.Path() / "out" / "a."), (std::vector<std::string>{"00.txt", "01.txt"}));
}

// The body list inside one database's subfolder, under a name that
// database's run would replace: that run is refused, the others go on.
TEST(ManyDatabases, AnInputThatOneRunWouldReplaceFailsOnlyThatRun) {
    TempDir cwd;
    WriteFile(cwd.File("a.ucar"), ExampleDatabase());
    WriteFile(cwd.File("b.ucar"), ExampleDatabase());
    fs::create_directories(cwd.Path() / "d" / "a");
    WriteFile(cwd.File("d/a/00.txt"), Body);

    // Under -o d, a.ucar would write d/a/00.txt, which is the body list, while b.ucar writes
    // d/b/00.txt and clashes with nothing.
    const Result r = RunTool({"-o", "d", "-b", "d/a/00.txt", "a.ucar", "b.ucar"}, cwd.Path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "a.ucar: d/a/00.txt would replace the body list d/a/00.txt\n");
    EXPECT_EQ(r.out, "1 file, 2 lines written to d/b/\n1 of 2 databases done, 1 failed\n");
    // decltype does not evaluate its operand, so Contents({}) reads no folder; it only spares
    // writing out the vector of pairs.
    EXPECT_EQ(Contents(cwd.Path() / "d" / "a"), (decltype(Contents({})){{"00.txt", Body}}));
    EXPECT_EQ(ListDir(cwd.Path() / "d" / "b"), std::vector<std::string>{"00.txt"});
}

// Another database of the line is an input too, whether its run comes
// before the run that would replace it or after: `d/a/00.txt` is a database
// whose own files go into d/00/, and a.ucar's run would write over it.
TEST(ManyDatabases, ADatabaseThatAnotherRunWouldReplaceFailsThatRun) {
    const Bytes two = TwoSections();
    // Both orders must give the same result. With d/a/00.txt first, its run is already over when
    // a.ucar's turn comes, and it must still count as an input that may not be replaced.
    const std::vector<std::string> orders[] = {{"d/a/00.txt", "a.ucar"}, {"a.ucar", "d/a/00.txt"}};
    for (const auto& databases : orders) {
        SCOPED_TRACE(databases.front());
        TempDir cwd;
        WriteFile(cwd.File("a.ucar"), ExampleDatabase());
        fs::create_directories(cwd.Path() / "d" / "a");
        WriteFile(cwd.File("d/a/00.txt"), two);
        std::vector<std::string> args = {"-o", "d"};
        args.insert(args.end(), databases.begin(), databases.end());

        const Result r = RunTool(args, cwd.Path());

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "a.ucar: d/a/00.txt would replace the database d/a/00.txt\n");
        // The text is the same for both orders, since only the run that succeeds prints a summary.
        // The stem of 00.txt is 00, hence d/00/.
        EXPECT_EQ(r.out, "2 files, 3 lines written to d/00/\n1 of 2 databases done, 1 failed\n");
        EXPECT_EQ(ReadFile(cwd.File("d/a/00.txt")), std::string(two.begin(), two.end()));
        EXPECT_EQ(ListDir(cwd.Path() / "d"), (std::vector<std::string>{"00", "a"}));
        EXPECT_EQ(ListDir(cwd.Path() / "d" / "a"), std::vector<std::string>{"00.txt"});
    }
}

TEST(ManyDatabases, QuietPrintsOnlyFailuresAndTheCountOnStandardError) {
    TempDir cwd;
    WriteFile(cwd.File("a.ucar"), ExampleDatabase());
    WriteFile(cwd.File("b.ucar"), ExampleDatabase());

    // Without -o, several databases still get a subfolder each, now in the current folder;
    // otherwise both would write the same 00.csv.
    const Result good = RunTool({"-q", "--format", "csv", "a.ucar", "b.ucar"}, cwd.Path());
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(ListDir(cwd.Path() / "a"), std::vector<std::string>{"00.csv"});
    EXPECT_EQ(ListDir(cwd.Path() / "b"), std::vector<std::string>{"00.csv"});

    const Result missing = RunTool({"-q", "a.ucar", "c.ucar"}, cwd.Path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    // With -q the count appears only when something failed, and then on standard error. This
    // message already starts with the file's name, so it does not get the "c.ucar: " prefix that a
    // damaged database's message has.
    EXPECT_EQ(missing.err, "c.ucar - File Open Error\n"
                           "  reason: No such file or directory\n"
                           "1 of 2 databases done, 1 failed\n");
    EXPECT_FALSE(fs::exists(cwd.Path() / "c"));
}

TEST(ManyDatabases, InfoPrintsEachTableUnderItsName) {
    TempDir cwd;
    WriteFile(cwd.File("a.ucar"), ExampleDatabase());
    WriteFile(cwd.File("b.ucar"), ExampleDatabase());
    const Result r = RunTool({"--info", "-o", "out", "a.ucar", "b.ucar"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The columns can be checked by hand: 24 bytes less the 8 before the entries leave 16, two
    // entries of 8 bytes, and start 16 plus length 24 is the size, 40. The file column shows where
    // a run with the same -o would write.
    EXPECT_EQ(r.out, "a.ucar:\n"
                     "section  start  length  E  entries  file\n"
                     "      0     16      24  8        2  out/a/00.txt\n"
                     "1 section, 2 entries, 40 bytes\n"
                     "\n"
                     "b.ucar:\n"
                     "section  start  length  E  entries  file\n"
                     "      0     16      24  8        2  out/b/00.txt\n"
                     "1 section, 2 entries, 40 bytes\n"
                     "2 of 2 databases done, 0 failed\n");
    // --info only reads: the folder given with -o is named in the table but not created.
    EXPECT_EQ(ListDir(cwd.Path()), (std::vector<std::string>{"a.ucar", "b.ucar"}));
}

// One JSON document per database and nothing else on standard output, so
// that jq reads the stream; the count goes to standard error.
TEST(ManyDatabases, InfoJsonIsOneDocumentEach) {
    TempDir cwd;
    WriteFile(cwd.File("a.ucar"), ExampleDatabase());
    WriteFile(cwd.File("b.ucar"), ExampleDatabase());
    const Result r = RunTool({"--info", "--json", "a.ucar", "b.ucar"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Both databases hold the same bytes, so the second document is this one with only the file
    // path changed. Any stray line between the two would break the comparison below.
    const std::string document =
        "{\"size\":40,\"section_count\":1,\"entry_count\":2,\"sections\":[\n"
        "{\"index\":0,\"start\":16,\"length\":24,\"entry_area_offset\":8,\"entry_count\":2,"
        "\"file\":\"a/00.txt\"}\n]}\n";
    EXPECT_EQ(r.out, document + Replace(document, "\"a/00.txt\"", "\"b/00.txt\""));
    EXPECT_EQ(r.err, "2 of 2 databases done, 0 failed\n");
}

// ---------------------------------------------------------------------------
// --sections

TEST(Sections, OnlyTheChosenOnesAreWrittenInEveryFormat) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        const char* out;
    };
    // The text form counts lines and the others entries. Text and csv name a file by its section,
    // while json and jsonl put all chosen sections into one file of fixed name.
    const Case cases[] = {
        {{}, {"01.txt"}, "1 file, 2 lines written to the current folder\n"},
        {{"--format", "csv"}, {"01.csv"}, "1 file, 2 entries written to the current folder\n"},
        {{"--format", "json"},
         {"sections.json"},
         "1 file, 2 entries written to the current folder\n"},
        {{"--format", "jsonl"},
         {"sections.jsonl"},
         "1 file, 2 entries written to the current folder\n"},
    };
    for (const Case& c : cases) {
        TempDir cwd;
        WriteFile(cwd.File("db"), TwoSections());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--sections", "1", "db"});
        SCOPED_TRACE(c.files.front());

        const Result r = RunTool(args, cwd.Path());

        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::vector<std::string> expected = c.files;
        expected.push_back("db");
        // "db" sorts after "01.txt" but before "sections.json", so no fixed place for it would fit
        // all the cases.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListDir(cwd.Path()), expected);
        const std::string written = ReadFile(cwd.File(c.files.front()));
        if (c.files.front() == "01.txt") {
            EXPECT_EQ(written, "00   0.000 0002 0001\r\n7F 16777.215 00FF BEEF\r\n");
        } else if (c.files.front() == "sections.json") {
            // The pattern runs on into "start" so that it matches a section's own object and not
            // just any index 0 in the document.
            EXPECT_EQ(written.find("{\"index\":0,\"start\""), std::string::npos) << written;
            EXPECT_NE(written.find("\n{\"index\":1,\"start\""), std::string::npos) << written;
        } else if (c.files.front() == "sections.jsonl") {
            EXPECT_EQ(written.find("\"section\":0"), std::string::npos) << written;
            EXPECT_NE(written.find("{\"section\":1,\"index\":1,"), std::string::npos) << written;
        } else {
            // A line that begins with 1,1 is the second entry of section 1: the chosen section
            // keeps its number from the database and is not counted anew from 0.
            EXPECT_NE(written.find("\r\n1,1,"), std::string::npos) << written;
        }
    }
}

TEST(Sections, InfoListsOnlyTheChosenOnesAndCountsThem) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    const Result text = RunTool({"--info", "--sections", "1", "db"}, cwd.Path());
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The section and entry counts cover the choice, but 42 bytes is the size of the whole
    // database: section 1 starts at 32 and is 10 long, 2 bytes and then one entry of 8.
    EXPECT_EQ(text.out, "section  start  length  E  entries  file\n"
                        "      1     32      10  2        1  01.txt\n"
                        "1 section, 1 entry, 42 bytes\n");
    const Result json = RunTool({"--info", "--json", "--sections", "1", "db"}, cwd.Path());
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "{\"size\":42,\"section_count\":1,\"entry_count\":1,\"sections\":[\n"
                        "{\"index\":1,\"start\":32,\"length\":10,\"entry_area_offset\":2,"
                        "\"entry_count\":1,\"file\":\"01.txt\"}\n"
                        "]}\n");
}

TEST(Sections, ListsBecomeAscendingRangesThatNeitherOverlapNorTouch) {
    struct Case {
        const char* list;
        std::vector<SectionRange> ranges;
    };
    // "1-3,4,6" joins 3 and 4 because they are neighbours, while 6 stays apart as 5 is not in the
    // list. Leading zeros do not mean octal. The last two cases reach 2147483647, where a test for
    // neighbours that adds one would overflow 32 signed bits.
    const Case cases[] = {
        {"0", {{0, 0}}},
        {"0,3-5", {{0, 0}, {3, 5}}},
        {"3-5,0", {{0, 0}, {3, 5}}},
        {"1-3,4,6", {{1, 4}, {6, 6}}},
        {"2,2,1-2", {{1, 2}}},
        {"5-9,0-6", {{0, 9}}},
        {"007", {{7, 7}}},
        {"0-2147483647,5", {{0, 2147483647}}},
        {"2147483647,2147483646", {{2147483646, 2147483647}}},
    };
    for (const Case& c : cases) {
        // The old content shows that a successful parse replaces the ranges and does not add to
        // them.
        std::vector<SectionRange> ranges{{99, 99}};
        EXPECT_TRUE(ParseSectionList(c.list, ranges)) << c.list;
        EXPECT_EQ(ranges, c.ranges) << c.list;
        // Compares SectionChosen with a plain scan of the expected ranges. Counting to 11 covers
        // the gaps between the small ranges and the indexes just past the highest of them, 9.
        for (std::int32_t k = 0; k < 12; ++k) {
            bool inside = false;
            for (const SectionRange& r : c.ranges) {
                inside = inside || (k >= r.First && k <= r.Last);
            }
            EXPECT_EQ(SectionChosen(ranges, k), inside) << c.list << " " << k;
        }
    }
    // Signs, spaces, empty items, reversed ranges and hex are all refused, as is 2147483648, one
    // more than the largest index accepted.
    for (const char* bad :
         {"", ",", "1,", ",1", "a", "1-", "-1", "3-2", "1 ", "+1", "1-2-3", "2147483648", "0x1"}) {
        std::vector<SectionRange> ranges{{99, 99}};
        EXPECT_FALSE(ParseSectionList(bad, ranges)) << bad;
        // A refused list leaves the caller's ranges as they were, with nothing of the items read
        // before the bad one.
        EXPECT_EQ(ranges, (std::vector<SectionRange>{{99, 99}})) << bad;
    }
    // No ranges at all means that every section is chosen. A user cannot ask for that with an
    // empty list, since the parser refuses "".
    EXPECT_TRUE(SectionChosen({}, 12345));
}

// An index the database does not have is named before anything is written:
// the old 00.txt stays as it was.
TEST(Sections, AMissingOneIsNamedAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Only what lies outside is named, in ascending order and after merging: "9,1,7" reports 7 and
    // 9 as section 1 exists, and in "0,5,3-2147483647" the 5 vanishes into the range. A single
    // index takes "section", a range or several take "sections".
    const Case cases[] = {
        {{"--sections", "0,2"}, "db - no section 2 (it has sections 0 to 1)\n"},
        {{"--sections", "2-4", "--format", "csv"},
         "db - no sections 2-4 (it has sections 0 to 1)\n"},
        {{"--sections", "0,5,3-2147483647"},
         "db - no sections 3-2147483647 (it has sections 0 to 1)\n"},
        {{"--sections", "9,1,7"}, "db - no sections 7, 9 (it has sections 0 to 1)\n"},
        {{"--sections", "9", "--format", "json"}, "db - no section 9 (it has sections 0 to 1)\n"},
        {{"--sections", "9", "--info"}, "db - no section 9 (it has sections 0 to 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir cwd;
        WriteFile(cwd.File("db"), TwoSections());
        // For "0,2" section 0 exists and would go into this very file, so its old content proves
        // that the whole choice is checked before the first write.
        WriteFile(cwd.File("00.txt"), std::string("old\r\n"));
        std::vector<std::string> args = c.args;
        args.push_back("db");

        const Result r = RunTool(args, cwd.Path());

        // Not 2 as for a wrong command line: the list itself is well formed, and only the opened
        // database can tell that it lacks a section.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(ListDir(cwd.Path()), (std::vector<std::string>{"00.txt", "db"}));
        EXPECT_EQ(ReadFile(cwd.File("00.txt")), "old\r\n");
    }
    TempDir cwd;
    WriteFile(cwd.File("db"), ExampleDatabase());
    const Result piped = Shell("cat db | TOOL --sections 1 -", cwd.Path());
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, "standard input - no section 1 (it has section 0)\n");
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db"});
}

// A range that reaches into the database is cut at its last section, in
// every output: "1-2147483647" is all but the first.
TEST(Sections, ARangePastTheLastSectionIsCutThere) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files; // the folder afterwards
        std::string out;                // a part of it
    };
    // A range counts as present if it starts inside the database: of two sections, "1-4" leaves
    // section 1, whereas "2-4" in the test above starts past the end and is an error. "0,1-9"
    // merges to 0-9 and is cut to both sections, with their 3 entries.
    const Case cases[] = {
        {{"--sections", "1-2147483647"},
         {"01.txt", "db"},
         "1 file, 2 lines written to the current folder\n"},
        {{"--sections", "1-4", "--format", "csv"}, {"01.csv", "db"}, "1 file, 2 entries written"},
        {{"--sections", "0,1-9", "--info"}, {"db"}, "\n2 sections, 3 entries, 48 bytes\n"},
    };
    for (const Case& c : cases) {
        // Relies on each case giving "--sections" first and its list second.
        SCOPED_TRACE(c.args[1]);
        TempDir cwd;
        WriteFile(cwd.File("db"), TwoSections());
        std::vector<std::string> args = c.args;
        args.push_back("db");

        const Result r = RunTool(args, cwd.Path());

        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(ListDir(cwd.Path()), c.files);
    }
}

} // namespace
