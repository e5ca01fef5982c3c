// The database writer: every layout it lays reads back through the checked
// table as exactly those sections and entries, its bytes are those the
// fixtures build field by field, and every layout no database can give back
// is refused with what is wrong.
#include "DatabaseWriter.h"
#include "Fixtures.h"
#include "SourceFile.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

SectionLayout Laid(std::vector<Entry> entries, std::vector<std::uint8_t> skipped = {},
                   std::optional<std::int32_t> start = std::nullopt) {
    return {start, std::move(skipped), std::move(entries)};
}

struct RoundTripCase {
    const char* name;
    DatabaseLayout layout;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class LayDatabaseRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(LayDatabaseRoundTrip, TheCheckedTableGivesBackEverySectionAndEntry) {
    const DatabaseLayout& layout = GetParam().layout;
    const LaidDatabase db = LayDatabase(layout);
    ASSERT_FALSE(db.Failed()) << db.Problem;
    const CheckedTable checked = CheckSectionTable(db.Bytes);
    ASSERT_NE(checked.Table(), nullptr) << DamageMessage(*checked.Damaged());
    const SectionTable& table = *checked.Table();
    ASSERT_EQ(table.SectionCount(), static_cast<std::int32_t>(layout.Sections.size()));
    EXPECT_EQ(Bytes(db.Bytes.begin() + 5, db.Bytes.begin() + 8),
              Bytes(layout.AfterTag.begin(), layout.AfterTag.end()));
    std::int64_t end = 0;
    for (std::int32_t k = 0; k < table.SectionCount(); ++k) {
        SCOPED_TRACE("section " + std::to_string(k));
        const SectionLayout& want = layout.Sections[static_cast<std::size_t>(k)];
        const Section got = table.SectionAt(k);
        if (want.Start) {
            EXPECT_EQ(got.Start, *want.Start);
        } else if (k > 0) {
            EXPECT_EQ(got.Start, end); // right after everything laid before
        }
        EXPECT_EQ(got.EntryAreaOffset, static_cast<std::int16_t>(2 + want.Skipped.size()));
        ASSERT_EQ(got.EntryCount, static_cast<std::int64_t>(want.Entries.size()));
        EXPECT_EQ(Bytes(db.Bytes.begin() + got.Start + 2,
                        db.Bytes.begin() + got.Start + 2 +
                            static_cast<std::ptrdiff_t>(want.Skipped.size())),
                  want.Skipped);
        for (std::int64_t i = 0; i < got.EntryCount; ++i) {
            const Entry entry = table.EntryAt(got.FirstEntry + 8 * i);
            const Entry& expected = want.Entries[static_cast<std::size_t>(i)];
            EXPECT_EQ(entry.CodeA, expected.CodeA) << "entry " << i;
            EXPECT_EQ(entry.CodeB, expected.CodeB) << "entry " << i;
            EXPECT_EQ(entry.Value, expected.Value) << "entry " << i;
        }
        end = std::max(end, got.FirstEntry + 8 * got.EntryCount);
    }
    // The file ends right after the last byte laid.
    EXPECT_EQ(static_cast<std::int64_t>(db.Bytes.size()), end);
}

DatabaseLayout Sequential(int sections) {
    DatabaseLayout layout;
    for (int k = 0; k < sections; ++k) {
        std::vector<Entry> entries;
        for (int i = 0; i <= k % 3; ++i) {
            entries.push_back({static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(i),
                               0xFF000000u | static_cast<std::uint32_t>(k * 7 + i)});
        }
        layout.Sections.push_back(Laid(
            std::move(entries), std::vector<std::uint8_t>(static_cast<std::size_t>(k % 5), 0xEE)));
    }
    return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayDatabaseRoundTrip,
    testing::Values(
        RoundTripCase{"OneEntry", {{}, {Laid({{0xFFFF, 0xFFFF, 0xFFFFFFFF}})}}},
        RoundTripCase{"BytesAfterTheTag", {{7, 8, 9}, {Laid({{1, 2, 3}, {4, 5, 6}}, {0, 0})}}},
        RoundTripCase{"ManySectionsOfEveryOffset", Sequential(300)},
        // The longest offset a signed 16-bit field holds.
        RoundTripCase{"LargestOffset",
                      {{}, {Laid({{1, 2, 3}}, std::vector<std::uint8_t>(32765, 0x5A))}}},
        // Unread bytes between the table and section 0.
        RoundTripCase{"GapBeforeTheFirstSection",
                      {{}, {Laid({{1, 1, 1}}, {}, 30), Laid({{2, 2, 2}})}}},
        // Section 1 lies before section 0 (whose length is then negative)
        // and reads on through it to the end of the file: its third entry
        // is section 0's entry area offset and codes, its fourth section
        // 0's value and four bytes more.
        RoundTripCase{
            "SectionsOutOfOrderReadingEachOther",
            {{},
             {Laid({{0x1111, 0x2222, 0x33333333}}, {}, 40),
              Laid({{1, 1, 1}, {2, 2, 2}, {9, 2, 0x22221111}, {0x3333, 0x3333, 0x44444444}}, {},
                   20)}}},
        // Sections 0 and 1 start at the same offset and read one entry.
        RoundTripCase{"SameStart", {{}, {Laid({{1, 2, 3}}, {}, 20), Laid({{1, 2, 3}}, {}, 20)}}},
        // Section 0's second entry borrows section 1's entry area offset
        // (its CodeB) and section 1's first entry's codes (its value).
        RoundTripCase{
            "Borrowing",
            {{}, {Laid({{1, 2, 0x03000004}, {5, 2, 0x00080007}}), Laid({{7, 8, 9}}, {}, 32)}}},
        // Section 1 starts inside section 0's last entry: its offset (10)
        // and its first two skipped bytes are that entry's value.
        RoundTripCase{"StartInsideAnEntry",
                      {{},
                       {Laid({{1, 2, 3}, {4, 5, 0x0000000A}}),
                        Laid({{6, 7, 8}, {9, 9, 9}}, {0, 0, 1, 2, 3, 4, 5, 6}, 34)}}}),
    RowName);

// The writer lays the fixtures' databases byte for byte: the fixtures are
// built field by field without it.
TEST(LayDatabase, GivesTheBytesTheFixturesBuildByHand) {
    struct Case {
        const char* name;
        DatabaseLayout layout;
        Bytes expected;
    };
    Bytes sameStart = Header();
    PutI32(sameStart, 20);
    PutI32(sameStart, 20);
    PutI32(sameStart, 30);
    PutU16(sameStart, 2);
    PutEntry(sameStart, 1, 2, 3);
    const Case cases[] = {
        {"ExampleDatabase",
         {{}, {Laid({{0x0012, 0x0340, 0x05003039}, {0xABCD, 0x0001, 0xFF0005DC}}, Bytes(6, 0))}},
         ExampleDatabase()},
        {"TwoSections",
         {{},
          {Laid({{0x0012, 0x0340, 0x05003039}}),
           Laid({{0x0001, 0x0002, 0}, {0xBEEF, 0x00FF, 0x7FFFFFFF}})}},
         TwoSections()},
        {"Borrowing",
         {{}, {Laid({{1, 2, 0x03000004}, {5, 2, 0x00080007}}), Laid({{7, 8, 9}}, {}, 32)}},
         Borrowing()},
        {"SameStart", {{}, {Laid({{1, 2, 3}}, {}, 20), Laid({{1, 2, 3}}, {}, 20)}}, sameStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaidDatabase db = LayDatabase(c.layout);
        ASSERT_EQ(db.Problem, "");
        EXPECT_EQ(db.Bytes, c.expected);
    }
}

TEST(LayDatabase, RefusesWhatNoDatabaseCanGiveBack) {
    struct Case {
        const char* name;
        DatabaseLayout layout;
        std::string problem;
    };
    const Case cases[] = {
        {"NoSection", {}, "a database has at least one section"},
        {"NoEntry",
         {{}, {Laid({{1, 2, 3}}), Laid({})}},
         "section 1 has no entry; every section reads at least one"},
        {"OffsetBeyond16Bits",
         {{}, {Laid({{1, 2, 3}}, Bytes(32766, 0))}},
         "section 0 skips more bytes than a 16-bit entry area offset can"},
        {"StartInTheTable",
         {{}, {Laid({{1, 2, 3}}, {}, 15)}},
         "section 0 starts at 15, before the table's end at 16"},
        {"NegativeStart",
         {{}, {Laid({{1, 2, 3}}), Laid({{1, 2, 3}}, {}, -4)}},
         "section 1 starts at -4, before the table's end at 20"},
        // Section 1 starts 8 bytes into section 0's entries: section 0 reads
        // one entry, not two.
        {"NextStartCutsEntries",
         {{}, {Laid({{1, 2, 3}, {4, 5, 6}}), Laid({{4, 5, 6}}, {}, 28)}},
         "section 0 reads 1 entries up to the next start, not the 2 given"},
        // Section 1 starts past a gap: section 0 reads on into it.
        {"NextStartLeavesAGap",
         {{}, {Laid({{1, 2, 3}}), Laid({{1, 2, 3}}, {}, 40)}},
         "section 0 reads 3 entries up to the next start, not the 1 given"},
        // Section 0's second entry borrows section 1's first bytes, which
        // the two lay differently.
        {"SharedOffsetLaidOtherwise",
         {{}, {Laid({{1, 2, 3}, {4, 5, 6}}), Laid({{4, 5, 6}}, {}, 32)}},
         "section 1 lays its entry area offset over bytes laid otherwise"},
        {"SharedSkippedBytesLaidOtherwise",
         {{}, {Laid({{1, 2, 3}, {4, 3, 6}}), Laid({{1, 1, 1}}, {9}, 32)}},
         "section 1 lays its skipped bytes over bytes laid otherwise"},
        {"SharedEntryLaidOtherwise",
         {{}, {Laid({{1, 2, 3}}, {}, 20), Laid({{1, 2, 4}}, {}, 20)}},
         "section 1 lays entry 0 at offset 22 over bytes laid otherwise"},
        // Refused before anything is laid: no 2 GiB are taken.
        {"TwoGibibytes",
         {{}, {Laid({{1, 2, 3}}, {}, std::numeric_limits<std::int32_t>::max() - 9)}},
         "section 0 ends 2 GiB or more into the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaidDatabase db = LayDatabase(c.layout);
        EXPECT_EQ(db.Problem, c.problem);
        EXPECT_TRUE(db.Bytes.empty());
    }
}

TEST(EntryBytes, LittleEndianFieldsAndBack) {
    const Entry entry{0x0012, 0x0340, 0x05003039};
    const auto laid = LayEntry(entry);
    EXPECT_EQ(Bytes(laid.begin(), laid.end()),
              (Bytes{0x12, 0x00, 0x40, 0x03, 0x39, 0x30, 0x00, 0x05}));
    const std::uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Entry read = ReadEntry(ones);
    EXPECT_EQ(read.CodeA, 0xFFFF);
    EXPECT_EQ(read.CodeB, 0xFFFF);
    EXPECT_EQ(read.Value, 0xFFFFFFFFu);
    const Entry back = ReadEntry(laid);
    EXPECT_EQ(back.CodeA, entry.CodeA);
    EXPECT_EQ(back.CodeB, entry.CodeB);
    EXPECT_EQ(back.Value, entry.Value);
}

} // namespace
