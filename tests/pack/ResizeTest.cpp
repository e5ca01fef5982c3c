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
        for (std::size_t b = 2; b < static_cast<std::size_t>(e); ++b) {
            section[b] = static_cast<std::uint8_t>(random());
        }
        laid.push_back(std::move(section));
    }
    auto at = static_cast<std::int32_t>(8 + 4 * (sections + 1) + gap);
    for (const Bytes& section : laid) {
        PutI32(db, at);
        at += static_cast<std::int32_t>(section.size());
    }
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
        ASSERT_EQ(IrregularLayout(*checked.Table()), std::nullopt) << "base " << n;
        for (const Form form : AllForms) {
            SCOPED_TRACE(std::string(FormName(form)) + ", base " + std::to_string(n));
            const TempDir dir;
            Extract(bases[n], form, dir);
            std::string problem;
            std::vector<EntryChange> changes;
            EXPECT_EQ(Resized(bases[n], {dir.Path().string()}, form == Form::TextNamed, &problem,
                              &changes),
                      bases[n]);
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(changes.empty());
        }
    }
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

Bytes Laid(const std::vector<Entry>& zero, const std::vector<Entry>& one) {
    return Database({SectionBytes(8, zero), SectionBytes(4, one)});
}

struct EditCase {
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
    const std::vector<Entry> was = {Saxby1, Plain1, Saxby2, Plain2};
    const Bytes base = Database({SectionBytes(2, was)});
    const std::string names = ExampleNames();
    const TempDir dir;
    HeldFile source = Hold(base);
    const HeldFile body = Hold(names);
    ASSERT_EQ(ExtractSections(dir.Dir(), source, body).Status, RunStatus::Completed);
    std::string text = ReadFile(dir.File("00.txt"));
    std::size_t at = 0;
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
