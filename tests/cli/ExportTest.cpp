// --info, --format csv and --format json of tolvane-extract, run as a child
// process on small databases built here; and the field formatting they share.
#include "Export.h"
#include "BodyList.h"
#include "ChildProcess.h"
#include "Fields.h"
#include "Fixtures.h"
#include "OutputNames.h"
#include "SectionFormat.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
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
    constexpr std::int32_t Size = First + 10 * (Count - 1) + 2;
    Bytes db = Header();
    for (int k = 0; k < Count - 1; ++k) {
        PutI32(db, First + 10 * k);
    }
    PutI32(db, First);
    PutI32(db, Size); // ends the table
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
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(r.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), Count + 2u);
    EXPECT_EQ(lines[0], "section   start  length  E  entries  file");
    EXPECT_EQ(lines[1], "      0  100000      10  2        1  00.txt");
    EXPECT_EQ(lines[Count - 1], "     99  100990    -990  2        1  99.txt");
    EXPECT_EQ(lines[Count], "    100  100000    1002  2      125  100.txt");
    EXPECT_EQ(lines[Count + 1], "101 sections, 225 entries, 101002 bytes");
}

TEST(Info, JsonIsOneDocumentWithTheSameTable) {
    TempDir cwd;
    WriteFile(cwd.File("db"), Borrowing());
    const Result r = RunTool({"--info", "--json", "db"}, cwd.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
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
        args.insert(args.begin(), "--info");
        args.push_back("db");
        const Result r = RunTool(args, cwd.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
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

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<RefusedCase> RefusedCases() {
    Bytes endPastFile = ExampleDatabase();
    endPastFile[12] = 48; // T[1] = 48: entries at 24, 32, 40, and 40 is outside
    Bytes entryAreaPastFile = ExampleDatabase();
    entryAreaPastFile[16] = 0x20; // E = 32: the entry at 48 is outside
    Bytes secondSectionNegative = Borrowing();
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

const std::vector<Mode> Modes = {
    {"Text", {}},         {"Csv", {"--format", "csv"}},       {"Json", {"--format", "json"}},
    {"Info", {"--info"}}, {"InfoJson", {"--info", "--json"}},
};

class Refused : public testing::TestWithParam<std::tuple<RefusedCase, Mode>> {};

TEST_P(Refused, SameMessageExitOneNothingWritten) {
    const auto& [c, mode] = GetParam();
    TempDir cwd;
    const std::string path = cwd.File("db.usedcar");
    if (!c.database.empty()) {
        WriteFile(path, c.database);
    }
    fs::create_directory(cwd.Path() / "out");
    std::vector<std::string> args = mode.args;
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
    const Result again = RunTool({"--format", "csv", "-o", "out", "db"}, cwd.Path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "2 files, 3 entries written to out/\n");
    const std::string header =
        "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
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
    const Case cases[] = {
        {Format::Text, 0, "00.txt"},        {Format::Text, 100, "100.txt"},
        {Format::Csv, 7, "07.csv"},         {Format::Csv, 12345, "12345.csv"},
        {Format::Json, 0, "sections.json"}, {Format::Json, 3, "sections.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFileName(c.format, c.k), c.name) << c.name << " " << c.k;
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
    EXPECT_EQ(HexBytes(std::string("\x00\x0F\xA0\xFF", 4)), "000FA0FF");
    EXPECT_EQ(HexBytes(""), "");
}

// ---------------------------------------------------------------------------
// The rows' writers against independent spellings: nlohmann's dump for JSON,
// printf for CSV.

// An entry's object as nlohmann dumps it, "section" first when given.
std::string DumpedEntry(std::optional<std::int32_t> section, std::int64_t index,
                        std::int64_t offset, const Entry& entry,
                        std::optional<std::string_view> name) {
    nlohmann::ordered_json row;
    if (section) {
        row["section"] = *section;
    }
    row["index"] = index;
    row["offset"] = offset;
    row["code_a"] = entry.CodeA;
    row["code_b"] = entry.CodeB;
    row["value"] = entry.Value;
    row["high_byte"] = entry.Value >> 24;
    row["low_24"] = entry.Value & 0xFFFFFF;
    row["decimal"] = std::to_string((entry.Value & 0xFFFFFF) / 1000) + "." +
                     std::string(3 - std::to_string((entry.Value & 0xFFFFFF) % 1000).size(), '0') +
                     std::to_string((entry.Value & 0xFFFFFF) % 1000);
    if (!name) {
        row["name"] = nullptr;
    } else if (IsUtf8(*name)) {
        row["name"] = std::string(*name);
    } else {
        row["name"] = ReplaceInvalidUtf8(*name);
        row["name_hex"] = HexBytes(*name);
    }
    return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PrintedCsvRow(std::int32_t section, std::int64_t index, std::int64_t offset,
                          const Entry& entry, std::string_view name) {
    char fixed[160];
    const std::uint32_t low = entry.Value & 0xFFFFFF;
    std::snprintf(fixed, sizeof fixed, "%d,%lld,%lld,0x%04X,0x%04X,0x%08X,0x%02X,%u.%03u,",
                  static_cast<int>(section), static_cast<long long>(index),
                  static_cast<long long>(offset), static_cast<unsigned>(entry.CodeA),
                  static_cast<unsigned>(entry.CodeB), static_cast<unsigned>(entry.Value),
                  static_cast<unsigned>(entry.Value >> 24), low / 1000, low % 1000);
    std::string field(name);
    if (field.find_first_of(",\"\r\n") != std::string::npos) {
        field = Replace(field, "\"", "\"\"");
        field.insert(field.begin(), '"');
        field.push_back('"');
    }
    return fixed + field + "\r\n";
}

// Names that every path of the writers meets: each byte alone, each byte
// that needs quoting or escaping at each place of names of 1 to 17 bytes
// (the checks go eight bytes at a time), and UTF-8 whole and broken.
std::vector<std::string> AwkwardNames() {
    std::vector<std::string> names = {"",
                                      "plain name",
                                      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97",
                                      "Caf\xE9",
                                      "\xC0\xAF overlong",
                                      "\xED\xA0\x80 surrogate",
                                      "cut \xE2\x82",
                                      "\xF4\x90\x80\x80 too high",
                                      std::string(300, '"') + std::string(300, '\\'),
                                      std::string(100, '\x01') + "\xFF"};
    for (int b = 1; b < 256; ++b) {
        names.emplace_back(1, static_cast<char>(b));
    }
    for (const char special :
         {',', '"', '\r', '\n', '\\', '\x01', '\x1F', '\x7F', '\x80', '\xC3'}) {
        for (std::size_t length = 1; length <= 17; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string name(length, 'n');
                name[at] = special;
                names.push_back(name);
            }
        }
    }
    return names;
}

TEST(Rows, EntriesAreSpeltAsNlohmannDumpsThemAndRecordsAsPrintfPrintsThem) {
    const Entry entries[] = {{0, 0, 0},
                             {0xFFFF, 0xFFFF, 0xFFFFFFFF},
                             {0x0012, 0x0340, 0x05FFFFFF},
                             {0xABCD, 0x0001, 0x00F423FF},
                             {1, 2, 999}};
    const std::int64_t places[][2] = {{0, 0}, {9, 99}, {123456789012, 4294967295}};
    std::size_t n = 0;
    for (const std::string& name : AwkwardNames()) {
        const Entry& entry = entries[n % std::size(entries)];
        const std::int64_t index = places[n % std::size(places)][0];
        const std::int64_t offset = places[n % std::size(places)][1];
        const auto section = static_cast<std::int32_t>(n % 3 == 0 ? 2147483647 : n);
        ++n;
        std::string row(MaxJsonEntry(name.size()), '\0');
        for (const std::optional<std::int32_t> in :
             {std::optional<std::int32_t>(), std::optional(section)}) {
            for (const bool named : {true, false}) {
                const std::optional<std::string_view> given =
                    named ? std::optional<std::string_view>(name) : std::nullopt;
                char* const end = PutJsonEntry(row.data(), in, index, offset, entry, given);
                EXPECT_EQ(std::string(row.data(), end),
                          DumpedEntry(in, index, offset, entry, given))
                    << "name " << HexBytes(name);
            }
        }
        std::string csv = "head,";
        AppendCsvRow(csv, section, index, offset, entry, name);
        EXPECT_EQ(csv, "head," + PrintedCsvRow(section, index, offset, entry, name))
            << "name " << HexBytes(name);
        ASSERT_LE(csv.size() - 5, MaxCsvRow(name.size()));
    }
}

// Long sections are made a piece at a time by helper threads, and short ones
// several to a piece: every export must still hold every entry once, in
// order, between the frames, whatever the pieces are.
TEST(Rows, ExportsOfLongAndManyShortSectionsComeOutWholeAndInOrder) {
    const std::vector<std::string> awkward = AwkwardNames();
    std::string text;
    std::map<std::uint32_t, std::string> names;
    for (std::uint32_t a = 0; a < 3000; a += 2) { // odd codes stay unnamed
        const std::uint32_t key = a << 16 | (a ^ 0x5A5A);
        const std::string& name = awkward[a / 2 % awkward.size()];
        // A line ends at CR or LF and a key has a name only after a blank.
        if (name.find_first_of("\r\n") != std::string::npos ||
            name.find('\0') != std::string::npos) {
            continue;
        }
        char line[16];
        std::snprintf(line, sizeof line, "%04X %04X ", key >> 16, key & 0xFFFF);
        text += line + name + "\r\n";
        names.emplace(key, name);
    }
    std::vector<std::size_t> sizes = {1, 50000, 0, 70001, 3};
    for (std::size_t k = 0; k < 300; ++k) {
        sizes.push_back(k % 41);
    }
    std::uint32_t random = 12345;
    const auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return random >> 8;
    };
    std::vector<Bytes> sectionBytes;
    for (const std::size_t size : sizes) {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < size; ++i) {
            const auto a = static_cast<std::uint16_t>(next() % 3000);
            entries.push_back({a, static_cast<std::uint16_t>(a ^ 0x5A5A), next() << 8 | next()});
        }
        sectionBytes.push_back(SectionBytes(2, entries));
    }
    const HeldFile db = Hold(Database(sectionBytes));
    const HeldFile body = Hold(text);
    const CheckedTable checked = CheckSectionTable(db.Bytes());
    ASSERT_NE(checked.Table(), nullptr);
    const SectionTable& table = *checked.Table();
    const BodyIndex index = BuildBodyIndex(body);
    const auto nameOf = [&](const Entry& e) -> std::optional<std::string_view> {
        const auto found = names.find(std::uint32_t{e.CodeA} << 16 | e.CodeB);
        return found == names.end() ? std::nullopt : std::optional<std::string_view>(found->second);
    };
    // Every section but 2 and 7, so that the chosen ones are not all.
    const std::vector<SectionRange> chosen = {{0, 1}, {3, 6}, {8, 1000}};
    std::vector<std::string> csv;
    std::string json =
        "{\"version\":1,\"size\":" + std::to_string(table.Size()) + ",\"sections\":[";
    std::string jsonl;
    std::int64_t count = 0;
    for (const Section& section : table.Sections()) {
        if (!SectionChosen(chosen, section.Index)) {
            continue;
        }
        // A section holds at least one entry, borrowing the bytes after it.
        std::vector<Entry> entries;
        for (std::int64_t i = 0; i < section.EntryCount; ++i) {
            entries.push_back(table.EntryAt(section.FirstEntry + 8 * i));
        }
        std::string rows = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
        json += std::string(count == 0 && json.back() == '[' ? "\n" : ",\n") +
                "{\"index\":" + std::to_string(section.Index) +
                ",\"start\":" + std::to_string(section.Start) +
                ",\"length\":" + std::to_string(section.Length) +
                ",\"entry_area_offset\":2,\"entry_count\":" + std::to_string(entries.size()) +
                ",\"entries\":[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto number = static_cast<std::int64_t>(i);
            const std::int64_t offset = section.FirstEntry + 8 * number;
            rows += PrintedCsvRow(section.Index, number, offset, entries[i],
                                  nameOf(entries[i]).value_or(""));
            json += (i == 0 ? "\n" : ",\n") +
                    DumpedEntry(std::nullopt, number, offset, entries[i], nameOf(entries[i]));
            jsonl +=
                DumpedEntry(section.Index, number, offset, entries[i], nameOf(entries[i])) + "\n";
        }
        json += "\n]}";
        csv.push_back(std::move(rows));
        count += static_cast<std::int64_t>(entries.size());
    }
    json += "\n]}\n";

    TempDir out;
    const std::string dir = out.Dir();
    for (const Format format : {Format::Csv, Format::Json, Format::Jsonl}) {
        const RunOutcome run = Export({format, dir, false, chosen}, table, index);
        ASSERT_EQ(run.Status, RunStatus::Completed) << run.Message;
        EXPECT_EQ(run.LinesWritten, count);
    }
    // Not EXPECT_EQ: a difference in megabytes of text would drown the log.
    EXPECT_TRUE(ReadFile(out.File("sections.json")) == json) << "sections.json differs";
    EXPECT_TRUE(ReadFile(out.File("sections.jsonl")) == jsonl) << "sections.jsonl differs";
    std::size_t k = 0;
    for (const Section& section : table.Sections()) {
        if (SectionChosen(chosen, section.Index)) {
            const std::string file = OutputFileName(Format::Csv, section.Index);
            EXPECT_TRUE(ReadFile(out.File(file)) == csv[k++]) << file << " differs";
        }
    }
    EXPECT_EQ(ListDir(out.Path()).size(), csv.size() + 2);
}

} // namespace
