// The packer in process: every form read back into a copy of its base that
// is the base itself when nothing changed, exactly the edited fields when
// something did, and each refusal with its place.
#include "Pack.h"
#include "Fixtures.h"
#include "PackHelpers.h"
#include "SourceFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Random sound databases: a few sections anywhere in the file, entry area
// offsets that skip bytes, last entries that borrow, sections that overlap.
std::vector<Bytes> RandomDatabases(int count) {
    // The seed is fixed and the numbers come straight from the engine, whose sequence the C++
    // standard lays down, so a failing base can be made again by running the test again. A new
    // draw added inside the loop shifts the databases that follow it.
    std::mt19937 random(20261224);
    std::vector<Bytes> found;
    while (static_cast<int>(found.size()) < count) {
        const int sections = 1 + static_cast<int>(random() % 5);
        // Sizes run from 60 to 359 bytes. The lower bound matters further down: with five sections
        // the table ends at 8 + 4 * 6 = 32, which leaves 60 - 32 - 12 = 16 as the smallest modulus
        // for a section start, so it cannot reach zero.
        const std::size_t size = 60 + random() % 300;
        Bytes db(size);
        for (auto& b : db) {
            b = static_cast<std::uint8_t>(random());
        }
        const Bytes head = Header();
        // The header replaces the first random bytes, and the offsets written below replace
        // others. What stays random serves as entries and as skipped bytes.
        std::copy(head.begin(), head.end(), db.begin());
        // The table holds one offset more than there are sections, because the last one closes the
        // last section. Three sections give 8 + 4 * 4 = 24.
        const std::size_t tableEnd = 8 + 4 * (static_cast<std::size_t>(sections) + 1);
        for (int k = 0; k < sections; ++k) {
            // A start lies behind the table and leaves at least 13 bytes to the end of the file.
            // Starts are not sorted and may coincide, and a later section can write over an
            // earlier one's entry area offset, so the result may be unsound.
            const auto start =
                static_cast<std::int32_t>(tableEnd + random() % (size - tableEnd - 12));
            SetI32(db, 8 + 4 * static_cast<std::size_t>(k), start);
            // Entry area offsets run from 2 to 8. With 2 the entries begin right behind the offset
            // itself; a larger one leaves a gap before them.
            SetI16(db, static_cast<std::size_t>(start),
                   static_cast<std::int16_t>(2 + random() % 7));
        }
        SetI32(db, 8 + 4 * static_cast<std::size_t>(sections), static_cast<std::int32_t>(size));
        // Databases that the checker turns down are dropped and the loop draws again, so count is
        // the number of sound ones returned, not the number of tries.
        if (CheckSectionTable(db).Table() != nullptr) {
            found.push_back(std::move(db));
        }
    }
    return found;
}

// The emulator takes milliseconds for each file made, so there the corpus's
// bases of thousands of sections stay with the native run.
#ifdef _WIN32
constexpr std::int32_t kMostSections = 256;
#else
constexpr std::int32_t kMostSections = INT32_MAX;
#endif

// Keeps the fuzz corpus's inputs that the section table check accepts. The directory order is
// unspecified, so the number a test reports for one of these bases may mean another file on
// another system.
std::vector<Bytes> SoundCorpus() {
    std::vector<Bytes> sound;
    for (const auto& item : fs::directory_iterator(TOLVANE_SOURCE_DIR "/fuzz/corpus/database")) {
        Bytes db = ReadBytes(item.path().string());
        // The size is tested first because the comparison reads five bytes. Inputs that do not
        // begin as a header does are passed over before their section table is looked at.
        if (db.size() < 5 || !std::equal(db.begin(), db.begin() + 5, Header().begin())) {
            continue;
        }
        const CheckedTable checked = CheckSectionTable(db);
        // Table() is null for a database that was refused, so the null test has to stand before
        // the section count.
        if (checked.Table() != nullptr && checked.Table()->SectionCount() <= kMostSections) {
            sound.push_back(std::move(db));
        }
    }
    return sound;
}

} // namespace

// Nothing is edited between Extract and Pack, so the output can equal the base only if reading a
// form back gives the fields it was written from. The four named bases are numbers 0 to 3 in the
// trace, then come the corpus and the 60 random ones.
TEST(PackRoundTrip, UnchangedFilesOfEveryFormGiveTheBaseBack) {
    std::vector<Bytes> bases = {ExampleDatabase(), TwoSections(), Borrowing(),
                                ReadBytes(TOLVANE_SOURCE_DIR "/examples/sample.usedcar")};
    const std::vector<Bytes> corpus = SoundCorpus();
    // Without a least number, a corpus filtered down to nothing would leave this part passing with
    // nothing tried.
    ASSERT_GE(corpus.size(), 8u);
    bases.insert(bases.end(), corpus.begin(), corpus.end());
    const std::vector<Bytes> random = RandomDatabases(60);
    bases.insert(bases.end(), random.begin(), random.end());
    for (std::size_t n = 0; n < bases.size(); ++n) {
        for (const Form form : {Form::Text, Form::TextNamed, Form::Csv, Form::Json, Form::Jsonl}) {
            SCOPED_TRACE(std::string(FormName(form)) + ", base " + std::to_string(n));
            // Each form and base gets a new folder. Text and TextNamed both write names such as
            // 00.txt, and files left over from another round would be read as edits.
            const TempDir dir;
            Extract(bases[n], form, dir);
            // The last argument tells Pack that text lines may carry a name in place of the codes,
            // which holds for files extracted as TextNamed.
            const Packed packed = Pack(bases[n], {dir.Path().string()}, form == Form::TextNamed);
            // ASSERT returns from the function, so one problem ends the test for the remaining
            // bases too; the trace tells which form and base it was.
            ASSERT_EQ(packed.Problem, "");
            EXPECT_EQ(packed.Output, bases[n]);
            // Equal bytes could also come from an edit that wrote back what was there, so the list
            // of changes has to be empty as well.
            EXPECT_TRUE(packed.Changes.empty());
        }
    }
}

// One value, one code pair, one high byte, changed in each form's own way.
struct EditCase {
    Form form;
    // File name, text to find, its replacement.
    std::vector<std::tuple<std::string, std::string, std::string>> replace;
};

// The array is indexed by the enumerator's number, so its order has to match the declaration of
// Form, and a new form needs a name here or the index runs past the end.
void PrintTo(const EditCase& c, std::ostream* os) {
    const char* names[] = {"Text", "TextWithBodyList", "Csv", "Json", "Jsonl"};
    *os << names[static_cast<int>(c.form)];
}

// The fixture holds no state: the parameter carries the whole case and the test body makes its own
// folders.
class PackEdit : public testing::TestWithParam<EditCase> {};

// TwoSections: (0x0012, 0x0340, 0x05003039) in section 0; (0x0001, 0x0002,
// 0) and (0xBEEF, 0x00FF, 0x7FFFFFFF) in section 1.
TEST_P(PackEdit, ExactlyTheEditedFieldsDiffer) {
    const EditCase& c = GetParam();
    const Bytes base = TwoSections();
    const TempDir dir;
    Extract(base, c.form, dir);
    for (const auto& [file, from, to] : c.replace) {
        // The file is read again for each replacement because a row may edit one file twice. In
        // the Text row 01.txt gets its codes first, and its high byte on top of that.
        const std::string text = ReadFile(dir.File(file));
        // If the wording of an export shifts, the test stops here and shows the text it looked
        // for, instead of failing later on a missing change.
        ASSERT_NE(text.find(from), std::string::npos) << from;
        WriteFile(dir.File(file), Replace(text, from, to));
    }
    const Packed packed = Pack(base, {dir.Path().string()}, c.form == Form::TextNamed);
    ASSERT_EQ(packed.Problem, "");
    // Starting from the base makes the comparison cover the bytes that must stay as they were, not
    // just the edited ones.
    Bytes expected = base;
    // Section 0 entry 0's value becomes 13.000; section 1 entry 0's codes
    // 0x0101/0x0202; section 1 entry 1's high byte 0x12.
    SetI32(expected, 20 + 2 + 4, 0x050032C8);
    // One 32-bit write sets both codes of the entry at 32. The file is little-endian, so the low
    // half 0x0101 lands in bytes 32 and 33 as code_a and the high half 0x0202 in bytes 34 and 35
    // as code_b.
    SetI32(expected, 30 + 2, 0x02020101);
    // Section 1 starts at 30; 2 skips its entry area offset, 8 skips entry 0, and 7 reaches the
    // last byte of entry 1, the top byte of its value: byte 47.
    expected[30 + 2 + 8 + 7] = 0x12;
    EXPECT_EQ(packed.Output, expected);
    // Four fields were edited but three changes are listed, because both codes of section 1 entry
    // 0 belong to one EntryChange. The list runs by section and entry, whatever form the edits
    // came in.
    ASSERT_EQ(packed.Changes.size(), 3u);
    EXPECT_EQ(DescribeChange(packed.Changes[0]), "section 0 entry 0: value 05 12.345 -> 05 13.000");
    EXPECT_EQ(DescribeChange(packed.Changes[1]),
              "section 1 entry 0: code_a 0001 -> 0101, code_b 0002 -> 0202");
    EXPECT_EQ(DescribeChange(packed.Changes[2]),
              "section 1 entry 1: value 7F 16777.215 -> 12 16777.215");

    // Extracted again, only those lines differ from the first extraction.
    const TempDir again;
    // The second look is taken as CSV for every row, whatever form the edit had, so that one pair
    // of expected texts serves the whole table.
    Extract(packed.Output, Form::Csv, again);
    const TempDir before;
    Extract(base, Form::Csv, before);
    // One changed value shows in two columns. 0x05003039 is the high byte 0x05 over 12345, and
    // 0x050032C8 is the same high byte over 13000, printed as 13.000.
    EXPECT_EQ(ReadFile(again.File("00.csv")),
              Replace(ReadFile(before.File("00.csv")), "0x05003039,0x05,12.345",
                      "0x050032C8,0x05,13.000"));
    // The inner Replace sets entry 0's codes, the outer one entry 1's value and high byte. The
    // decimal after them stays 16777.215, since the low 24 bits are still 0xFFFFFF.
    EXPECT_EQ(ReadFile(again.File("01.csv")),
              Replace(Replace(ReadFile(before.File("01.csv")), "0x0001,0x0002,", "0x0101,0x0202,"),
                      "0x7FFFFFFF,0x7F,", "0x12FFFFFF,0x12,"));
}

// The rows reach the same three changes by different fields. Where a form shows a value in several
// ways, changing one of them is enough: the Json row sets low_24 and leaves decimal, the Jsonl row
// does the reverse. In decimal, 257 and 514 are 0x0101 and 0x0202, 18 is 0x12, and 318767103 is
// 0x12FFFFFF. The text form puts code_b before code_a, hence 0202 0101.
INSTANTIATE_TEST_SUITE_P(
    EachForm, PackEdit,
    testing::Values(
        EditCase{Form::Text,
                 {{"00.txt", "05  12.345", "05  13.000"},
                  {"01.txt", "0002 0001", "0202 0101"},
                  {"01.txt", "7F 16777.215", "12 16777.215"}}},
        // The named entry's name may change freely; its codes are hidden.
        EditCase{Form::TextNamed,
                 {{"00.txt", "05  12.345 Example name", "05  13.000 Renamed"},
                  {"01.txt", "0002 0001", "0202 0101"},
                  {"01.txt", "7F 16777.215 Beef", "12 16777.215 Beef"}}},
        // A spreadsheet drops trailing zeros and changes one column only:
        // the decimal for the value, the value for the high byte. The
        // codes come back without their 0x, as typed by hand.
        EditCase{Form::Csv,
                 {{"00.csv", "0x05003039,0x05,12.345", "0x05003039,0x05,13"},
                  {"01.csv", "0x0001,0x0002,", "101,202,"},
                  {"01.csv", "0x7FFFFFFF,0x7F,", "0x12FFFFFF,0x7F,"}}},
        EditCase{Form::Json,
                 {{"sections.json", "\"low_24\":12345,\"decimal\":\"12.345\"",
                   "\"low_24\":13000,\"decimal\":\"12.345\""},
                  {"sections.json", "\"code_a\":1,\"code_b\":2", "\"code_a\":257,\"code_b\":514"},
                  {"sections.json", "\"high_byte\":127", "\"high_byte\":18"}}},
        // JSON Lines: the same entry objects, each with its section.
        EditCase{Form::Jsonl,
                 {{"sections.jsonl", "\"low_24\":12345,\"decimal\":\"12.345\"",
                   "\"low_24\":12345,\"decimal\":\"13\""},
                  {"sections.jsonl", "\"code_a\":1,\"code_b\":2", "\"code_a\":257,\"code_b\":514"},
                  {"sections.jsonl", "\"value\":2147483647", "\"value\":318767103"}}}),
    RowName);

// Each refusal names the file and the line, and what was expected.
struct RefusalCase {
    const char* name;
    Bytes base;
    // Given to Pack in this order, which decides the file a conflict is reported in and the file
    // it refers back to.
    std::vector<std::pair<std::string, std::string>> files; // name, text
    // DIR/ stands for the test's own folder, which is not known until the test runs.
    std::vector<std::string> says;                          // parts of the message
};

// GoogleTest picks this overload up when it prints a parameter; without it a failing row would
// show as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PackRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PackRefusal, NamesThePlaceAndWhatWasExpected) {
    const RefusalCase& c = GetParam();
    const TempDir dir;
    std::vector<std::string> paths;
    for (const auto& [name, text] : c.files) {
        // Rows such as a/00.csv need their folder made first. For a plain name the parent is the
        // test folder, which exists, and the call does nothing.
        fs::create_directories(fs::path(dir.File(name)).parent_path());
        WriteFile(dir.File(name), text);
        // The files are passed one by one, not as their folder, so a name like all.csv is read too
        // and the order is the row's own.
        paths.push_back(dir.File(name));
    }
    const Packed packed = Pack(c.base, paths, false);
    for (const std::string& part : c.says) {
        // Joining an empty name to the path adds the trailing separator, so DIR/ becomes the
        // folder as the message spells it. EXPECT lets one run report each missing part.
        EXPECT_NE(packed.Problem.find(Replace(part, "DIR/", (dir.Path() / "").string())),
                  std::string::npos)
            << "'" << part << "' not in: " << packed.Problem;
    }
    // A refusal must leave the caller with no bytes to write, not with a half-edited copy.
    EXPECT_TRUE(packed.Output.empty());
}

// Strings at file level are initialised from top to bottom, so this one has to stay above
// ExampleCsv, which is built from it.
const std::string CsvHead = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
// The two entries of ExampleDatabase as CSV, at the offsets 24 and 32 where they lie in it. The
// empty last field is the name, and its comma counts: without it a line has 8 fields, not 9.
const std::string ExampleCsv = CsvHead + "0,0,24,0012,0340,05003039,05,12.345,\r\n" +
                               "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n";
// The same two entries in the text form: high byte, low 24 bits in thousandths, code_b, code_a.
// 0xFF0005DC gives FF and 0x5DC = 1500, shown as 1.500.
const std::string ExampleText = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";

// Most rows break a good file in one spot. 16777.216 is one thousandth above the largest 24-bit
// value, 0xFFFFFF = 16777215. ValueAndDecimalDisagree has to change both columns, since a column
// that still equals the base is no edit. In the last two rows the refused byte is borrowed: 08
// lands in byte 37 and code_b 0003 in byte 32, and both bytes have a second reader.
INSTANTIATE_TEST_SUITE_P(
    EachFault, PackRefusal,
    testing::Values(
        RefusalCase{"WrongHex",
                    ExampleDatabase(),
                    {{"00.txt", "05  12.345 0340 0012\r\nG5   1.500 0001 ABCD\r\n"}},
                    {"DIR/00.txt line 2: expected the high byte as two hexadecimal digits", "'G5"}},
        RefusalCase{"ValueBeyond24Bits",
                    ExampleDatabase(),
                    {{"00.txt", "05 16777.216 0340 0012\r\nFF   1.500 0001 ABCD\r\n"}},
                    {"DIR/00.txt line 1: expected the low 24 bits", "16777.215", "'16777.216'"}},
        RefusalCase{"FourPlaces",
                    ExampleDatabase(),
                    {{"00.csv", Replace(ExampleCsv, "1.500", "1.5001")}},
                    {"DIR/00.csv line 3: expected the low 24 bits"}},
        RefusalCase{"WrongColumnCount",
                    ExampleDatabase(),
                    {{"00.csv", Replace(ExampleCsv, "FF,1.500,", "FF,1.500")}},
                    {"DIR/00.csv line 3: expected 9 fields", "found 8"}},
        RefusalCase{"FewerLines",
                    TwoSections(),
                    {{"01.txt", "00   0.000 0002 0001\r\n"}},
                    {"DIR/01.txt line 1: section 1 has 2 entries in the base, the file gives 1"}},
        RefusalCase{"MoreLines",
                    ExampleDatabase(),
                    {{"00.txt", ExampleText + "00   0.000 0000 0000\r\n"}},
                    {"DIR/00.txt line 3: section 0 has 2 entries in the base, entry 2"}},
        RefusalCase{"EmptyTextFile",
                    ExampleDatabase(),
                    {{"00.txt", ""}},
                    {"DIR/00.txt line 1: the file is empty; section 0 has 2 entries"}},
        RefusalCase{"SectionNotInBase",
                    ExampleDatabase(),
                    {{"01.txt", ExampleText}},
                    {"DIR/01.txt line 1: section 1 is not in the base, which has sections 0 to 0"}},
        RefusalCase{"CsvSectionNotInBase",
                    ExampleDatabase(),
                    {{"all.csv", ExampleCsv + "7,0,24,0012,0340,05003039,05,12.345,\r\n"}},
                    {"DIR/all.csv line 4: section 7 is not in the base"}},
        RefusalCase{"OffsetOfAnotherLayout",
                    ExampleDatabase(),
                    {{"00.csv", Replace(ExampleCsv, "0,1,32,", "0,1,40,")}},
                    {"DIR/00.csv line 3: expected offset 32 for section 0 entry 1, found 40"}},
        RefusalCase{"GivenTwiceInOneFile",
                    ExampleDatabase(),
                    {{"00.csv", ExampleCsv + "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n"}},
                    {"DIR/00.csv line 4: section 0 entry 1 is given twice, first on line 3"}},
        // What the first file gave, out of order, is no duplicate in the
        // next: the line found first is the next file's own.
        RefusalCase{"GivenTwiceAfterAnotherFileGaveIt",
                    ExampleDatabase(),
                    {{"a/00.csv", CsvHead + "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n" +
                                      "0,0,24,0012,0340,05003039,05,12.345,\r\n"},
                     {"b/00.csv", ExampleCsv + "0,0,24,0012,0340,05003039,05,12.345,\r\n"}},
                    {"DIR/b/00.csv line 4: section 0 entry 0 is given twice, first on line 2"}},
        RefusalCase{"TwoFilesDisagree",
                    ExampleDatabase(),
                    {{"a/00.txt", Replace(ExampleText, "FF   1.500", "FF   3.500")},
                     {"b/00.csv", Replace(ExampleCsv, "FF,1.500", "FF,2.500")}},
                    {"DIR/b/00.csv line 3: section 0 entry 1 is set differently in DIR/a/00.txt "
                     "line 2"}},
        RefusalCase{"ValueAndDecimalDisagree",
                    ExampleDatabase(),
                    {{"00.csv", Replace(ExampleCsv, "FF0005DC,FF,1.500", "FF0005DD,FF,2.000")}},
                    {"DIR/00.csv line 3: value and decimal change the same bits"}},
        RefusalCase{"NameWhereCodesWereShown",
                    ExampleDatabase(),
                    {{"00.txt", "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n"}},
                    {"DIR/00.txt line 1: expected the codes as BBBB AAAA", "'Example name'"}},
        RefusalCase{
            "JsonSyntax",
            ExampleDatabase(),
            {{"sections.json", "{\"sections\":[\n{\"index\":0,\"entries\":[\n{\"index\":0,}"}},
            {"DIR/sections.json line 3: not a JSON document"}},
        RefusalCase{"JsonFieldOutOfRange",
                    ExampleDatabase(),
                    {{"sections.json", "{\"sections\":[\n{\"index\":0,\"entries\":[\n"
                                       "{\"index\":0,\"code_a\":18,\"code_b\":832},\n"
                                       "{\"index\":1,\"high_byte\":256}\n]}]}"}},
                    {"DIR/sections.json line 4: high_byte must be a whole number from 0 to 255, "
                     "found 256"}},
        RefusalCase{"JsonEntryMissing",
                    TwoSections(),
                    {{"sections.json", "{\"sections\":[\n{\"index\":1,\"entries\":[\n"
                                       "{\"index\":1}\n]}]}"}},
                    {"DIR/sections.json line 3: section 1 has 2 entries in the base, the file "
                     "gives 1"}},
        // Section 0's second entry, at 30, borrows 32-37: section 1's E (its
        // CodeB) and its entry's codes (its value). Its high byte is section
        // 1 entry 0's CodeB.
        RefusalCase{"BorrowedByteReadByAnotherEntry",
                    Borrowing(),
                    {{"00.txt", "03   0.004 0002 0001\r\n08 524.295 0002 0005\r\n"}},
                    {"section 0 entry 1 (DIR/00.txt line 2) changes byte 37, which section 1 "
                     "entry 0 (not edited) with its code_b reads too"}},
        RefusalCase{"BorrowedByteIsAnEntryAreaOffset",
                    Borrowing(),
                    {{"00.txt", "03   0.004 0002 0001\r\n00 524.295 0003 0005\r\n"}},
                    {"section 0 entry 1 (DIR/00.txt line 2) changes byte 32, which the entry "
                     "area offset of section 1 reads too"}}),
    RowName);

TEST(PackShared, BorrowedBytesChangeWhenTheEntryThatOwnsThemChangesAlike) {
    // Section 0 entry 1's high byte (byte 37) is section 1 entry 0's CodeB's
    // high byte: 0x0008 -> 0x0A08 on both sides is one edit.
    const TempDir dir;
    // The entry at 30 has its value in bytes 34 to 37, so the high byte 0A goes to byte 37. Its
    // low 24 bits are 524295 = 0x080007, and its code_b 0002 is section 1's entry area offset;
    // both stay as in the base.
    WriteFile(dir.File("00.txt"), "03   0.004 0002 0001\r\n0A 524.295 0002 0005\r\n");
    // Section 1 entry 0 starts at 34, so its code_b lies in bytes 36 and 37. 0A08 puts 08 and 0A
    // there, the same bytes the line above asks for.
    WriteFile(dir.File("01.txt"), "00   0.009 0A08 0007\r\n");
    const Packed packed = Pack(Borrowing(), {dir.Path().string()}, false);
    ASSERT_EQ(packed.Problem, "");
    Bytes expected = Borrowing();
    expected[37] = 0x0A;
    EXPECT_EQ(packed.Output, expected);
    // One byte differs, but two entries read it, and changes are counted by entry.
    EXPECT_EQ(packed.Changes.size(), 2u);
}

TEST(PackShared, BorrowedBytesThatNothingElseReadsAreFreeToChange) {
    // Section 0 (at 20, E = 2) ends at 32, so its second entry, at 30,
    // borrows 32-37: section 1's E, and bytes that section 1 skips (its E is
    // 10). The entry's value lies in the skipped bytes.
    Bytes db = Header();
    // Three offsets of four bytes end the table at 20, where section 0 starts. Section 1 starts at
    // 32 and the file ends at 50.
    PutI32(db, 20);
    PutI32(db, 32);
    PutI32(db, 50);
    PutU16(db, 2);
    PutEntry(db, 1, 2, 3);
    // Bytes 30 and 31, the last of section 0. They are too few for an entry and become the code_a
    // of the one that borrows.
    PutU16(db, 5);
    // Bytes 32 and 33 have two readers: for section 1 they are the entry area offset, so its
    // entries start at 32 + 10 = 42; for the borrowing entry they are code_b.
    PutU16(db, 10);
    // Filler for bytes 34 to 41, which section 1 skips. The borrowing entry reads the first four
    // as its value, 0x22221111.
    PutEntry(db, 0x1111, 0x2222, 0x33333333);
    PutEntry(db, 7, 8, 9);
    // The offsets above are written by hand, so the size is checked against the last of them
    // before anything rests on the layout.
    ASSERT_EQ(db.size(), 50u);
    // An unsound database would be refused for another reason, and the test would say nothing
    // about borrowed bytes.
    ASSERT_NE(CheckSectionTable(db).Table(), nullptr);
    const TempDir dir;
    // The second line changes the value alone. Its codes 000A and 0005 repeat the base, as a new
    // code_b would move section 1's entries.
    WriteFile(dir.File("00.txt"), "00   0.003 0002 0001\r\n0A   0.100 000A 0005\r\n");
    const Packed packed = Pack(db, {dir.File("00.txt")}, false);
    ASSERT_EQ(packed.Problem, "");
    Bytes expected = db;
    // The value starts at 30 + 4 = 34. High byte 0A over 0.100, stored as 100 = 0x64, gives
    // 0x0A000064.
    SetI32(expected, 34, 0x0A000064);
    EXPECT_EQ(packed.Output, expected);
}

TEST(PackShared, SectionsAtTheSameStartMustBeEditedAlike) {
    // Two sections starting at 16 read the same entry.
    Bytes db = Header();
    // Both sections start at 20, right behind the table. The shared entry lies at 22, with its
    // codes in bytes 22 to 25 and its value from byte 26.
    PutI32(db, 20);
    PutI32(db, 20);
    PutI32(db, 30);
    PutU16(db, 2);
    PutEntry(db, 1, 2, 3);
    ASSERT_NE(CheckSectionTable(db).Table(), nullptr);
    const TempDir dir;
    WriteFile(dir.File("00.txt"), "00   0.004 0002 0001\r\n");
    // Section 1's file still gives the base's 0.003, so it asks for no edit but reads byte 26 as 3
    // where section 0 wants 4.
    WriteFile(dir.File("01.txt"), "00   0.003 0002 0001\r\n");
    const Packed one = Pack(db, {dir.Path().string()}, false);
    // The second reader is named by its file and line and not as "not edited", because a file
    // given to the run holds that entry.
    EXPECT_NE(one.Problem.find("section 0 entry 0 (" + dir.File("00.txt") +
                               " line 1) changes byte 26, which section 1 entry 0 (" +
                               dir.File("01.txt") + " line 1) with its low 24 bits reads too"),
              std::string::npos)
        << one.Problem;
    // With the same new value on both sides the two readers agree, and the shared byte may change.
    WriteFile(dir.File("01.txt"), "00   0.004 0002 0001\r\n");
    const Packed both = Pack(db, {dir.Path().string()}, false);
    ASSERT_EQ(both.Problem, "");
    EXPECT_EQ(both.Output[26], 4);
}

TEST(PackForms, ManyCsvFilesJoinedAndOneDocumentAgreeWithTheTextFiles) {
    // One CSV holding every section (two files joined, headers and all), and
    // the same edit given in text and in JSON: no conflict.
    const Bytes base = TwoSections();
    const TempDir csv;
    Extract(base, Form::Csv, csv);
    const TempDir text;
    Extract(base, Form::Text, text);
    const TempDir json;
    Extract(base, Form::Json, json);
    // The join leaves a second header line in the middle and an empty line at the end. Neither may
    // be taken for an entry.
    WriteFile(csv.File("all.csv"),
              ReadFile(csv.File("00.csv")) + ReadFile(csv.File("01.csv")) + "\r\n");
    WriteFile(csv.File("all.csv"),
              Replace(ReadFile(csv.File("all.csv")), "0x7FFFFFFF,0x7F,", "0x01FFFFFF,0x01,"));
    // The high byte of entry 1 is the one place where 7F stands in this text file.
    WriteFile(text.File("01.txt"), Replace(ReadFile(text.File("01.txt")), "7F", "01"));
    WriteFile(json.File("sections.json"), Replace(ReadFile(json.File("sections.json")),
                                                  "\"high_byte\":127", "\"high_byte\":1"));
    // The files are named one by one, so the unedited 00.csv and 01.csv beside all.csv are not
    // part of this run.
    const Packed packed =
        Pack(base, {csv.File("all.csv"), text.File("01.txt"), json.File("sections.json")}, false);
    ASSERT_EQ(packed.Problem, "");
    Bytes expected = base;
    // Byte 47 is the top byte of section 1 entry 1's value. Three files ask for 0x01 there, and it
    // is one edit.
    expected[47] = 0x01;
    EXPECT_EQ(packed.Output, expected);
}

TEST(PackForms, QuotedCsvNamesAndPrettyJsonAreRead) {
    const TempDir dir;
    WriteFile(dir.File("00.csv"),
              CsvHead + "0,0,24,0012,0340,05003039,05,12.345,\"a, \"\"b\"\"\r\nc\"\r\n" +
                  "0,1,32,abcd,1,FF0005DC,ff,1.5,plain\n");
    // Entry 1 comes before entry 0 and gives just its decimal, while entry 0 gives nothing but its
    // index. Fields left out count as unchanged.
    WriteFile(dir.File("x.json"), "{\n  \"sections\": [\n    {\n      \"index\": 0,\n"
                                  "      \"entries\": [\n        {\n          \"index\": 1,\n"
                                  "          \"decimal\": \"1.5\"\n        },\n"
                                  "        { \"index\": 0 }\n      ]\n"
                                  "    }\n  ]\n}\n");
    const Packed same = Pack(ExampleDatabase(), {dir.File("00.csv"), dir.File("x.json")}, false);
    ASSERT_EQ(same.Problem, "");
    EXPECT_EQ(same.Output, ExampleDatabase());
    // The JSON's line is the entry's own line, however the document is laid out.
    WriteFile(dir.File("x.json"), Replace(ReadFile(dir.File("x.json")), "\"1.5\"", "\"1.6\""));
    // The base has 1.5, the JSON now says 1.6 and the CSV 1.7, so both files edit the field. Had
    // one of them kept 1.5, there would be no conflict.
    WriteFile(dir.File("00.csv"), Replace(ReadFile(dir.File("00.csv")), "1.5,plain", "1.7,plain"));
    const Packed differs = Pack(ExampleDatabase(), {dir.File("00.csv"), dir.File("x.json")}, false);
    EXPECT_NE(differs.Problem.find(dir.File("x.json") +
                                   " line 6: section 0 entry 1 is set "
                                   "differently in " +
                                   dir.File("00.csv") + " line 4"),
              std::string::npos)
        << differs.Problem;
}

// Files of several forms given together, each extracted from the base into
// a folder of its own and edited there: only the fields that differ from the
// base are edits, so files conflict only where they change one field to two
// values.
struct MixedFile {
    Form form;
    // File name, text to find, its replacement.
    std::vector<std::tuple<std::string, std::string, std::string>> replace;
};

// A row either lists changes or gives a refusal. The test branches on whether refusal is empty, so
// a row that is to be packed leaves it so.
struct MixedCase {
    const char* name;
    std::vector<MixedFile> files;
    std::vector<std::string> changes; // as DescribeChange puts them, when packed
    std::string refusal;              // else the message; {N}/: file N's folder
};

void PrintTo(const MixedCase& c, std::ostream* os) {
    *os << c.name;
}

class PackMixedForms : public testing::TestWithParam<MixedCase> {};

// TwoSections: (0x0012, 0x0340, 0x05003039) in section 0; (0x0001, 0x0002,
// 0) and (0xBEEF, 0x00FF, 0x7FFFFFFF) in section 1.
TEST_P(PackMixedForms, OnlyChangedFieldsAreEditsAndConflict) {
    const MixedCase& c = GetParam();
    const Bytes base = TwoSections();
    // Holding the folders by pointer lets the vector grow without copying or moving a TempDir.
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::string> paths;
    bool named = false;
    for (const MixedFile& file : c.files) {
        dirs.push_back(std::make_unique<TempDir>());
        Extract(base, file.form, *dirs.back());
        for (const auto& [name, from, to] : file.replace) {
            const std::string text = ReadFile(dirs.back()->File(name));
            ASSERT_NE(text.find(from), std::string::npos) << from;
            WriteFile(dirs.back()->File(name), Replace(text, from, to));
        }
        paths.push_back(dirs.back()->Path().string());
        // The flag holds for the whole run, so one named text file sets it for the files of other
        // forms beside it too.
        named = named || file.form == Form::TextNamed;
    }
    if (!c.refusal.empty()) {
        std::string expected = c.refusal;
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            std::string mark = "{}/";
            // Inserting the number between the braces turns {}/ into {0}/, {1}/ and so on, the
            // marks that the rows' refusals use for the folders.
            mark.insert(1, std::to_string(i));
            expected = Replace(expected, mark, (dirs[i]->Path() / "").string());
        }
        // The whole message is compared, and in the given order only, because the file read later
        // is named first and reversing the files would swap the two places.
        EXPECT_EQ(Pack(base, paths, named).Problem, expected);
        return;
    }
    // Read in either order, the same edit.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        std::vector<std::string> order = paths;
        if (reversed) {
            std::reverse(order.begin(), order.end());
        }
        const Packed packed = Pack(base, order, named);
        ASSERT_EQ(packed.Problem, "");
        std::vector<std::string> described;
        for (const EntryChange& change : packed.Changes) {
            described.push_back(DescribeChange(change));
        }
        // The list must match in both orders, so it may not depend on which file an edit came
        // from.
        EXPECT_EQ(described, c.changes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FilesOfSeveralForms, PackMixedForms,
    testing::Values(
        // The walk-through's case: the text run's files left as they were
        // beside an edited CSV export of the same base.
        MixedCase{
            "UnchangedTextBesideEditedCsv",
            {{Form::Text, {}}, {Form::Csv, {{"01.csv", "0x7FFFFFFF,0x7F,", "0x12FFFFFF,0x12,"}}}},
            {"section 1 entry 1: value 7F 16777.215 -> 12 16777.215"},
            ""},
        MixedCase{"UnchangedNamedTextBesideEditedCsv",
                  {{Form::TextNamed, {}},
                   {Form::Csv, {{"00.csv", "0x05003039,0x05,", "0x06003039,0x06,"}}}},
                  {"section 0 entry 0: value 05 12.345 -> 06 12.345"},
                  ""},
        MixedCase{"UnchangedJsonAndJsonLinesBesideEditedText",
                  {{Form::Json, {}},
                   {Form::Text, {{"00.txt", "05  12.345", "05  13.000"}}},
                   {Form::Jsonl, {}}},
                  {"section 0 entry 0: value 05 12.345 -> 05 13.000"},
                  ""},
        MixedCase{"TwoFieldsOfOneEntryInTwoForms",
                  {{Form::Text, {{"01.txt", "7F 16777.215", "12 16777.215"}}},
                   {Form::Csv, {{"01.csv", ",0x7F,16777.215,", ",0x7F,1.000,"}}}},
                  {"section 1 entry 1: value 7F 16777.215 -> 12 1.000"},
                  ""},
        MixedCase{"EachCodeInAnotherForm",
                  {{Form::Csv, {{"01.csv", "0xBEEF,0x00FF,", "0xBEEE,0x00FF,"}}},
                   {Form::Jsonl, {{"sections.jsonl", "\"code_b\":255", "\"code_b\":254"}}}},
                  {"section 1 entry 1: code_a BEEF -> BEEE, code_b 00FF -> 00FE"},
                  ""},
        MixedCase{
            "OneChangeGivenAlikeTwice",
            {{Form::Text, {{"00.txt", "05  12.345", "05  13.000"}}},
             {Form::Json, {{"sections.json", "\"decimal\":\"12.345\"", "\"decimal\":\"13\""}}}},
            {"section 0 entry 0: value 05 12.345 -> 05 13.000"},
            ""},
        MixedCase{"OneFieldChangedToTwoValues",
                  {{Form::Text, {{"00.txt", "05  12.345", "05  13.000"}}},
                   {Form::Csv, {{"00.csv", ",0x05,12.345,", ",0x05,14.000,"}}}},
                  {},
                  "{1}/00.csv line 2: section 0 entry 0 is set differently in {0}/00.txt line 1"},
        MixedCase{"OneCodeChangedToTwoValues",
                  {{Form::Jsonl, {{"sections.jsonl", "\"code_a\":48879", "\"code_a\":1"}}},
                   {Form::Text, {{"01.txt", "00FF BEEF", "00FF BEE0"}}}},
                  {},
                  "{1}/01.txt line 2: section 1 entry 1 is set differently in "
                  "{0}/sections.jsonl line 3"}),
    RowName);

TEST(PackForms, JsonKeysInAnyOrderAndAnythingElseIsPassedOver) {
    // The section's index after its entries, fields of no meaning here
    // (nested too), and the entries in another order.
    const TempDir dir;
    // The sections inside note and the index 9 inside extra lie one level too deep and must not be
    // taken for the real ones. As the section's index comes last, its entries are read before it
    // is known where they belong.
    WriteFile(dir.File("x.json"), "{\"note\":{\"sections\":[1,2]},\"sections\":[{\"entries\":[\n"
                                  "{\"extra\":[{\"index\":9}],\"index\":1,\"high_byte\":1},\n"
                                  "{\"name\":null,\"index\":0}],\"other\":{},\"index\":0}]}");
    const Packed packed = Pack(ExampleDatabase(), {dir.File("x.json")}, false);
    ASSERT_EQ(packed.Problem, "");
    Bytes expected = ExampleDatabase();
    // Entry 1 lies at 32, so its high byte is byte 32 + 7 = 39.
    expected[39] = 0x01;
    EXPECT_EQ(packed.Output, expected);
}

TEST(PackForms, AFolderIsReadForSectionFilesOnly) {
    const TempDir dir;
    WriteFile(dir.File("00.txt"), ExampleText);
    // This text would not parse as an entry, so a run without a problem shows that the file was
    // passed over.
    WriteFile(dir.File("notes.txt"), "not an edit");
    WriteFile(dir.File("0.txt"), "not a section file name");
    WriteFile(dir.File("backup.csv"), "not read either");
    const Packed packed = Pack(ExampleDatabase(), {dir.Path().string()}, false);
    EXPECT_EQ(packed.Problem, "");
    const TempDir empty;
    WriteFile(empty.File("notes.txt"), "x");
    // A folder with nothing to read is refused, so that a wrong path does not pass for a run with
    // no changes.
    EXPECT_NE(
        Pack(ExampleDatabase(), {empty.Path().string()}, false).Problem.find("no section files"),
        std::string::npos);
}
