// The spelling of the section files, written and read back: what a writer
// makes its parser takes to the same value, and what no writer makes is
// refused.
#include "SectionFormat.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies the fields into strings of their own, so that one comparison covers both the count and
// the texts of a whole record.
std::vector<std::string> Texts(const CsvRecord& record) {
    return {record.Fields.begin(), record.Fields.end()};
}

// Each value goes through both writers, and each text they make goes back through the parsers. The
// digits are the exact width for a writer but only an upper limit for a parser, which is why the
// shortened texts at the end of the loop are read with the same number.
TEST(HexForm, WritesUppercaseToItsWidthAndReadsBackWithOrWithoutThePrefix) {
    struct Case {
        std::uint32_t value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0, 2, "00"},
        {0x7F, 2, "7F"},
        {0xFF, 2, "FF"},
        {0, 4, "0000"},
        {0x12, 4, "0012"},
        {0xFFFF, 4, "FFFF"},
        {0xFFFFFF, 6, "FFFFFF"},
        {0, 8, "00000000"},
        {0xFF0005DC, 8, "FF0005DC"},
        {0xFFFFFFFF, 8, "FFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto digits = static_cast<std::size_t>(c.digits);
        EXPECT_EQ(Hex(c.value, c.digits), c.text);
        // Starting from "x," shows that the field is added behind what is already there, with no
        // separator of its own. The same two characters are cut off again below to get the bare
        // field.
        std::string csv = "x,";
        AppendCsvHex(csv, c.value, c.digits);
        EXPECT_EQ(csv, std::string("x,0x") + c.text);
        EXPECT_EQ(ParseHex(c.text, digits), c.value);
        EXPECT_EQ(ParseCsvHex(csv.substr(2), digits), c.value);
        EXPECT_EQ(ParseCsvHex(c.text, digits), c.value);
        // Lowercase, a capital X, and without the leading zeros a
        // spreadsheet drops.
        std::string lower = c.text;
        for (char& ch : lower) {
            // std::tolower is defined only for values an unsigned char can hold and for EOF, so a
            // plain char, which may be negative, is converted first.
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(ParseCsvHex("0X" + lower, digits), c.value);
        // "0012" has its first other digit at 2, which gives "12". For "0000" the search finds
        // nothing and returns npos, so the minimum picks 3, the last position, and one "0" stays.
        // Without that limit substr would throw for a zero.
        const std::string trimmed = std::string(c.text).substr(
            std::min(std::string(c.text).find_first_not_of('0'), std::strlen(c.text) - 1));
        EXPECT_EQ(ParseHex(trimmed, digits), c.value) << trimmed;
    }
}

TEST(HexForm, RefusesWhatNoWriterMakes) {
    struct Case {
        const char* text;
        std::size_t digits;
    };
    // "0x12" is four characters long and so within its width: it is the x that is refused, since
    // ParseHex takes no prefix. Signs, spaces and points are not skipped either.
    const Case cases[] = {
        {"", 4},    {"12345", 4}, {"G1", 2}, {"0x12", 4}, {" 12", 4},
        {"12 ", 4}, {"-1", 4},    {"+1", 4}, {"1.0", 4},  {"123456789", 8},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseHex(c.text, c.digits).has_value()) << c.text;
    }
    // The width counts the digits behind the prefix, so "0x12345" is one too long for 4. Just one
    // whole prefix at the very front is taken off: "0x0x1" leaves "0x1", which is no hex number,
    // and "0x" leaves no digits.
    const Case csvCases[] = {{"0x", 4},    {"0x12345", 4}, {"0xG", 2}, {"x12", 4},
                             {"0x0x1", 4}, {"00x1", 4},    {"", 2}};
    for (const Case& c : csvCases) {
        EXPECT_FALSE(ParseCsvHex(c.text, c.digits).has_value()) << c.text;
    }
}

TEST(ThousandthsForm, WritesThreePlacesAndReadsBackExactly) {
    // 16777215 is 0xFFFFFF, the largest value of 24 bits. 7 shows that the places behind the point
    // are padded with zeros, and 1000 that they are written even when all are zero.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "0.000"},    {7, "0.007"},        {1500, "1.500"},         {12345, "12.345"},
        {1000, "1.000"}, {999999, "999.999"}, {16777215, "16777.215"}, {1000000, "1000.000"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(Thousandths(value), text) << value;
        EXPECT_EQ(ParseThousandths(text), value) << text;
    }
    // What a spreadsheet makes of them: trailing zeros dropped, leading
    // zeros kept.
    const std::vector<std::pair<std::string, std::uint32_t>> shortened = {
        {"12.3", 12300},     {"12", 12000},    {"0.5", 500},
        {"16777", 16777000}, {"007.25", 7250}, {"0", 0},
    };
    // Read in one direction only, as several texts stand for the same value. The places present
    // count from the point: "12.3" is 12 * 1000 + 300, not 12 * 1000 + 3.
    for (const auto& [text, value] : shortened) {
        EXPECT_EQ(ParseThousandths(text), value) << text;
    }
}

TEST(ThousandthsForm, RefusesWhatIsNoDecimalOrDoesNotFit24Bits) {
    // "16777.216" is 16777216, one more than 24 bits hold. A fourth place is refused, not rounded,
    // and a point needs digits on both sides.
    for (const char* text : {"16777.216", "16778", "99999999", "1.2345", "1.", ".5", "", "-1",
                             "1,5", " 1.5", "1.5 ", "1e3", "0x10", "1.a", "1..5", "1.5.0"}) {
        EXPECT_FALSE(ParseThousandths(text).has_value()) << text;
    }
}

TEST(IndexForm, TakesOneToTwelveDigits) {
    EXPECT_EQ(ParseIndex("0"), 0);
    EXPECT_EQ(ParseIndex("000123"), 123);
    // The largest text of twelve digits needs more than 32 bits, so the result has to be a 64-bit
    // number.
    EXPECT_EQ(ParseIndex("999999999999"), 999999999999);
    for (const char* text : {"", "1234567890123", "-1", "+1", "1 ", " 1", "1.0", "0x1"}) {
        EXPECT_FALSE(ParseIndex(text).has_value()) << text;
    }
}

TEST(CsvColumns, TheHeaderIsTheNamesInOrderAndEachNameFindsItsColumn) {
    // Spelled out in full, so that a renamed or moved column fails here even if the names still
    // agree with each other.
    EXPECT_EQ(CsvHeader(), "section,index,offset,code_a,code_b,value,high_byte,decimal,name");
    // The cast relies on the enumerators running from 0 without gaps up to CsvColumnCount.
    for (std::size_t c = 0; c < CsvColumnCount; ++c) {
        const auto column = static_cast<CsvColumn>(c);
        EXPECT_EQ(CsvColumnNamed(CsvColumnName(column)), column) << CsvColumnName(column);
    }
    // Names match exactly: case counts, and spaces around a name are not trimmed.
    for (const char* other : {"", "Section", " code_a", "code_a ", "low_24", "notes"}) {
        EXPECT_FALSE(CsvColumnNamed(other).has_value()) << other;
    }
}

TEST(CsvFields, AreQuotedOnlyWhenTheyMustBeAndReadBackAsTheyWere) {
    // A comma, a quote, a CR or an LF brings on the quotes; spaces and bytes above 0x7F do not.
    // Quotes inside are doubled, so a field of one quote becomes four characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain name", "plain name"},
        {" spaced ", " spaced "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\rend", "\"line\rend\""},
        {"line\nend", "\"line\nend\""},
        {"line\r\nend", "\"line\r\nend\""},
        {"caf\xE9", "caf\xE9"},
    };
    for (const auto& [field, csv] : cases) {
        std::string out = "x,";
        AppendCsvField(out, field);
        EXPECT_EQ(out, "x," + csv) << field;
        out += "\r\n";
        CsvReader reader(out);
        CsvRecord record;
        ASSERT_EQ(reader.Next(record).Status, CsvStatus::Record) << field;
        EXPECT_EQ(Texts(record), (std::vector<std::string>{"x", field}));
        // The line end closes the record and does not open an empty one behind it.
        EXPECT_EQ(reader.Next(record).Status, CsvStatus::End);
    }
}

// Written out: the row of the export, and every field read back from it.
TEST(CsvRows, FollowTheHeaderAndReadBackToTheEntry) {
    struct Case {
        std::int32_t section;
        std::int64_t index;
        std::int64_t offset;
        Entry entry;
        std::string name;
        std::string row;
    };
    // In the first row 0x05003039 splits into the high byte 0x05 and the low 24 bits 0x3039, which
    // is 12345 and is written as 12.345. An empty name still leaves its comma, so the row keeps
    // all its columns.
    const Case cases[] = {
        {3,
         17,
         160,
         {0x0012, 0x0340, 0x05003039},
         "a, \"b\"",
         "3,17,160,0x0012,0x0340,0x05003039,0x05,12.345,\"a, \"\"b\"\"\"\r\n"},
        {0, 0, 8, {0, 0, 0}, "", "0,0,8,0x0000,0x0000,0x00000000,0x00,0.000,\r\n"},
        {2147483647,
         268435455,
         2147483640,
         {0xFFFF, 0xFFFF, 0xFFFFFFFF},
         "Corvan 1.6 GL",
         "2147483647,268435455,2147483640,0xFFFF,0xFFFF,0xFFFFFFFF,0xFF,16777.215,Corvan 1.6 "
         "GL\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendCsvRow(out, c.section, c.index, c.offset, c.entry, c.name);
        EXPECT_EQ(out, c.row);
        CsvReader reader(out);
        CsvRecord record;
        ASSERT_EQ(reader.Next(record).Status, CsvStatus::Record);
        // Has to stop the test on a mismatch, because the lambda below indexes the fields
        // unchecked by column number.
        ASSERT_EQ(record.Fields.size(), CsvColumnCount);
        const auto field = [&](CsvColumn column) {
            return record.Fields[static_cast<std::size_t>(column)];
        };
        EXPECT_EQ(ParseIndex(field(CsvColumn::Section)), c.section);
        EXPECT_EQ(ParseIndex(field(CsvColumn::Index)), c.index);
        EXPECT_EQ(ParseIndex(field(CsvColumn::Offset)), c.offset);
        EXPECT_EQ(ParseCsvHex(field(CsvColumn::CodeA), 4), c.entry.CodeA);
        EXPECT_EQ(ParseCsvHex(field(CsvColumn::CodeB), 4), c.entry.CodeB);
        EXPECT_EQ(ParseCsvHex(field(CsvColumn::Value), 8), c.entry.Value);
        // This column and the decimal one are both derived from the value column, so they are
        // checked against the two parts of the same number.
        EXPECT_EQ(ParseCsvHex(field(CsvColumn::HighByte), 2), c.entry.Value >> 24);
        EXPECT_EQ(ParseThousandths(field(CsvColumn::Decimal)), c.entry.Value & Low24Mask);
        EXPECT_EQ(field(CsvColumn::Name), c.name);
    }
}

TEST(CsvReading, GivesEachRecordWithTheLineItStartsOn) {
    struct Record {
        std::vector<std::string> fields;
        std::int64_t line;
    };
    struct Case {
        const char* why;
        std::string text;
        std::vector<Record> records;
        std::string broken; // the problem after the records, or empty for the end
        std::int64_t brokenLine;
    };
    // Lines are counted in the text, not in records: the quoted CR LF takes up a line, so "next"
    // starts on 3. The open quote is reported on 2, where its record starts, not on 3, where the
    // text runs out. A blank line is a record with one empty field, while an empty text has no
    // record. After a closing quote a lone CR carries the field on as bare text, in which later
    // quotes are data, but a letter there breaks the record.
    const std::vector<Case> cases = {
        {"CR LF and LF ends", "a,b\r\nc,d\n", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}, "", 0},
        {"no end after the last", "a,b", {{{"a", "b"}, 1}}, "", 0},
        {"nothing", "", {}, "", 0},
        {"blank lines", "\r\n\n", {{{""}, 1}, {{""}, 2}}, "", 0},
        {"empty fields", ",,\n", {{{"", "", ""}, 1}}, "", 0},
        {"a CR alone is data", "a\rb\n", {{{"a\rb"}, 1}}, "", 0},
        {"a quote inside a bare field is data", "a\"b,c\n", {{{"a\"b", "c"}, 1}}, "", 0},
        {"quoted line ends count",
         "\"two\r\nlines\",z\r\nnext\r\n",
         {{{"two\r\nlines", "z"}, 1}, {{"next"}, 3}},
         "",
         0},
        {"doubled quotes", "\"\"\"\",\"a\"\"\"\n", {{{"\"", "a\""}, 1}}, "", 0},
        {"a quote that does not end",
         "ok\n\"open\nstill",
         {{{"ok"}, 1}},
         "a quoted field does not end",
         2},
        {"a CR alone after a quoted field is data, and so is the rest",
         "\"a\"\"b\"\rc\"d,\"e\"\rf\r\n\"\"\rg\n",
         {{{"a\"b\rc\"d", "e\rf"}, 1}, {{"\rg"}, 2}},
         "",
         0},
        {"a record's doubled quotes with bare fields around",
         "x,\"1\"\"2\",y,\"3\"\"\"\"\"\n",
         {{{"x", "1\"2", "y", "3\"\""}, 1}},
         "",
         0},
        {"text after a quoted field",
         "\"a\"b\n",
         {},
         "expected a comma or the line end after a "
         "quoted field",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CsvReader reader(c.text);
        // One record serves all the calls, so a shorter record after a longer one, such as "next"
        // after two fields, also shows that no old fields stay behind.
        CsvRecord record;
        for (const Record& expected : c.records) {
            ASSERT_EQ(reader.Next(record).Status, CsvStatus::Record);
            EXPECT_EQ(Texts(record), expected.fields);
            EXPECT_EQ(record.Line, expected.line);
        }
        // One call beyond the expected records, which must give the end or the problem and not a
        // further record.
        const CsvStep last = reader.Next(record);
        if (c.broken.empty()) {
            EXPECT_EQ(last.Status, CsvStatus::End);
        } else {
            EXPECT_EQ(last.Status, CsvStatus::Broken);
            EXPECT_EQ(last.Problem, c.broken);
            // The line is set for a broken record too, so a caller can say where the problem
            // starts.
            EXPECT_EQ(record.Line, c.brokenLine);
        }
    }
}

TEST(ByteOrderMark, OnlyAWholeOneInFrontIsPassedOver) {
    // One mark at most is removed, so the second of two stays as text, as do a mark cut short and
    // one further back. A \x escape takes in every hex digit that follows: text starting with 0-9
    // or a-f would need a literal of its own after the mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xEF\xBB\xBFsection", "section"},
        {"section", "section"},
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBBsection", "\xEF\xBBsection"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
    };
    for (const auto& [text, rest] : cases) {
        EXPECT_EQ(WithoutBom(text), rest) << text;
    }
}

} // namespace
