// --info, --format csv and --format json of tolvane-extract, run as a child
// process on small databases built here; and the field formatting they share.
#include "ChildProcess.h"
#include "Fields.h"
#include "Fixtures.h"
#include "OutputNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Result = ChildResult;

// ---------------------------------------------------------------------------
// --info

TEST(Info, PrintsTheExampleTableInAlignedColumnsAndWritesNothing) {
    TempDir cwd;
    WriteFile(cwd.File("db"), ExampleDatabase());
    const Result r = RunTool({"--info", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With the table at offsets 8 and 12, T[0] = 16 is where section 0 starts, and T[1] = 40, the
    // file size, closes it: length 40 - 16 = 24. E = 8 puts the first entry at 24, and the 16
    // bytes left hold two entries of 8 bytes.
    EXPECT_EQ(r.out, "section  start  length  E  entries  file\n"
                     "      0     16      24  8        2  00.txt\n"
                     "1 section, 2 entries, 40 bytes\n");
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db"});
}

TEST(Info, ColumnsWidenForLongValuesAndNegativeLengths) {
    // 101 sections from offset 100000 on, one entry each, so the last is
    // "100.txt"; section 100 starts over section 0, which gives section 99 a
    // negative length, and runs to the end of the file.
    constexpr int Count = 101;
    constexpr std::int32_t First = 100000;
    // The first 100 sections take 10 bytes each, two for E and eight for one entry. The 2 extra
    // bytes make the last section, which spans them all, come out even: 1002 - 2 = 1000 bytes, or
    // exactly 125 entries.
    constexpr std::int32_t Size = First + 10 * (Count - 1) + 2;
    Bytes db = Header();
    for (int k = 0; k < Count - 1; ++k) {
        PutI32(db, First + 10 * k);
    }
    // Going back to the first offset sets two things at once: the start of section 100, and the
    // end of section 99, whose length becomes 100000 - 100990 = -990.
    PutI32(db, First);
    PutI32(db, Size); // ends the table
    // The table ends at 8 + 102 * 4 = 416, far short of the first section. Zeros fill the gap so
    // that what is appended next lands on the offsets the table names; the order of these steps
    // has to stay.
    db.resize(First, 0);
    for (int k = 0; k < Count - 1; ++k) {
        PutU16(db, 2);
        PutEntry(db, static_cast<std::uint16_t>(k), 0, 0);
    }
    db.resize(Size, 0);
    TempDir cwd;
    WriteFile(cwd.File("db"), db);
    const Result r = RunTool({"--info", "db"}, cwd.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> lines;
    // Only text that ends in a newline becomes a line, so a summary printed without its newline
    // would make the count below come out one short.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(r.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), Count + 2u);
    EXPECT_EQ(lines[0], "section   start  length  E  entries  file");
    EXPECT_EQ(lines[1], "      0  100000      10  2        1  00.txt");
    // A section of negative length still counts one entry, and its minus sign takes part in the
    // alignment.
    EXPECT_EQ(lines[Count - 1], "     99  100990    -990  2        1  99.txt");
    EXPECT_EQ(lines[Count], "    100  100000    1002  2      125  100.txt");
    // The total adds up what the sections list, not distinct bytes: 100 sections of one entry and
    // one of 125 make 225, although section 100 reads the same bytes as the others.
    EXPECT_EQ(lines[Count + 1], "101 sections, 225 entries, 101002 bytes");
}

TEST(Info, JsonIsOneDocumentWithTheSameTable) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    const Result r = RunTool({"--info", "--json", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Section 0 has 12 - 2 = 10 bytes for entries, which is one entry and a quarter. The part
    // counts as a whole entry, hence two: the second starts at 30 and runs to 38, past the
    // section's end at 32.
    EXPECT_EQ(r.out, "{\"size\":42,\"section_count\":2,\"entry_count\":3,\"sections\":[\n"
                     "{\"index\":0,\"start\":20,\"length\":12,\"entry_area_offset\":2,"
                     "\"entry_count\":2,\"file\":\"00.txt\"},\n"
                     "{\"index\":1,\"start\":32,\"length\":10,\"entry_area_offset\":2,"
                     "\"entry_count\":1,\"file\":\"01.txt\"}\n"
                     "]}\n");
    EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db"});
}

struct FileColumnCase {
    std::vector<std::string> args;
    const char* file; // of section 0
};

TEST(Info, FileColumnNamesWhatTheSameExtractionWouldWrite) {
    const std::vector<FileColumnCase> cases = {
        {{}, "00.txt"},
        {{"--format", "text", "-o", "out"}, "out/00.txt"},
        {{"--format", "csv"}, "00.csv"},
        {{"--output-dir", "a/b/", "--format", "csv"}, "a/b/00.csv"},
        {{"--format", "json", "-o", "out"}, "out/sections.json"},
    };
    for (const auto& c : cases) {
        TempDir cwd;
        WriteFile(cwd.File("db"), ExampleDatabase());
        std::vector<std::string> args = c.args;
        // The case's own options go between --info and the database, so one list of options
        // describes both the preview and the extraction it stands for.
        args.insert(args.begin(), "--info");
        args.push_back("db");
        const Result r = RunTool(args, cwd.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The text searched for begins with the entry count, 2, and the column gap, and ends with
        // the newline. It thus pins the whole file column: an unexpected folder before "00.txt"
        // would not match.
        EXPECT_NE(r.out.find("  2  " + std::string(c.file) + "\n"), std::string::npos)
            << c.file << "\n"
            << r.out;
        // A preview makes no folder either.
        EXPECT_EQ(ListDir(cwd.Path()), std::vector<std::string>{"db"}) << c.file;
    }
}

TEST(Info, AFailingStandardOutputIsAFailure) {
    TempDir cwd;
    WriteFile(cwd.File("db"), ExampleDatabase());
    const Result r = RunTool({"--info", "db"}, cwd.Path(), [] {
        // Every write to /dev/full fails with ENOSPC, which is the reason expected below. Status
        // 125 differs from the expected 1, so a redirection that could not be set up is not
        // mistaken for the tool's own failure.
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
            _exit(125);
        }
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tolvane-extract: cannot write to standard output\n"
                     "  reason: No space left on device\n");
}

// ---------------------------------------------------------------------------
// Refused databases: the same message, exit 1 and nothing written, whatever
// is asked for.

struct RefusedCase {
    const char* name;
    Bytes database;      // empty: no file at all
    const char* message; // "@" stands for the database's path
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failure would print the parameter's raw bytes in place of the case's name.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<RefusedCase> RefusedCases() {
    // Each damaged case changes as little as it can in a well-formed database, so that the named
    // offset is the first thing wrong. Numbers are little-endian, which is why changing the lowest
    // byte is enough for small values.
    Bytes endPastFile = ExampleDatabase();
    endPastFile[12] = 48; // T[1] = 48: entries at 24, 32, 40, and 40 is outside
    Bytes entryAreaPastFile = ExampleDatabase();
    // Section 0 starts at 16, so its entries would start at 16 + 32 = 48 in a file of 40 bytes. E
    // is also larger than the section's length of 24, yet the first entry is still looked for and
    // reported.
    entryAreaPastFile[16] = 0x20; // E = 32: the entry at 48 is outside
    Bytes secondSectionNegative = Borrowing();
    // The four bytes F0 FF FF FF read as -16. Section 0 then has a negative length, but its one
    // entry at 22 to 30 is inside the file, so the first section to be refused is section 1.
    secondSectionNegative[12] = 0xF0; // T[1] = -16 is below the size: a section
    secondSectionNegative[13] = 0xFF;
    secondSectionNegative[14] = 0xFF;
    secondSectionNegative[15] = 0xFF;
    return {
        {"EntryPastTheEnd", endPastFile,
         "Damaged database - section 0 lies outside the file (entry at offset 40)"},
        {"EntryAreaPastTheEnd", entryAreaPastFile,
         "Damaged database - section 0 lies outside the file (entry at offset 48)"},
        {"NoTable", Header(),
         "Damaged database - section 0 lies outside the file (table entry at offset 8)"},
        {"SectionBeforeTheFile", secondSectionNegative,
         "Damaged database - section 1 lies outside the file (entry area offset at offset -16)"},
        {"WrongTag", Bytes{'U', 'C', 'A', 'R', '!', 0, 0, 0}, "@ - Unknown File Type"},
        {"Missing", Bytes{}, "@ - File Open Error\n  reason: No such file or directory"},
    };
}

struct Mode {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

// These names end up in the test names and have to be unique and alphanumeric. The test body also
// compares against "Info" and "InfoJson" to choose the arguments, so renaming either changes what
// is run.
const std::vector<Mode> Modes = {
    {"Text", {}},         {"Csv", {"--format", "csv"}},       {"Json", {"--format", "json"}},
    {"Info", {"--info"}}, {"InfoJson", {"--info", "--json"}},
};

class Refused : public testing::TestWithParam<std::tuple<RefusedCase, Mode>> {};

TEST_P(Refused, SameMessageExitOneNothingWritten) {
    const auto& [c, mode] = GetParam();
    TempDir cwd;
    const std::string path = cwd.File("db.usedcar");
    // Empty bytes mean that no file is written, so this table cannot express a database that
    // exists but has no content.
    if (!c.database.empty()) {
        WriteFile(path, c.database);
    }
    // The folder is made beforehand so that it can be listed after the run in every mode,
    // including those that are not given -o.
    fs::create_directory(cwd.Path() / "out");
    std::vector<std::string> args = mode.args;
    // The comparison is made with std::string because the name is a plain pointer, and two
    // pointers would be compared by address.
    if (std::get<1>(GetParam()).name != std::string("Info") &&
        std::get<1>(GetParam()).name != std::string("InfoJson")) {
        args.insert(args.end(), {"-o", "out"});
    }
    args.push_back(path);

    const Result r = RunTool(args, cwd.Path());

    std::string message = c.message;
    if (message[0] == '@') {
        message.replace(0, 1, path);
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(cwd.Path() / "out"), std::vector<std::string>{});
}

// Six databases times five modes give 30 tests. The two names are joined, as in "NoTableCsv", so a
// failure tells both which database and which output was asked for.
INSTANTIATE_TEST_SUITE_P(
    Export, Refused, testing::Combine(testing::ValuesIn(RefusedCases()), testing::ValuesIn(Modes)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
    });

// ---------------------------------------------------------------------------
// --format csv and json: exact output

TEST(Csv, ExampleWithQuotedAndMissingNames) {
    TempDir cwd;
    WriteFile(cwd.File("db"), ExampleDatabase());
    WriteFile(cwd.File("body.txt"), std::string("0012 0340 Example, \"quoted\" name\r\n"));
    const Result r = RunTool({"--format", "csv", "-b", "body.txt", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1 file, 2 entries written to the current folder\n");
    EXPECT_EQ(ListDir(cwd.Path()), (std::vector<std::string>{"00.csv", "body.txt", "db"}));
    // The body list is matched by the two hexadecimal codes; ABCD 0001 has no line there, so its
    // name field stays empty. The low 24 bits make the decimal: 0x003039 is 12345, shown as
    // 12.345, and 0x0005DC is 1500, shown as 1.500. Quotes inside a quoted name are doubled.
    EXPECT_EQ(ReadFile(cwd.File("00.csv")),
              "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
              "0,0,24,0x0012,0x0340,0x05003039,0x05,12.345,\"Example, \"\"quoted\"\" name\"\r\n"
              "0,1,32,0xABCD,0x0001,0xFF0005DC,0xFF,1.500,\r\n");
}

TEST(Csv, OneFilePerSectionAndTheBorrowedBytesAreRead) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    // The folder is made for the run, and is there for the next.
    const Result made = RunTool({"--format", "csv", "-o", "out", "db"}, cwd.Path());
    EXPECT_EQ(made.exitCode, 0) << made.err;
    // The second run has to accept an existing folder and replace the files in it.
    const Result again = RunTool({"--format", "csv", "-o", "out", "db"}, cwd.Path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "2 files, 3 entries written to out/\n");
    const std::string header =
        "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
    // The value of the borrowed entry is 0x00080007, whose low 24 bits are 8 * 65536 + 7 = 524295,
    // shown as 524.295.
    EXPECT_EQ(ReadFile(cwd.File("out/00.csv")),
              header + "0,0,22,0x0001,0x0002,0x03000004,0x03,0.004,\r\n"
                       // CodeA 5, then section 1's E = 2 and its first four bytes
                       "0,1,30,0x0005,0x0002,0x00080007,0x00,524.295,\r\n");
    EXPECT_EQ(ReadFile(cwd.File("out/01.csv")),
              header + "1,0,34,0x0007,0x0008,0x00000009,0x00,0.009,\r\n");
}

TEST(Json, ExampleDocumentCarriesNonUtf8NamesWithTheirBytes) {
    TempDir cwd;
    WriteFile(cwd.File("db"), ExampleDatabase());
    WriteFile(cwd.File("body.txt"), std::string("0012 0340 Example \\ \"name\"\t\r\n"
                                                "ABCD 0001 Caf\xE9\r\n"));
    const Result r =
        RunTool({"--format", "json", "--bodylist", "body.txt", "-o", ".", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1 file, 2 entries written to ./\n");
    // Values are written unsigned: 0xFF0005DC is 4278191580, not a negative number. The lone byte
    // E9 is not UTF-8, so the name shows U+FFFD in its place, and name_hex is added to keep the
    // exact bytes; the valid name has no such field.
    EXPECT_EQ(ReadFile(cwd.File("sections.json")),
              "{\"version\":1,\"size\":40,\"sections\":[\n"
              "{\"index\":0,\"start\":16,\"length\":24,\"entry_area_offset\":8,\"entry_count\":2,"
              "\"entries\":[\n"
              "{\"index\":0,\"offset\":24,\"code_a\":18,\"code_b\":832,\"value\":83898425,"
              "\"high_byte\":5,\"low_24\":12345,\"decimal\":\"12.345\","
              "\"name\":\"Example \\\\ \\\"name\\\"\\t\"},\n"
              "{\"index\":1,\"offset\":32,\"code_a\":43981,\"code_b\":1,\"value\":4278191580,"
              "\"high_byte\":255,\"low_24\":1500,\"decimal\":\"1.500\","
              "\"name\":\"Caf\xEF\xBF\xBD\",\"name_hex\":\"436166E9\"}\n"
              "]}\n"
              "]}\n");
}

TEST(Json, NoBodyListGivesNullNamesAndSectionsFollowInOrder) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    const Result r = RunTool({"--format", "json", "-q", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // An entry without a name is null here, where CSV leaves the field empty. Commas stand between
    // sections and between entries but not after the last, which takes two sections to show.
    EXPECT_EQ(ReadFile(cwd.File("sections.json")),
              "{\"version\":1,\"size\":42,\"sections\":[\n"
              "{\"index\":0,\"start\":20,\"length\":12,\"entry_area_offset\":2,\"entry_count\":2,"
              "\"entries\":[\n"
              "{\"index\":0,\"offset\":22,\"code_a\":1,\"code_b\":2,\"value\":50331652,"
              "\"high_byte\":3,\"low_24\":4,\"decimal\":\"0.004\",\"name\":null},\n"
              "{\"index\":1,\"offset\":30,\"code_a\":5,\"code_b\":2,\"value\":524295,"
              "\"high_byte\":0,\"low_24\":524295,\"decimal\":\"524.295\",\"name\":null}\n"
              "]},\n"
              "{\"index\":1,\"start\":32,\"length\":10,\"entry_area_offset\":2,\"entry_count\":1,"
              "\"entries\":[\n"
              "{\"index\":0,\"offset\":34,\"code_a\":7,\"code_b\":8,\"value\":9,"
              "\"high_byte\":0,\"low_24\":9,\"decimal\":\"0.009\",\"name\":null}\n"
              "]}\n"
              "]}\n");
}

TEST(Text, FormatTextIsTheDefaultByteForByte) {
    // Each run gets a folder of its own, so that neither can pass on files the other left behind.
    TempDir plain;
    TempDir asked;
    for (const TempDir* dir : {&plain, &asked}) {
        WriteFile(dir->File("db"), Borrowing());
        WriteFile(dir->File("body.txt"), std::string("0007 0008 Seven\r\n"));
    }
    const Result a = RunTool({"-b", "body.txt", "db"}, plain.Path());
    const Result b = RunTool({"--format", "text", "-b", "body.txt", "db"}, asked.Path());
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(a.out, "2 files, 3 lines written to the current folder\n");
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(ListDir(asked.Path()), ListDir(plain.Path()));
    EXPECT_EQ(ReadFile(asked.File("01.txt")), "00   0.009 Seven\r\n");
    EXPECT_EQ(ReadFile(asked.File("00.txt")), ReadFile(plain.File("00.txt")));
}

// ---------------------------------------------------------------------------
// Fields

// Every section has a file of its own but in JSON, which holds them all.
TEST(OutputNames, EachFormatNamesItsFiles) {
    struct Case {
        Format format;
        std::int32_t k;
        const char* name;
    };
    // Section numbers are padded to at least two digits and never cut: 7 gives 07, while 100 and
    // 12345 stay whole.
    const Case cases[] = {
        {Format::Text, 0, "00.txt"},        {Format::Text, 100, "100.txt"},
        {Format::Csv, 7, "07.csv"},         {Format::Csv, 12345, "12345.csv"},
        {Format::Json, 0, "sections.json"}, {Format::Json, 3, "sections.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFileName(c.format, c.k), c.name) << c.name << " " << c.k;
        // The folder is passed with its slash and put before the name as it is.
        EXPECT_EQ(OutputFileFor(c.format, "out/", c.k), std::string("out/") + c.name);
    }
}

TEST(Fields, Utf8IsCheckedStrictlyAndBrokenPiecesBecomeOneReplacementEach) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* why;
        std::string text;
        bool valid;
        std::string replaced;
    };
    // A sequence that starts well but is cut short counts as one broken piece: E2 82 gives one
    // replacement. Where the second byte can't follow the first, as in E0 80 AF, each byte is a
    // piece of its own, giving three. The literal with byte 80 is split because "\x80b" would be
    // read as one longer escape.
    const std::vector<Case> cases = {
        {"ascii", "Corvan 1.6", true, "Corvan 1.6"},
        {"two to four bytes", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x9A\x97", true,
         "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x9A\x97"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"latin-1 byte", "Caf\xE9!", false, "Caf" + R + "!"},
        {"stray continuation",
         "a\x80"
         "b",
         false, "a" + R + "b"},
        {"overlong slash", "\xC0\xAF", false, R + R},
        {"overlong three bytes", "\xE0\x80\xAF", false, R + R + R},
        {"surrogate", "\xED\xA0\x80", false, R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"cut short before text", "\xE2\x82 x", false, R + " x"},
        {"cut short at the end", "ok\xF0\x9F\x9A", false, "ok" + R},
        {"lead byte F5", "\xF5\x80", false, R + R},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8(c.text), c.valid) << c.why;
        EXPECT_EQ(ReplaceInvalidUtf8(c.text), c.replaced) << c.why;
    }
}

TEST(Fields, HexBytesAreUppercasePairs) {
    // The length has to be given: the first byte is zero, and without it the string would end
    // there and be empty.
    EXPECT_EQ(HexBytes(std::string("\x00\x0F\xA0\xFF", 4)), "000FA0FF");
    EXPECT_EQ(HexBytes(""), "");
}

} // namespace
