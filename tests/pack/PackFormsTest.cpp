// The edit forms read as files made by other programs leave them: CSV
// columns in any order, beside columns the export does not write, a byte
// order mark in front, JSON Lines, and JSON values that are out of range or
// of the wrong type, each refused with its field and line.
#include "Fixtures.h"
#include "PackHelpers.h"
#include "SourceFile.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// U+FEFF as UTF-8 spells it, three bytes. A reader that did not pass over them would take them for
// part of the first column's name, or for something before the first brace of a JSON text.
const std::string Bom = "\xEF\xBB\xBF";

// Cuts `text` at each `by` and keeps the empty parts, so the result has one part more than `text`
// has separators: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. A text
// that ends with `by` ends in an empty part. `by` must not be empty, or `at` would never move on.
std::vector<std::string> Split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(by, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            return parts;
        }
        at = end + by.size();
    }
}

// A new column of a rearranged CSV: the old column `from`, or, when `from`
// is empty, `filler` on every row.
struct Column {
    // Written on the first line as it stands; it may be empty, for a column without a name.
    std::string header;
    // Looked up in the header of the CSV being rearranged, so it has to be one of the names there
    // when it is not empty.
    std::string from;
    std::string filler;
};

// The export's CSV (no field of which holds a comma) with its columns
// rearranged, header and rows alike.
std::string Rearranged(const std::string& csv, const std::vector<Column>& columns) {
    // The last row ends in CR LF, so the last part is empty; the loop below passes over it rather
    // than write a row of nothing but commas.
    std::vector<std::string> lines = Split(csv, "\r\n");
    // The old header stays at hand for the whole loop: a field's place in it is the field's place
    // in each row, which holds because no field contains a comma.
    const std::vector<std::string> header = Split(lines[0], ",");
    std::string out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].empty()) {
            continue;
        }
        const std::vector<std::string> fields = Split(lines[n], ",");
        for (std::size_t c = 0; c < columns.size(); ++c) {
            out += c == 0 ? "" : ",";
            if (n == 0) {
                out += columns[c].header;
            } else if (columns[c].from.empty()) {
                out += columns[c].filler;
            } else {
                // The place is found by name, not by the new position `c`. With code_b moved
                // before code_a, new column 3 (from 0) looks up "code_b", finds it at 4 and takes
                // field 4 of the row.
                const auto at = std::find(header.begin(), header.end(), columns[c].from);
                EXPECT_NE(at, header.end()) << columns[c].from;
                out += fields[static_cast<std::size_t>(at - header.begin())];
            }
        }
        out += "\r\n";
    }
    return out;
}

// Columns that keep their own name and values, in the order of `names`. A name that is left out
// drops its column from the file, and the filler is not used because `from` is never empty here.
std::vector<Column> ExportColumns(const std::vector<std::string>& names) {
    std::vector<Column> columns;
    for (const std::string& name : names) {
        columns.push_back({name, name, ""});
    }
    return columns;
}

// One layout of the columns, given to both section files alike, and the warning that each of them
// then has to give.
struct ColumnCase {
    const char* name;
    std::vector<Column> columns;
    // The warning each file gives, after "FILE line 1: ", or empty for none.
    std::string warning;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name in place of
// the bytes of the struct.
void PrintTo(const ColumnCase& c, std::ostream* os) {
    *os << c.name;
}

// Empty, but needed: TEST_P takes the type of its parameter from the fixture, and the suite below
// is tied to the tests by its name.
class PackCsvColumns : public testing::TestWithParam<ColumnCase> {};

// TwoSections: section 1 entry 0 has code_a 0x0001 and code_b 0x0002, at
// bytes 32 and 34. Its code_a is edited before the columns move.
TEST_P(PackCsvColumns, AreFoundByTheirNamesAndOthersAreNamedInOneWarning) {
    const ColumnCase& c = GetParam();
    const Bytes base = TwoSections();
    const TempDir dir;
    Extract(base, Form::Csv, dir);
    for (const char* file : {"00.csv", "01.csv"}) {
        std::string text = ReadFile(dir.File(file));
        // The edit comes before the columns move because it looks for code_a and code_b side by
        // side, which several layouts undo. Both files go through the same replacement; the check
        // for a single change below shows that just one entry is touched.
        text = Replace(text, "0x0001,0x0002,", "0x0101,0x0002,");
        WriteFile(dir.File(file), Rearranged(text, c.columns));
    }
    const Packed packed = Pack(base, {dir.Path().string()}, false);
    ASSERT_EQ(packed.Problem, "");
    Bytes expected = base;
    // Codes are stored low byte first, so 0001 at bytes 32 and 33 is 01 00 and 0101 is 01 01: byte
    // 33 alone changes.
    expected[33] = 0x01;
    EXPECT_EQ(packed.Output, expected);
    ASSERT_EQ(packed.Changes.size(), 1u);
    EXPECT_EQ(DescribeChange(packed.Changes[0]), "section 1 entry 0: code_a 0001 -> 0101");
    // One warning for each file, in the order of the file names, since both have the same layout.
    // When the case has no warning the list stays empty, and the comparison then demands that the
    // pack gave none.
    std::vector<std::string> warnings;
    if (!c.warning.empty()) {
        for (const char* file : {"00.csv", "01.csv"}) {
            warnings.push_back(dir.File(file) + " line 1: " + c.warning);
        }
    }
    EXPECT_EQ(packed.Warnings, warnings);
}

// The order the cases count from. It has to match the header the export writes, for the column
// numbers in the expected warnings follow from it.
const std::vector<std::string> InOrder = {"section", "index",     "offset",  "code_a", "code_b",
                                          "value",   "high_byte", "decimal", "name"};

// Puts `extra` before position `at`, counted from 0; `at` equal to the size appends. The warnings
// count from 1, so a column put in at 4 is named as column 5. `columns` is taken by value, so
// InOrder's columns can be reused, and nested calls work from the inside out, each position
// counting the columns already put in.
std::vector<Column> With(std::vector<Column> columns, std::size_t at, Column extra) {
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
    return columns;
}

// The first three layouts pass without a warning: order does not matter, and the name column may
// be missing. The last three add unknown columns. In SeveralUnknown the insertions at 0, 4 and 11
// meet 9, 10 and 11 columns, so the last one appends, and the warning names columns 1, 5 and 12.
INSTANTIATE_TEST_SUITE_P(
    EachLayout, PackCsvColumns,
    testing::Values(
        ColumnCase{"CodeBBeforeCodeA",
                   ExportColumns({"section", "index", "offset", "code_b", "code_a", "value",
                                  "high_byte", "decimal", "name"}),
                   ""},
        ColumnCase{"Reversed",
                   ExportColumns({"name", "decimal", "high_byte", "value", "code_b", "code_a",
                                  "offset", "index", "section"}),
                   ""},
        ColumnCase{"WithoutTheName",
                   ExportColumns({"section", "index", "offset", "code_a", "code_b", "value",
                                  "high_byte", "decimal"}),
                   ""},
        // pandas' to_csv writes its row numbers first, under no name.
        ColumnCase{"PandasIndexInFront", With(ExportColumns(InOrder), 0, {"", "", "7"}),
                   "ignoring column 1 (no name), which is not a column of the export"},
        ColumnCase{"NotesAtTheEnd", With(ExportColumns(InOrder), 9, {"notes", "", "checked"}),
                   "ignoring column 10 \"notes\", which is not a column of the export"},
        ColumnCase{"SeveralUnknown",
                   With(With(With(ExportColumns(InOrder), 0, {"", "", "1"}), 4, {"x", "", ""}), 11,
                        {"notes", "", "n"}),
                   "ignoring columns 1 (no name), 5 \"x\" and 12 \"notes\", which are not "
                   "columns of the export"}),
    RowName);

// Each refusal names the file, the line, and what was expected.
struct FormRefusal {
    const char* name;
    std::string file; // its name in the folder
    // The whole content of the file, so the line numbers in `says` are counted from its start.
    std::string text;
    std::string says; // "DIR/" stands for the folder
};

void PrintTo(const FormRefusal& c, std::ostream* os) {
    *os << c.name;
}

// Carries the parameter type for the refusals, as PackCsvColumns does for the layouts.
class PackFormRefusal : public testing::TestWithParam<FormRefusal> {};

TEST_P(PackFormRefusal, NamesTheFieldAndTheLine) {
    const FormRefusal& c = GetParam();
    const TempDir dir;
    WriteFile(dir.File(c.file), c.text);
    const Packed packed = Pack(ExampleDatabase(), {dir.File(c.file)}, false);
    // Joining the path with an empty one puts the platform's own separator at its end, so "DIR/"
    // in a case becomes the folder as messages spell it, also where the separator is a backslash.
    EXPECT_EQ(packed.Problem, Replace(c.says, "DIR/", (dir.Path() / "").string()));
    // A refusal must not leave a partly edited output behind, even where the entry before the
    // wrong one was read well.
    EXPECT_TRUE(packed.Output.empty());
}

// The nine column names as the refusals quote them. A row under it needs nine fields too, the name
// among them even when it is empty.
const std::string Head = "section,index,offset,code_a,code_b,value,high_byte,decimal,name";
// Entry 0 of ExampleDatabase, which begins at byte 24. The last three numbers agree with one
// another: 0x05003039 has the high byte 0x05 and the low 24 bits 0x3039, which is 12345, written
// 12.345. The comma at the end leaves the name empty, and there is no line end, so that cases can
// add a field or a name.
const std::string Row0 = "0,0,24,0x0012,0x0340,0x05003039,0x05,12.345,";
// Entry 1, eight bytes further on. Its low 24 bits are 0x5DC, which is 1500, so the decimal is
// 1.500.
const std::string Row1 = "0,1,32,0xABCD,0x0001,0xFF0005DC,0xFF,1.500,";
// ExampleDatabase's section 0 as a document, the entries from line 3 on.
std::string Document(const std::string& first, const std::string& second) {
    return "{\"sections\":[\n{\"index\":0,\"entries\":[\n" + first + ",\n" + second + "\n]}]}\n";
}
// The codes of Row0 in decimal: 0x0012 is 18 and 0x0340 is 832. It gives no value, which an entry
// may leave out.
const std::string Entry0 = "{\"index\":0,\"code_a\":18,\"code_b\":832}";
const std::string Lines0 = "{\"section\":0,\"index\":0,\"code_a\":18,\"code_b\":832}\n";

INSTANTIATE_TEST_SUITE_P(
    EachFault, PackFormRefusal,
    testing::Values(
        FormRefusal{"CsvWithoutHeader", "00.csv", Row0 + "\r\n" + Row1 + "\r\n",
                    "DIR/00.csv line 1: expected the header row (" + Head +
                        ") first, found '0,0,24,0x0012,0x0340,0x05003039,0x05,12....'"},
        FormRefusal{"CsvColumnsMissing", "00.csv",
                    "section,index,offset,code_b,value,high_byte,name\r\n",
                    "DIR/00.csv line 1: the columns code_a and decimal are missing (the export "
                    "writes " +
                        Head + ")"},
        FormRefusal{"CsvColumnTwice", "00.csv", Head + ",code_a\r\n" + Row0 + ",0x0012\r\n",
                    "DIR/00.csv line 1: code_a is the name of columns 4 and 10"},
        FormRefusal{"CsvEmpty", "00.csv", "",
                    "DIR/00.csv line 1: the file is empty; expected the header row (" + Head + ")"},
        FormRefusal{"CsvRowOfAnotherWidth", "00.csv",
                    "notes," + Head + "\r\nx," + Row0 + "\r\n" + Row1 + "\r\n",
                    "DIR/00.csv line 3: expected 10 fields, as the header on line 1 has, "
                    "found 9"},
        FormRefusal{"JsonNumberTooLarge", "sections.json",
                    Document(Entry0, "{\"index\":1,\"high_byte\":256}"),
                    "DIR/sections.json line 4: high_byte must be a whole number from 0 to 255, "
                    "found 256"},
        FormRefusal{"JsonNegative", "sections.json",
                    Document(Entry0, "{\"index\":1,\"code_a\":-1,\"code_b\":1}"),
                    "DIR/sections.json line 4: code_a must be a whole number from 0 to 65535, "
                    "found -1"},
        FormRefusal{"JsonFraction", "sections.json",
                    Document(Entry0, "{\"index\":1,\"value\":1.5}"),
                    "DIR/sections.json line 4: value must be a whole number from 0 to "
                    "4294967295, found 1.5"},
        FormRefusal{"JsonTextForANumber", "sections.json",
                    Document(Entry0, "{\"index\":1,\"low_24\":\"1500\"}"),
                    "DIR/sections.json line 4: low_24 must be a whole number from 0 to "
                    "16777215, found the text \"1500\""},
        FormRefusal{"JsonNumberForTheDecimal", "sections.json",
                    Document(Entry0, "{\"index\":1,\"decimal\":1.5}"),
                    "DIR/sections.json line 4: decimal must be text such as \"12.345\" (at most "
                    "three places, 0.000 to 16777.215), found 1.5"},
        FormRefusal{"JsonDecimalOfFourPlaces", "sections.json",
                    Document(Entry0, "{\"index\":1,\"decimal\":\"1.5000\"}"),
                    "DIR/sections.json line 4: decimal must be text such as \"12.345\" (at most "
                    "three places, 0.000 to 16777.215), found the text \"1.5000\""},
        FormRefusal{"JsonObjectForANumber", "sections.json",
                    Document(Entry0, "{\"index\":1,\"high_byte\":{\"v\":1}}"),
                    "DIR/sections.json line 4: high_byte must be a whole number from 0 to 255, "
                    "found an object"},
        FormRefusal{"JsonEntryWithoutIndex", "sections.json", Document(Entry0, "{\"high_byte\":1}"),
                    "DIR/sections.json line 4: the entry has no \"index\""},
        FormRefusal{"JsonOneCodeOnly", "sections.json",
                    Document(Entry0, "{\"index\":1,\"code_b\":1}"),
                    "DIR/sections.json line 4: code_b is given without code_a; give both or "
                    "neither"},
        // Laid out over several lines, the line is the field's own.
        FormRefusal{
            "JsonFieldOnItsOwnLine", "sections.json",
            Document(Entry0, "{\n  \"index\": 1,\n  \"code_a\": 65536,\n  \"code_b\": 1\n}"),
            "DIR/sections.json line 6: code_a must be a whole number from 0 to 65535, "
            "found 65536"},
        FormRefusal{"JsonSectionIndex", "sections.json",
                    "{\"sections\":[\n{\"index\":true,\"entries\":[]}]}",
                    "DIR/sections.json line 2: a section's index must be a whole number from 0 "
                    "to 2147483647, found true"},
        FormRefusal{"JsonLinesSectionAsText", "sections.jsonl",
                    Lines0 + "{\"section\":\"0\",\"index\":1}\n",
                    "DIR/sections.jsonl line 2: section must be a whole number from 0 to "
                    "2147483647, found the text \"0\""},
        FormRefusal{"JsonLinesWithoutSection", "sections.jsonl", Lines0 + "{\"index\":1}\n",
                    "DIR/sections.jsonl line 2: the entry has no \"section\""},
        FormRefusal{"JsonLinesNotAnObject", "sections.jsonl", Lines0 + "\n[1]\n",
                    "DIR/sections.jsonl line 3: expected an entry object, found an array"},
        FormRefusal{"JsonLinesOutOfRange", "sections.jsonl",
                    Lines0 + "{\"section\":0,\"index\":1,\"high_byte\":300}\n",
                    "DIR/sections.jsonl line 2: high_byte must be a whole number from 0 to 255, "
                    "found 300"},
        FormRefusal{"JsonLinesMissingEntry", "sections.jsonl", Lines0,
                    "DIR/sections.jsonl line 1: section 0 has 2 entries in the base, the file "
                    "gives 1 (use --resize to add or remove entries)"}),
    RowName);

// A byte order mark, which Windows programs put in front of UTF-8, is
// passed over in every form.
TEST(PackForms, AByteOrderMarkIsPassedOverInEveryForm) {
    const Bytes base = TwoSections();
    for (const Form form : {Form::Text, Form::Csv, Form::Json, Form::Jsonl}) {
        SCOPED_TRACE(FormName(form));
        const TempDir dir;
        Extract(base, form, dir);
        for (const std::string& name : ListDir(dir.Path())) {
            // The mark goes in front of each file of the folder, not just the first, since a form
            // may write one file for each section.
            WriteFile(dir.File(name), Bom + ReadFile(dir.File(name)));
        }
        const Packed packed = Pack(base, {dir.Path().string()}, false);
        ASSERT_EQ(packed.Problem, "");
        EXPECT_EQ(packed.Output, base);
        EXPECT_TRUE(packed.Warnings.empty());
    }
}

TEST(PackForms, JsonLinesAreReadByNameAndFromAFolder) {
    const Bytes base = TwoSections();
    const TempDir dir;
    Extract(base, Form::Jsonl, dir);
    // The export must have written this one file, as the folder is later packed with a second one
    // beside it.
    ASSERT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sections.jsonl"});
    // Renamed, the file is still JSON Lines; blank lines and CR LF ends are
    // passed over.
    const std::string edited = Replace(
        Replace(ReadFile(dir.File("sections.jsonl")), "\"high_byte\":127", "\"high_byte\":1"), "\n",
        "\r\n\r\n");
    WriteFile(dir.File("edited.jsonl"), edited);
    Bytes expected = base;
    // The value of the entry at 40 lies at bytes 44 to 47, low byte first, so its high byte is
    // byte 47: 127 becomes 1 and nothing else moves.
    expected[47] = 0x01;
    const Packed byName = Pack(base, {dir.File("edited.jsonl")}, false);
    ASSERT_EQ(byName.Problem, "");
    EXPECT_EQ(byName.Output, expected);
    // A folder is read for sections.jsonl only.
    const Packed folder = Pack(base, {dir.Path().string()}, false);
    // The changed edited.jsonl is still in the folder, so an output equal to the base shows that
    // it was not taken from there.
    ASSERT_EQ(folder.Problem, "");
    EXPECT_EQ(folder.Output, base);
}

// A file of JSON Lines lets go of what it has read as it goes: the lines
// after many MiB of it still read whole, and a wrong one is still named
// and shown.
TEST(PackForms, JsonLinesPastManyMegabytesReadAsTheFirstOnes) {
    const Bytes base = TwoSections();
    const TempDir dir;
    Extract(base, Form::Jsonl, dir);
    const std::string lines =
        Replace(ReadFile(dir.File("sections.jsonl")), "\"high_byte\":127", "\"high_byte\":1");
    // With its line break a blank line is 64 bytes, and 160000 of them make 10,240,000 bytes.
    const std::string blank(63, ' ');
    std::string padding;
    for (int i = 0; i < 160000; ++i) {
        padding += blank + "\n"; // 10 MiB of blank lines
    }
    // The entries come after the padding, so they are read once the reader has gone far past the
    // start of the file.
    WriteFile(dir.File("after.jsonl"), padding + lines);
    Bytes expected = base;
    expected[47] = 0x01;
    const Packed after = Pack(base, {dir.File("after.jsonl")}, false);
    ASSERT_EQ(after.Problem, "");
    EXPECT_EQ(after.Output, expected);

    // Here good entries come first and the wrong line last. That line also gives section 0 entry 0
    // a second time, but the refusal expected is the one for its value.
    WriteFile(dir.File("wrong.jsonl"),
              lines + padding + "{\"section\":0,\"index\":0,\"value\":-1}\n");
    const auto lineCount = std::count(lines.begin(), lines.end(), '\n');
    const Packed wrong = Pack(base, {dir.File("wrong.jsonl")}, false);
    EXPECT_EQ(wrong.Problem, dir.File("wrong.jsonl") + " line " +
                                 std::to_string(lineCount + 160000 + 1) +
                                 ": value must be a whole number from 0 to 4294967295, found -1");
}

// Standard input has no name to tell its form by: its first character
// other than a byte order mark or white space does, and a first line that
// is an object with a "section" is JSON Lines.
TEST(PackForms, AStreamsFormIsToldByItsFirstBytes) {
    const Bytes base = ExampleDatabase();
    const std::string csv = Head + "\r\n" + Row0 + "\r\n" + Row1 + "\r\n";
    // The entries of Row0 and Row1 in decimal: 83898425 is 0x05003039 and 4278191580 is
    // 0xFF0005DC. They equal the base, so each form that is told rightly packs to the base
    // unchanged.
    const std::string entries = "{\"index\":0,\"code_a\":18,\"code_b\":832,\"value\":83898425},"
                                "{\"index\":1,\"code_a\":43981,\"code_b\":1,\"value\":4278191580}";
    const std::string lines =
        "{\"section\":0,\"index\":0,\"code_a\":18,\"code_b\":832,\"value\":83898425}\n"
        "{\"section\":0,\"index\":1,\"code_a\":43981,\"code_b\":1,\"value\":4278191580}\n";
    struct Case {
        const char* why;
        std::string text;
        // The start of the message expected, or empty when the text has to be read.
        std::string problem;
    };
    // Text that does not open with a brace, nothing at all included, is refused as CSV, with the
    // header row asked for. A brace alone does not settle it: a first line that is no complete
    // object, or that has no "section" of its own, leads to the document reader.
    const std::vector<Case> cases = {
        {"CSV", csv, ""},
        {"CSV after a byte order mark and blank lines", Bom + "\r\n\r\n" + csv, ""},
        {"a document as the export writes it",
         "{\"version\":1,\"size\":40,\"sections\":[\n{\"index\":0,\"entries\":[\n" + entries +
             "\n]}\n]}\n",
         ""},
        {"a document on one line", "{\"sections\":[{\"index\":0,\"entries\":[" + entries + "]}]}",
         ""},
        // Only a member of the line's own object makes it JSON Lines.
        {"a document on one line with a section inside",
         "{\"note\":{\"section\":1},\"sections\":[{\"index\":0,\"entries\":[" + entries + "]}]}",
         ""},
        {"a document laid out",
         "{\n  \"sections\": [{\"index\": 0, \"entries\": [" + entries + "]}]\n}\n", ""},
        {"JSON Lines", lines, ""},
        {"JSON Lines after a byte order mark and a blank line", Bom + "\n  " + lines, ""},
        {"nothing", "",
         "standard input line 1: the file is empty; expected the header row (" + Head + ")"},
        {"a first line that is no JSON is taken for a document", "{\"section\":0,}\n",
         "standard input line 1: not a JSON document"},
        {"neither", "05  12.345 0340 0012\r\n",
         "standard input line 1: expected the header row (" + Head + ") first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A temporary file plays the stream; it has no name to tell a form by, and it goes away
        // when it is closed.
        std::FILE* input = std::tmpfile();
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), input), c.text.size());
        // Takes the stream back to its first byte. C also asks for such a step between writing to
        // a stream and reading from it.
        std::rewind(input);
        // The table and the names are declared before the edits made from them, so they outlive
        // `edits` in each turn.
        const CheckedTable checked = CheckSectionTable(base);
        ASSERT_NE(checked.Table(), nullptr);
        const BodyIndex names = BuildBodyIndex(HeldFile());
        EditSet edits(*checked.Table(), names);
        const Problem problem = edits.ReadStream("standard input", input);
        std::fclose(input);
        if (c.problem.empty()) {
            ASSERT_EQ(problem.Message, "");
            const PackOutcome packed = ApplyEdits(base, edits);
            EXPECT_EQ(packed.Output, base);
            // An output equal to the base could also come from a text of which nothing was taken
            // in. The count of two, one for each entry, rules that out.
            EXPECT_EQ(edits.Slots().size(), 2u);
        } else {
            // Compares only as much of the message as the case gives, so what follows, such as the
            // text found, is left open. The whole message is shown when the test fails.
            EXPECT_EQ(problem.Message.substr(0, c.problem.size()), c.problem) << problem.Message;
        }
    }
}

// Rows of one CSV file under the export's header, packed onto `base`.
struct CsvCase {
    const char* why;
    std::string rows;
    std::string problem; // with DIR/ for the folder; empty: packs to `output`
    // Left empty for a refusal, because the output is compared in that case too.
    Bytes output;
};

// One file of each case's text, named `name`, packed onto `base`.
struct FileCase {
    const char* why;
    std::string text;
    std::string problem; // with DIR/ for the folder; empty: packs to `output`
    Bytes output;
};

// Each case gets a folder of its own, so no file of an earlier case is about. Problem and output
// are both checked whatever the case expects: a refused file must give no output, and a packed one
// no problem.
void ExpectPacks(const Bytes& base, const std::string& name, const std::vector<FileCase>& cases) {
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDir dir;
        WriteFile(dir.File(name), c.text);
        const Packed packed = Pack(base, {dir.File(name)}, false);
        EXPECT_EQ(packed.Problem, Replace(c.problem, "DIR/", (dir.Path() / "").string()));
        EXPECT_EQ(packed.Output, c.output);
    }
}

// Turns the rows into whole files by adding the header, with CR LF even where a case ends its rows
// with LF alone, and leaves the checks to ExpectPacks.
void ExpectCsvPacks(const Bytes& base, const std::vector<CsvCase>& cases) {
    std::vector<FileCase> files;
    for (const CsvCase& c : cases) {
        files.push_back({c.why, Head + "\r\n" + c.rows, c.problem, c.output});
    }
    ExpectPacks(base, "x.csv", files);
}

// Rows in the export's own spelling are told by their bytes; every way a
// row leaves that spelling, or its order, is read as any other CSV row is,
// with the same line numbers after names that span lines.
TEST(PackCsvAsExported, EveryRowReadsAsTheGeneralReaderReadsIt) {
    // No name and no line end, so that each case can add its own name, quoted or bare, and its own
    // way to end the line.
    const std::string first = "0,0,24,0x0012,0x0340,0x05003039,0x05,12.345,";
    const std::string second = "0,1,32,0xABCD,0x0001,0xFF0005DC,0xFF,1.500,";
    const Bytes base = ExampleDatabase();
    Bytes edited = base;
    // The value of entry 0 is four bytes past its start at 24, after the two codes. One more than
    // 0x05003039 is 12.346 as a decimal.
    SetI32(edited, 28, 0x0500303A);
    const std::vector<CsvCase> cases = {
        {"as exported, bare names", first + "Alpha\r\n" + second + "Beta\r\n", "", base},
        {"LF line ends and no line end last", first + "\n" + second, "", base},
        {"the other order", second + "\r\n" + first + "\r\n", "", base},
        {"a blank line between", first + "\r\n\r\n" + second + "\r\n", "", base},
        {"a CR alone inside a name", first + "A\rB\r\n" + second + "\r\n", "", base},
        {"leading zeros and lowercase digits",
         "00,0,24,0x0012,0x0340,0x05003039,0x05,12.345,\r\n0,1,32,0xabcd,0x0001,0xff0005dc,0xff,"
         "1.5,\r\n",
         "", base},
        {"a changed value in the export's spelling",
         "0,0,24,0x0012,0x0340,0x0500303A,0x05,12.346,\r\n" + second + "\r\n", "", edited},
        {"a quoted name over two lines, then a wrong offset",
         first + "\"Al\"\"pha\r\nBeta\"\r\n" + Replace(second, ",32,", ",40,") + "\r\n",
         "DIR/x.csv line 4: expected offset 32 for section 0 entry 1, found 40",
         {}},
        {"a quoted name that does not end",
         first + "\"Alpha\r\n" + second + "\r\n",
         "DIR/x.csv line 2: a quoted field does not end",
         {}},
        {"a field after the name",
         first + "Alpha,more\r\n" + second + "\r\n",
         "DIR/x.csv line 2: expected 9 fields, as the header on line 1 has, found 10",
         {}},
        {"given twice",
         first + "\r\n" + second + "\r\n" + first + "\r\n",
         "DIR/x.csv line 4: section 0 entry 0 is given twice, first on line 2",
         {}},
        {"an entry past the section's end",
         first + "\r\n" + second + "\r\n0,2,40,0x0000,0x0000,0x00000000,0x00,0.000,\r\n",
         "DIR/x.csv line 4: section 0 has 2 entries in the base, entry 2 is not one of them (use "
         "--resize to add or remove entries)",
         {}},
        {"one row short",
         first + "\r\n",
         "DIR/x.csv line 2: section 0 has 2 entries in the base, the file gives 1 (use --resize "
         "to add or remove entries)",
         {}},
    };
    ExpectCsvPacks(base, cases);
}

// Twelve like entries, so that only the index and the offset tell the rows
// apart: the offset gains a digit at entry 3 (104), the index at entry 10.
TEST(PackCsvAsExported, LikeRowsAreToldByTheirIndexAndOffset) {
    const Bytes base =
        Database({SectionBytes(64, std::vector<Entry>(12, {0x0012, 0x0340, 0x05003039}))});
    // With one section the table ends at 16, and 64 more bytes bring the first entry to 80; twelve
    // entries of 8 bytes end at 176. The offsets that `row` computes rest on this.
    ASSERT_EQ(base.size(), 176u);
    const auto row = [](int i) {
        return "0," + std::to_string(i) + "," + std::to_string(80 + 8 * i) +
               ",0x0012,0x0340,0x05003039,0x05,12.345,\r\n";
    };
    std::string all;
    for (int i = 0; i < 12; ++i) {
        all += row(i);
    }
    Bytes edited = base;
    // Entry 10 begins at 80 + 80 = 160, and its value four bytes later, at 164.
    SetI32(edited, 80 + 8 * 10 + 4, 0x0500303A);
    const std::vector<CsvCase> cases = {
        {"in order", all, "", base},
        {"entry 10 changed",
         Replace(all, row(10), "0,10,160,0x0012,0x0340,0x0500303A,0x05,12.346,\r\n"), "", edited},
        {"entry 10 again last",
         all + row(10),
         "DIR/x.csv line 14: section 0 entry 10 is given twice, first on line 12",
         {}},
        {"entry 3 again after entry 4",
         Replace(all, row(4), row(4) + row(3)),
         "DIR/x.csv line 7: section 0 entry 3 is given twice, first on line 5",
         {}},
    };
    ExpectCsvPacks(base, cases);
}

// A document's entries are held until their section's object ends, which
// may give its index last: every field they give reaches the edit as read.
TEST(PackJsonDocument, HeldEntriesKeepEveryField) {
    const Bytes base = ExampleDatabase();
    // The base with the 32 bits at byte `at` replaced. The cast keeps the bits of values such as
    // 0xFF0005DD, which are too large for a signed number.
    const auto with = [&](std::size_t at, std::uint32_t value) {
        Bytes edited = base;
        SetI32(edited, at, static_cast<std::int32_t>(value));
        return edited;
    };
    const auto document = [](const std::string& second) {
        return "{\"sections\":[\n{\"entries\":[\n" + Entry0 + ",\n" + second +
               "\n],\"index\":0}]}\n";
    };
    struct Case {
        const char* why;
        std::string second;  // the object of entry 1
        std::string problem; // with DIR/ for the folder; empty: packs to `output`
        Bytes output;
    };
    // Entry 1 begins at 32 with its codes and has its value at 36. Each partial field has to leave
    // the other bits alone: high_byte 1 turns 0xFF0005DC into 0x010005DC, while low_24 1501 and
    // the decimal 1.501 both give 0xFF0005DD. The codes are set by one write, code_a 1 in the low
    // half and code_b 2 in the high half. In the conflict, the value's low bits say 1501 and the
    // decimal says 2000.
    const std::vector<Case> cases = {
        {"as the base has it, every field",
         "{\"index\":1,\"offset\":32,\"code_a\":43981,\"code_b\":1,\"value\":4278191580,"
         "\"high_byte\":255,\"low_24\":1500,\"decimal\":\"1.500\"}",
         "", base},
        {"the value", "{\"index\":1,\"value\":4278191581}", "", with(36, 0xFF0005DD)},
        {"the high byte", "{\"index\":1,\"high_byte\":1}", "", with(36, 0x010005DC)},
        {"the low 24 bits", "{\"index\":1,\"low_24\":1501}", "", with(36, 0xFF0005DD)},
        {"the decimal", "{\"index\":1,\"decimal\":\"1.501\"}", "", with(36, 0xFF0005DD)},
        {"the codes", "{\"index\":1,\"code_a\":1,\"code_b\":2}", "", with(32, 0x00020001)},
        {"another offset",
         "{\"index\":1,\"offset\":40}",
         "DIR/sections.json line 4: expected offset 32 for section 0 entry 1, found 40",
         {}},
        {"the value and the decimal apart",
         "{\"index\":1,\"value\":4278191581,\"decimal\":\"2.000\"}",
         "DIR/sections.json line 4: value and decimal change the same bits to different values",
         {}},
        {"an index past the section",
         "{\"index\":2}",
         "DIR/sections.json line 4: section 0 has 2 entries in the base, entry 2 is not one of "
         "them (use --resize to add or remove entries)",
         {}},
    };
    std::vector<FileCase> files;
    for (const Case& c : cases) {
        files.push_back({c.why, document(c.second), c.problem, c.output});
    }
    ExpectPacks(base, "sections.json", files);
}

} // namespace
