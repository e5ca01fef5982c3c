// tolvane-pack --resize: whole sections from every form, paired with the
// base's entries as diff pairs lines; named lines; appended sections; the
// bases it refuses; the size it refuses.
#include "BodyList.h"
#include "Extraction.h"
#include "Fixtures.h"
#include "PackHelpers.h"
#include "PackRun.h"
#include "SourceFile.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Packs the edits in paths and splits the result: the new database is returned, the message goes
// to problem, which must point to a string, and the changes are copied out if a list is given for
// them.
Bytes Resized(const Bytes& base, const std::vector<std::string>& paths, bool named,
              std::string* problem, std::vector<EntryChange>* changes = nullptr,
              const std::string& body = "") {
    Packed packed = Pack(base, paths, named, true, body);
    *problem = packed.Problem;
    if (changes != nullptr) {
        *changes = packed.Changes;
    }
    return packed.Output;
}

// A plain database made by hand: bytes 5 to 7, the bytes between the table
// and the first section and each section's skipped bytes all random, so
// that a layout that moved or dropped one shows.
Bytes RandomPlain(std::mt19937& random) {
    Bytes db = Header();
    for (std::size_t i = 5; i < 8; ++i) {
        db[i] = static_cast<std::uint8_t>(random());
    }
    const std::size_t sections = 1 + random() % 4;
    // About one database in three draws a gap of 0 to 8 bytes; the others have their first section
    // right behind the table, so both layouts are met.
    const std::size_t gap = random() % 3 == 0 ? random() % 9 : 0;
    std::vector<Bytes> laid;
    for (std::size_t k = 0; k < sections; ++k) {
        const auto e = static_cast<std::int16_t>(2 + random() % 9);
        std::vector<Entry> entries(1 + random() % 5);
        for (Entry& entry : entries) {
            entry = {static_cast<std::uint16_t>(random()), static_cast<std::uint16_t>(random()),
                     static_cast<std::uint32_t>(random())};
        }
        Bytes section = SectionBytes(e, entries);
        // Bytes 0 and 1 of a section hold e itself and must stay as SectionBytes wrote them. The
        // skipped bytes run from 2 up to e, so e = 2 has none and e = 10 has eight.
        for (std::size_t b = 2; b < static_cast<std::size_t>(e); ++b) {
            section[b] = static_cast<std::uint8_t>(random());
        }
        laid.push_back(std::move(section));
    }
    // Offsets count from the start of the file: 8 bytes of header, a table with one number more
    // than there are sections, then the gap. Two sections and a gap of 3 bytes put the first
    // section at 8 + 12 + 3 = 23.
    auto at = static_cast<std::int32_t>(8 + 4 * (sections + 1) + gap);
    for (const Bytes& section : laid) {
        PutI32(db, at);
        at += static_cast<std::int32_t>(section.size());
    }
    // The extra number is the end of the last section and so the size of the file. The gap bytes
    // are added after it, since they lie behind the table and the offsets already count them.
    PutI32(db, at);
    for (std::size_t i = 0; i < gap; ++i) {
        db.push_back(static_cast<std::uint8_t>(random()));
    }
    for (const Bytes& section : laid) {
        db.insert(db.end(), section.begin(), section.end());
    }
    return db;
}

constexpr Form AllForms[] = {Form::Text, Form::TextNamed, Form::Csv, Form::Json, Form::Jsonl};

} // namespace

TEST(Resize, UnchangedFilesOfEveryFormGiveThePlainBaseBack) {
    std::vector<Bytes> bases = {ExampleDatabase(), TwoSections(),
                                ReadBytes(TOLVANE_SOURCE_DIR "/examples/sample.usedcar")};
    std::mt19937 random(4711);
    for (int n = 0; n < 40; ++n) {
        bases.push_back(RandomPlain(random));
    }
    for (std::size_t n = 0; n < bases.size(); ++n) {
        const CheckedTable checked = CheckSectionTable(bases[n]);
        ASSERT_NE(checked.Table(), nullptr);
        // A resize takes plain bases alone, so an irregular one would be refused below and say
        // nothing about the forms.
        ASSERT_EQ(IrregularLayout(*checked.Table()), std::nullopt) << "base " << n;
        for (const Form form : AllForms) {
            SCOPED_TRACE(std::string(FormName(form)) + ", base " + std::to_string(n));
            const TempDir dir;
            Extract(bases[n], form, dir);
            std::string problem;
            std::vector<EntryChange> changes;
            // The flag for named lines follows the form of the export. The empty list of changes
            // is asked for besides the equal bytes, because an entry removed and inserted again
            // would give the same file but two changes.
            EXPECT_EQ(Resized(bases[n], {dir.Path().string()}, form == Form::TextNamed, &problem,
                              &changes),
                      bases[n]);
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(changes.empty());
        }
    }
}

// A CSV may give the rows of its sections mixed: each section takes its own
// rows in the file's order. More than a few rows a section, so that an
// order lost while they are grouped would show.
TEST(Resize, RowsOfSectionsMixedInOneFileKeepTheirOrder) {
    // The 40 entries differ in key and in value, so two that changed places would alter the
    // database. Section 0 then gains an entry at 20 and section 1 grows from one entry to three
    // alike, so the rows have to be both grouped and paired.
    std::vector<Entry> zero;
    for (std::uint16_t i = 0; i < 40; ++i) {
        zero.push_back({static_cast<std::uint16_t>(i + 1), 0x0010, 0x01000000u + i});
    }
    const Entry one{0x0007, 0x0008, 0x00000010};
    const Bytes base = Database({SectionBytes(8, zero), SectionBytes(4, {one})});
    std::vector<Entry> grown = zero;
    grown.insert(grown.begin() + 20, Entry{0x0009, 0x000A, 0x06000006});
    const Bytes wanted = Database({SectionBytes(8, grown), SectionBytes(4, {one, one, one})});

    const TempDir dir;
    Extract(wanted, Form::Csv, dir);
    // Cuts an export into rows with their line ends, leaving out the header row. The text has to
    // end with a line feed, since the search for one is what closes the last row.
    const auto rows = [](const std::string& csv) {
        std::vector<std::string> lines;
        for (std::size_t at = csv.find('\n') + 1; at < csv.size();) {
            const std::size_t end = csv.find('\n', at);
            lines.push_back(csv.substr(at, end + 1 - at));
            at = end + 1;
        }
        return lines;
    };
    const std::string first = ReadFile(dir.File("00.csv"));
    const std::vector<std::string> zeroRows = rows(first);
    const std::vector<std::string> oneRows = rows(ReadFile(dir.File("01.csv")));
    ASSERT_EQ(zeroRows.size(), grown.size());
    ASSERT_EQ(oneRows.size(), 3U);
    std::string mixed = first.substr(0, first.find('\n') + 1);
    for (std::size_t i = 0; i < zeroRows.size(); ++i) {
        // Rows 0, 14 and 28 of section 0 get a row of section 1 put before them. With 41 rows that
        // uses up exactly the three there are, so another number of entries above may need another
        // step here.
        if (i % 14 == 0) {
            mixed += oneRows[i / 14];
        }
        mixed += zeroRows[i];
    }
    const TempDir edits;
    WriteFile(edits.File("mixed.csv"), mixed);
    std::string problem;
    EXPECT_EQ(Resized(base, {edits.File("mixed.csv")}, false, &problem), wanted);
    EXPECT_EQ(problem, "");
}

namespace {

// Section 0 of the base: A, C and F have names in Names, the others not.
const Entry A{0x0012, 0x0340, 0x05003039};
const Entry B{0x0001, 0x0002, 0x01000001};
const Entry C{0xBEEF, 0x00FF, 0x7FFFFFFF};
const Entry D{0x0003, 0x0004, 0x02000002};
const Entry F{0x0100, 0x0096, 0x03000003};
const Entry G{0x0005, 0x0006, 0x04000004};
const Entry H{0x0007, 0x0008, 0x00000010};  // section 1
const Entry X{0x0009, 0x000A, 0x06000006};  // new
const Entry C2{0xBEEF, 0x00FF, 0x7F000001}; // C with another value

// The sections have different entry area offsets, 8 and 4, so an output that mixed them up or used
// one value for both would not equal the wanted database.
Bytes Laid(const std::vector<Entry>& zero, const std::vector<Entry>& one) {
    return Database({SectionBytes(8, zero), SectionBytes(4, one)});
}

struct EditCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<Entry> zero; // section 0 as the files give it
    std::vector<Entry> one;
    std::vector<std::string> changes; // as DescribeChange puts them
};

class ResizeEdit : public testing::TestWithParam<EditCase> {};

// The edited files are the exports of the database the edit should give,
// in each form; packed against the base, they give that database.
TEST_P(ResizeEdit, GivesTheEditedDatabaseInEveryForm) {
    const EditCase& c = GetParam();
    const Bytes base = Laid({A, B, C, D, F, G}, {H});
    const Bytes wanted = Laid(c.zero, c.one);
    for (const Form form : AllForms) {
        SCOPED_TRACE(FormName(form));
        const TempDir dir;
        Extract(wanted, form, dir);
        std::string problem;
        std::vector<EntryChange> changes;
        EXPECT_EQ(Resized(base, {dir.Path().string()}, form == Form::TextNamed, &problem, &changes),
                  wanted);
        ASSERT_EQ(problem, "");
        std::vector<std::string> described;
        for (const EntryChange& change : changes) {
            described.push_back(DescribeChange(change));
        }
        EXPECT_EQ(described, c.changes);
    }
}

// A removed entry is told with its index in the base, an inserted one with its index in the
// result, and a changed entry that moved with both, as in entry 2 (now 3). So MovedToTheFront
// reads as G inserted at 0 and removed from 5. An entry is shown as high byte, decimal, code_b and
// code_a: A with 0x05003039 is 05 12.345 0340 0012. In ReplacedInPlace one line stands for one
// entry, so D turns into X by a change of value and codes.
INSTANTIATE_TEST_SUITE_P(
    Anywhere, ResizeEdit,
    testing::Values(
        EditCase{"InsertedFirst",
                 {X, A, B, C, D, F, G},
                 {H},
                 {"section 0 entry 0 inserted: 06 0.006 000A 0009"}},
        EditCase{"InsertedInTheMiddle",
                 {A, B, C, X, D, F, G},
                 {H},
                 {"section 0 entry 3 inserted: 06 0.006 000A 0009"}},
        EditCase{"InsertedLast",
                 {A, B, C, D, F, G, X},
                 {H},
                 {"section 0 entry 6 inserted: 06 0.006 000A 0009"}},
        EditCase{"RemovedFirst",
                 {B, C, D, F, G},
                 {H},
                 {"section 0 entry 0 removed: 05 12.345 0340 0012"}},
        EditCase{"RemovedInTheMiddle",
                 {A, B, D, F, G},
                 {H},
                 {"section 0 entry 2 removed: 7F 16777.215 00FF BEEF"}},
        EditCase{
            "RemovedLast", {A, B, C, D, F}, {H}, {"section 0 entry 5 removed: 04 0.004 0006 0005"}},
        EditCase{"DownToOne",
                 {G},
                 {H},
                 {"section 0 entry 0 removed: 05 12.345 0340 0012",
                  "section 0 entry 1 removed: 01 0.001 0002 0001",
                  "section 0 entry 2 removed: 7F 16777.215 00FF BEEF",
                  "section 0 entry 3 removed: 02 0.002 0004 0003",
                  "section 0 entry 4 removed: 03 0.003 0096 0100"}},
        EditCase{"Changed",
                 {A, B, C2, D, F, G},
                 {H},
                 {"section 0 entry 2: value 7F 16777.215 -> 7F 0.001"}},
        // As many lines in the stretch as entries: paired in order.
        EditCase{"ReplacedInPlace",
                 {A, B, C, X, F, G},
                 {H},
                 {"section 0 entry 3: value 02 0.002 -> 06 0.006, code_a 0003 -> 0009, code_b "
                  "0004 -> 000A"}},
        // More lines than entries: the changed one pairs by its key or name.
        EditCase{"ChangedBesideAnInsertion",
                 {A, B, X, C2, D, F, G},
                 {H},
                 {"section 0 entry 2 inserted: 06 0.006 000A 0009",
                  "section 0 entry 2 (now 3): value 7F 16777.215 -> 7F 0.001"}},
        EditCase{"ChangedAfterAnInsertion",
                 {X, A, B, C2, D, F, G},
                 {H},
                 {"section 0 entry 0 inserted: 06 0.006 000A 0009",
                  "section 0 entry 2 (now 3): value 7F 16777.215 -> 7F 0.001"}},
        EditCase{"LineDuplicated",
                 {A, B, B, C, D, F, G},
                 {H},
                 {"section 0 entry 2 inserted: 01 0.001 0002 0001"}},
        EditCase{"NamedLineDuplicated",
                 {A, B, C, C, D, F, G},
                 {H},
                 {"section 0 entry 3 inserted: 7F 16777.215 00FF BEEF"}},
        EditCase{"MovedToTheFront",
                 {G, A, B, C, D, F},
                 {H},
                 {"section 0 entry 0 inserted: 04 0.004 0006 0005",
                  "section 0 entry 5 removed: 04 0.004 0006 0005"}},
        EditCase{"BothSections",
                 {A, C, D, F, G},
                 {H, X, H},
                 {"section 0 entry 1 removed: 01 0.001 0002 0001",
                  "section 1 entry 1 inserted: 06 0.006 000A 0009",
                  "section 1 entry 2 inserted: 00 0.016 0008 0007"}}),
    [](const testing::TestParamInfo<EditCase>& row) { return std::string(row.param.name); });

// The body list of the examples gives each name to several keys; one line
// more gives one name to one key.
std::string ExampleNames() {
    // A body list line gives code_a before code_b, the opposite of an extracted line. The added
    // name therefore belongs to code_a 0999 and code_b 0998, and the row Codes writes the same key
    // as 0998 0999.
    return ReadFile(TOLVANE_SOURCE_DIR "/examples/body.txt") + "0999 0998 Unique Roadster\r\n";
}

const Entry Saxby1{0x0106, 0x0D5D, 0x01000001}; // "Saxby Coupe"
const Entry Saxby2{0x011E, 0x0EAE, 0x02000002}; // "Saxby Coupe" too
const Entry Plain1{0x0001, 0x0002, 0x03000003};
const Entry Plain2{0x0003, 0x0004, 0x04000004};

struct NamedCase {
    const char* name;
    std::size_t at; // where the line goes, among the extracted lines
    std::string line;
    Entry entry; // what it gives, when it is taken
    std::string problem;
};

class ResizeNamed : public testing::TestWithParam<NamedCase> {};

TEST_P(ResizeNamed, NewLinesTakeTheKeyTheirNameStandsFor) {
    const NamedCase& c = GetParam();
    // The two entries that show the same name have another between them, so the place of a new
    // line decides which of the two keys its name stands for.
    const std::vector<Entry> was = {Saxby1, Plain1, Saxby2, Plain2};
    const Bytes base = Database({SectionBytes(2, was)});
    const std::string names = ExampleNames();
    const TempDir dir;
    HeldFile source = Hold(base);
    const HeldFile body = Hold(names);
    ASSERT_EQ(ExtractSections(dir.Dir(), source, body).Status, RunStatus::Completed);
    std::string text = ReadFile(dir.File("00.txt"));
    std::size_t at = 0;
    // Passes c.at lines by their CRLF ends, skipping those 2 bytes as well. The offset is then the
    // start of the line that the new one pushes down, or the end of the text when c.at is 4.
    for (std::size_t n = 0; n < c.at; ++n) {
        at = text.find("\r\n", at) + 2;
    }
    text.insert(at, c.line + "\r\n");
    WriteFile(dir.File("00.txt"), text);

    std::string problem;
    const Bytes out = Resized(base, {dir.File("00.txt")}, true, &problem, nullptr, names);
    EXPECT_EQ(problem, c.problem.empty() ? "" : dir.File("00.txt") + " line " + c.problem);
    if (c.problem.empty()) {
        std::vector<Entry> now = was;
        now.insert(now.begin() + static_cast<std::ptrdiff_t>(c.at), c.entry);
        EXPECT_EQ(out, Database({SectionBytes(2, now)}));
    }
}

// In NearestBeforeIsTheLater both Saxby entries stand before place 3, and the nearer one, at 2,
// wins; at place 0 there is none before, so Saxby1 behind the line gives the key. A name that no
// entry shows goes to the body list, which settles it only with a single key: Varda Sedan has
// seven and is refused with all of them listed. The value 0x09000000 | 1000 is the line's 09 and
// 1.000.
INSTANTIATE_TEST_SUITE_P(
    Names, ResizeNamed,
    testing::Values(
        // The nearest entry before the line that shows the name, else after.
        NamedCase{
            "NearestBefore", 1, "09   1.000 Saxby Coupe", {0x0106, 0x0D5D, 0x09000000 | 1000}, ""},
        NamedCase{"NearestBeforeIsTheLater",
                  3,
                  "09   1.000 Saxby Coupe",
                  {0x011E, 0x0EAE, 0x09000000 | 1000},
                  ""},
        NamedCase{"AtTheEnd", 4, "09   1.000 Saxby Coupe", {0x011E, 0x0EAE, 0x09000000 | 1000}, ""},
        NamedCase{"NoneBeforeTakesTheOneAfter",
                  0,
                  "09   1.000 Saxby Coupe",
                  {0x0106, 0x0D5D, 0x09000000 | 1000},
                  ""},
        NamedCase{"OneKeyInTheBodyList",
                  2,
                  "09   1.000 Unique Roadster",
                  {0x0999, 0x0998, 0x09000000 | 1000},
                  ""},
        NamedCase{"Codes", 2, "09   1.000 0998 0999", {0x0999, 0x0998, 0x09000000 | 1000}, ""},
        NamedCase{"SeveralKeysInTheBodyList",
                  2,
                  "09   1.000 Varda Sedan",
                  {},
                  "3: 'Varda Sedan' is the name of 7 keys of the body list (0112 0DD1, 0202 0877, "
                  "021A 061E, 0232 07E6, 030A 02EE, 040A 0058, 0422 0D43); give the line's codes "
                  "as BBBB AAAA"},
        NamedCase{"NoSuchName",
                  2,
                  "09   1.000 Nobody Special",
                  {},
                  "3: no entry of section 0 and no key of the body list is named 'Nobody "
                  "Special'"}),
    [](const testing::TestParamInfo<NamedCase>& row) { return std::string(row.param.name); });

} // namespace

namespace {

struct AppendCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, text
    std::string problem;                                    // after "DIR/"; empty when it packs
    std::vector<std::vector<Entry>> appended;
};

class ResizeAppend : public testing::TestWithParam<AppendCase> {};

// TwoSections has sections 0 and 1.
TEST_P(ResizeAppend, SectionsFollowTheBasesInOrder) {
    const AppendCase& c = GetParam();
    const TempDir dir;
    for (const auto& [name, text] : c.files) {
        WriteFile(dir.File(name), text);
    }
    std::string problem;
    const Bytes out = Resized(TwoSections(), {dir.Path().string()}, false, &problem);
    if (!c.problem.empty()) {
        // The message starts with the folder and may name a second file further on, written as
        // DIR/ in the table. The folder is a temporary one known only at run time, so both places
        // are filled in here; joining with "" adds the closing separator.
        EXPECT_EQ(problem, Replace((dir.Path() / "").string() + c.problem, "DIR/",
                                   (dir.Path() / "").string()));
        return;
    }
    ASSERT_EQ(problem, "");
    // The base's two sections are spelled out by hand, because they must come through unchanged in
    // front of the appended ones.
    std::vector<Bytes> sections = {
        SectionBytes(2, {{0x0012, 0x0340, 0x05003039}}),
        SectionBytes(2, {{0x0001, 0x0002, 0x00000000}, {0xBEEF, 0x00FF, 0x7FFFFFFF}})};
    for (const auto& entries : c.appended) {
        sections.push_back(SectionBytes(2, entries)); // an appended section's E is 2
    }
    EXPECT_EQ(out, Database(sections));
}

// Rows of a new section may leave index and offset blank or give 0, as the two rows of
// TwoFromOneCsv do; the section number and the order of the rows place the entries.
const std::string CsvHead = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";

// AlikeInTwoFiles is accepted since 16777217 is 0x01000001, the same entry that the text line
// gives as 01 and 0.001, and the section is appended once. GivenDifferently parts at entry 1,
// 0x02000002 against 0x03000002, and GivenLonger at the count. NewRowDisagrees has a value with
// the high byte 1 beside a high_byte of 2.
INSTANTIATE_TEST_SUITE_P(
    Appended, ResizeAppend,
    testing::Values(
        AppendCase{"OneText",
                   {{"02.txt", "01   0.002 0004 0003\r\n05   0.000 0006 0005\r\n"}},
                   "",
                   {{{0x0003, 0x0004, 0x01000002}, {0x0005, 0x0006, 0x05000000}}}},
        AppendCase{"TwoFromOneCsv",
                   {{"02.csv", CsvHead + "2,,,0x0001,0x0001,0x01000001,0x01,0.001,\r\n"
                                         "3,0,0,0x0002,0x0002,0x02000002,0x02,0.002,\r\n"}},
                   "",
                   {{{0x0001, 0x0001, 0x01000001}}, {{0x0002, 0x0002, 0x02000002}}}},
        AppendCase{
            "AlikeInTwoFiles",
            {{"02.txt", "01   0.001 0001 0001\r\n"},
             {"sections.jsonl", "{\"section\":2,\"code_a\":1,\"code_b\":1,\"value\":16777217}\n"}},
            "",
            {{{0x0001, 0x0001, 0x01000001}}}},
        AppendCase{"Gap",
                   {{"03.txt", "01   0.001 0001 0001\r\n"}},
                   "03.txt line 1: section 3 leaves a gap: no file gives section 2 (the base has "
                   "sections 0 to 1; sections are appended in order, and none is removed)",
                   {}},
        AppendCase{"EmptyText",
                   {{"02.txt", ""}},
                   "02.txt line 1: the file gives no entries, and a section holds at least one",
                   {}},
        AppendCase{"HeaderOnly",
                   {{"02.csv", CsvHead}},
                   "02.csv line 1: the file gives no entries, and a section holds at least one",
                   {}},
        AppendCase{"EmptyJsonSection",
                   {{"sections.json", "{\"sections\": [{\"index\": 2, \"entries\": []}]}"}},
                   "sections.json line 1: section 2 has no entries, and a section holds at least "
                   "one",
                   {}},
        AppendCase{"GivenDifferently",
                   {{"02.txt", "01   0.001 0001 0001\r\n02   0.002 0002 0002\r\n"},
                    {"02.csv", CsvHead + "2,,,0x0001,0x0001,0x01000001,0x01,0.001,\r\n"
                                         "2,,,0x0002,0x0002,0x03000002,0x03,0.002,\r\n"}},
                   "02.txt line 2: section 2 entry 1 is given differently in DIR/02.csv line 3",
                   {}},
        AppendCase{"GivenLonger",
                   {{"02.txt", "01   0.001 0001 0001\r\n02   0.002 0002 0002\r\n"},
                    {"02.csv", CsvHead + "2,,,0x0001,0x0001,0x01000001,0x01,0.001,\r\n"}},
                   "02.txt line 2: section 2 has 2 entries here and 1 in DIR/02.csv",
                   {}},
        AppendCase{"NewRowWithoutCodes",
                   {{"sections.jsonl", "{\"section\":2,\"value\":1}\n"}},
                   "sections.jsonl line 1: a new entry needs its codes: give code_a and code_b",
                   {}},
        AppendCase{"NewRowWithoutValue",
                   {{"sections.jsonl", "{\"section\":2,\"code_a\":1,\"code_b\":1}\n"}},
                   "sections.jsonl line 1: a new entry needs its value: give value, or high_byte "
                   "and decimal",
                   {}},
        AppendCase{"NewRowDisagrees",
                   {{"02.csv", CsvHead + "2,,,0x0001,0x0001,0x01000001,0x02,0.001,\r\n"}},
                   "02.csv line 2: value and high_byte change the same bits to different values",
                   {}}),
    [](const testing::TestParamInfo<AppendCase>& row) { return std::string(row.param.name); });

struct IrregularCase {
    const char* name;
    Bytes base;
    std::string problem;
};

Bytes Overlapping() {
    // Section 0 starts at 12, in the table (which ends at 20); its E is the
    // low half of T[1] = 40 and its one entry, at 52, is section 1's last.
    Bytes db = Header();
    PutI32(db, 12);
    PutI32(db, 40);
    PutI32(db, 60);
    // Zeros fill the bytes up to 40, where section 1 begins: E = 4, two skipped bytes, entries at
    // 44 and 52, and the end at 60 as the table says. Section 0 reads its E at 12, gets 40, and so
    // finds its entry area at 12 + 40 = 52.
    db.resize(40, 0);
    PutU16(db, 4);
    PutU16(db, 0);
    PutEntry(db, 1, 2, 3);
    PutEntry(db, 4, 5, 6);
    return db;
}

Bytes Ordered(std::int32_t t0, std::int32_t t1) {
    Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}, {7, 8, 9}})});
    // The larger size gives whole entries to the swapped layout: with the offsets 30 and 20,
    // section 1 runs from 20 to 54, which is 2 bytes of E and four entries of 8. Section 0 then
    // has the length 20 - 30 = -10.
    db.resize(54, 0);
    SetI32(db, 8, t0);
    SetI32(db, 12, t1);
    SetI32(db, 16, 54);
    return db;
}

// Longer by zero bytes, which the last section then reads.
Bytes Padded(Bytes db, std::size_t size) {
    db.resize(size, 0);
    return db;
}

std::vector<IrregularCase> Irregulars() {
    // Header and table take 20 bytes and each section 2 + 8, so the sections start at 20 and 30
    // and the file ends at 40. Section 0's E lies at 20, where the WithI16 rows write values
    // outside 2 to 9. In LengthZero the end of 46 leaves section 1, moved to 20, with 2 + 24
    // bytes, so three whole entries.
    const Bytes two = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
    return {
        {"TableOverlapsTheFirstSection", Overlapping(),
         "section 0 starts inside the section table, which ends at 20 (at offset 12)"},
        {"LengthZero", WithI32(WithI32(Padded(two, 46), 12, 20), 16, 46),
         "section 0 has length 0: sections must follow one another in increasing order (at "
         "offset 20)"},
        {"NotInOrder", Ordered(30, 20),
         "section 0 has length -10: sections must follow one another in increasing order (at "
         "offset 30)"},
        {"EntryAreaOffsetBelowTwo", WithI16(two, 20, 1),
         "section 0 has entry area offset 1, not from 2 to below its length 10 (at offset 20)"},
        {"EntryAreaOffsetNegative", WithI16(two, 20, -4),
         "section 0 has entry area offset -4, not from 2 to below its length 10 (at offset 20)"},
        {"EntryAreaOffsetAtTheLength", WithI16(two, 20, 10),
         "section 0 has entry area offset 10, not from 2 to below its length 10 (at offset 20)"},
        {"LastEntryBorrows", Borrowing(),
         "section 0 has a last entry that borrows 6 bytes from what follows (at offset 30)"},
    };
}

} // namespace

// Refused before the edits are read, naming the first irregularity, with
// nothing written; the same edit without --resize still packs.
TEST(Resize, IrregularBasesAreRefusedWithNothingWritten) {
    for (const IrregularCase& c : Irregulars()) {
        SCOPED_TRACE(c.name);
        const CheckedTable checked = CheckSectionTable(c.base);
        // These bases pass the table check: their entries can be read and exported.
        // IrregularLayout is a further question, whether the sections lie so plainly that they can
        // be laid out anew.
        ASSERT_NE(checked.Table(), nullptr);
        EXPECT_EQ(IrregularLayout(*checked.Table()).value_or(""), c.problem);

        const TempDir dir;
        WriteFile(dir.File("base.usedcar"), c.base);
        // The edits have a folder of their own, so that the listing below shows just what the
        // refused run left beside the base.
        const TempDir edits;
        Extract(c.base, Form::Csv, edits);
        PackOptions options;
        options.Base = dir.File("base.usedcar");
        options.Output = dir.File("out.usedcar");
        options.Resize = true;
        options.Quiet = true;
        options.Edits = {edits.Path().string()};
        EXPECT_EQ(RunPack(options), 1);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"base.usedcar"});
        // The same unchanged export now packs with the same options, so it was the layout and not
        // the edits that stood in the way. As no entry has another value, the base comes back byte
        // for byte.
        options.Resize = false;
        EXPECT_EQ(RunPack(options), 0);
        EXPECT_EQ(ReadBytes(dir.File("out.usedcar")), c.base);
    }
}

// What a database must stay below, counted before anything is laid; the
// 32-bit offsets and the 16-bit E of every section then fit.
TEST(Resize, ALayoutOf2GiBOrMoreIsRefused) {
    const std::string tooLarge =
        "the new database would be 2 GiB or more, and its offsets would not fit their 32 bits";
    struct Case {
        // The bytes between the table and the first section, which a resize keeps and which
        // therefore count towards the size.
        std::int64_t afterTable;
        // Pairs of entry area offset and number of entries. {2, 268435453} takes 2 + 2147483624
        // bytes, and with 8 of header and 8 of table that is 2147483642; 5 more reach the largest
        // signed 32-bit number and 6 more pass it. In the last row the entries times 8 would not
        // fit 64 bits, so the check cannot simply multiply and compare.
        std::vector<SectionSize> sections;
        std::string problem;
    };
    // One section: the tag, a table of 8 bytes, E = 2, then the entries.
    const Case cases[] = {
        {0, {{2, 268435453}}, ""},       // 2147483642 bytes
        {5, {{2, 268435453}}, ""},       // 2147483647, the most
        {6, {{2, 268435453}}, tooLarge}, // 2 GiB
        {0, {{2, 268435454}}, tooLarge},
        {0, {{2, 134217726}, {2, 134217726}}, ""},
        {0, {{32767, 134217726}, {2, 134217726}}, tooLarge},
        {0, {{2, INT64_MAX / 4}, {2, INT64_MAX / 4}}, tooLarge}, // no sum overflows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TooLarge(c.afterTable, c.sections).value_or(""), c.problem);
    }
}
