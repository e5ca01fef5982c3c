// ApplyEdits on bytes that many fields read: each shared byte is checked
// against the fields that read it, the first of them in section order named
// in a refusal, and in time that grows with the sections, not with their
// square.
#include "BodyList.h"
#include "Fixtures.h"
#include "Pack.h"
#include "SourceFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string CsvHead = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";

// One CSV row of section `k`'s entry 0 at `offset`.
std::string Row(std::int32_t k, std::int64_t offset, std::uint16_t a, std::uint16_t b,
                std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "%d,0,%lld,%04X,%04X,%08X,%02X,%u.%03u,\r\n", k,
                  static_cast<long long>(offset), a, b, value, value >> 24,
                  (value & 0xFFFFFF) / 1000, (value & 0xFFFFFF) % 1000);
    return text;
}

struct Applied {
    std::string ReadProblem;
    PackOutcome Outcome;
};

Applied Apply(const Bytes& db, const std::string& csv) {
    const CheckedTable checked = CheckSectionTable(db);
    if (checked.Table() == nullptr) {
        return {"the base is damaged", {}};
    }
    const HeldFile none;
    const BodyIndex names = BuildBodyIndex(none);
    EditSet edits(*checked.Table(), names);
    if (const Problem read = edits.ReadCsv("edits.csv", csv); read.Failed()) {
        return {read.Message, {}};
    }
    return {{}, ApplyEdits(db, edits)};
}

// `pairs` pairs of sections, both of a pair at one start, so that each
// entry is read by two sections; and the CSV that adds 1 to every entry's
// value, alike in both sections of each pair.
struct SharedBase {
    Bytes Db;
    std::string Csv;
    Bytes Expected;
    std::size_t Sections = 0;
};

SharedBase PairsAtOneStart(std::int32_t pairs) {
    const std::int32_t sections = 2 * pairs;
    const std::int32_t tableEnd = 8 + 4 * (sections + 1);
    SharedBase base;
    base.Sections = static_cast<std::size_t>(sections);
    base.Db = Header();
    for (std::int32_t j = 0; j < pairs; ++j) {
        PutI32(base.Db, tableEnd + 10 * j);
        PutI32(base.Db, tableEnd + 10 * j);
    }
    PutI32(base.Db, tableEnd + 10 * pairs);
    base.Csv = CsvHead;
    base.Expected = base.Db;
    for (std::int32_t j = 0; j < pairs; ++j) {
        const auto a = static_cast<std::uint16_t>(j);
        const std::uint32_t value = 0x01000000u | static_cast<std::uint32_t>(j % 5000) * 1000;
        PutU16(base.Db, 2);
        PutEntry(base.Db, a, 0x0BAD, value);
        PutU16(base.Expected, 2);
        PutEntry(base.Expected, a, 0x0BAD, value + 1);
        for (const std::int32_t k : {2 * j, 2 * j + 1}) {
            base.Csv += Row(k, tableEnd + 10 * j + 2, a, 0x0BAD, value + 1);
        }
    }
    return base;
}

// The time of one ApplyEdits, the edits read before: the mean of as many
// runs as fill a twentieth of a second, so that a clock that ticks coarsely
// (the emulator's) still tells the two sizes apart.
double ApplySeconds(const SharedBase& base) {
    const CheckedTable checked = CheckSectionTable(base.Db);
    EXPECT_NE(checked.Table(), nullptr);
    if (checked.Table() == nullptr) {
        return 0;
    }
    const HeldFile none;
    const BodyIndex names = BuildBodyIndex(none);
    EditSet edits(*checked.Table(), names);
    const Problem read = edits.ReadCsv("edits.csv", base.Csv);
    EXPECT_EQ(read.Message, "");
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int runs = 0;
    Clock::duration took{};
    do {
        const PackOutcome packed = ApplyEdits(base.Db, edits);
        ++runs;
        took = Clock::now() - start;
        if (runs == 1) {
            EXPECT_EQ(packed.Failure.Message, "");
            EXPECT_EQ(packed.Output, base.Expected);
            EXPECT_EQ(packed.Changes.size(), base.Sections);
        }
    } while (took < std::chrono::milliseconds(50));
    return std::chrono::duration<double>(took).count() / runs;
}

} // namespace

// Every changed byte is read by two sections. A check that looks at every
// section for each such byte takes 64 times as long for 8 times the
// sections; one that looks at the byte's own readers 8 to 12 times (it
// sorts the bytes); the bound is half the first. Each size is the least
// of a few turns, taken in turns so that a busy spell weighs on both.
TEST(ApplySharedBytes, TimeGrowsWithTheSectionsNotTheirSquare) {
    const SharedBase small = PairsAtOneStart(1024);
    const SharedBase large = PairsAtOneStart(8192);
    double smallSeconds = 1e9;
    double largeSeconds = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
        smallSeconds = std::min(smallSeconds, ApplySeconds(small));
        largeSeconds = std::min(largeSeconds, ApplySeconds(large));
    }
    RecordProperty("small_seconds", std::to_string(smallSeconds));
    RecordProperty("large_seconds", std::to_string(largeSeconds));
    EXPECT_LT(largeSeconds, 32 * smallSeconds)
        << "2,048 sections " << smallSeconds << " s, 16,384 sections " << largeSeconds << " s";
}

namespace {

// Three sections at 24, the first two of no length: all three read the one
// entry at 26, (1, 2, 3), whose value's low 24 bits lie at 30-32.
Bytes ThreeAtOneStart() {
    Bytes db = Header();
    PutI32(db, 24);
    PutI32(db, 24);
    PutI32(db, 24);
    PutI32(db, 34);
    PutU16(db, 2);
    PutEntry(db, 1, 2, 3);
    return db;
}

// One section at 16 whose entry area offset is 0: its one entry begins at
// the offset itself, so CodeA is the offset.
Bytes OffsetIsCodeA() {
    Bytes db = Header();
    PutI32(db, 16);
    PutI32(db, 24);
    PutEntry(db, 0, 2, 3);
    return db;
}

struct ReaderCase {
    const char* name;
    Bytes base;
    std::string csv;
    std::string problem; // empty: packed
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyReaders : public testing::TestWithParam<ReaderCase> {};

const std::string Refusal = ": edit both alike or neither";

} // namespace

TEST_P(ApplyReaders, TheFirstReaderInSectionOrderThatDisagreesIsNamed) {
    const ReaderCase& c = GetParam();
    const Applied applied = Apply(c.base, CsvHead + c.csv);
    ASSERT_EQ(applied.ReadProblem, "");
    EXPECT_EQ(applied.Outcome.Failure.Message, c.problem);
    if (c.problem.empty()) {
        Bytes expected = c.base;
        expected[30] = 4;
        EXPECT_EQ(applied.Outcome.Output, expected);
    } else {
        EXPECT_TRUE(applied.Outcome.Output.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyReaders,
    testing::Values(
        ReaderCase{"MiddleOneChanged", ThreeAtOneStart(), Row(1, 26, 1, 2, 4),
                   "section 1 entry 0 (edits.csv line 2) changes byte 30, which section 0 entry 0 "
                   "(not edited) with its low 24 bits reads too" +
                       Refusal},
        ReaderCase{"LastOneChanged", ThreeAtOneStart(), Row(2, 26, 1, 2, 4),
                   "section 2 entry 0 (edits.csv line 2) changes byte 30, which section 0 entry 0 "
                   "(not edited) with its low 24 bits reads too" +
                       Refusal},
        // Section 0 agrees with the last writer; section 1 comes next.
        ReaderCase{"OutsideOnesChanged", ThreeAtOneStart(),
                   Row(0, 26, 1, 2, 4) + Row(2, 26, 1, 2, 4),
                   "section 2 entry 0 (edits.csv line 3) changes byte 30, which section 1 entry 0 "
                   "(not edited) with its low 24 bits reads too" +
                       Refusal},
        // Two edits write the byte differently: the last one is the writer,
        // and the first that disagrees with it is named.
        ReaderCase{"WrittenTwiceOtherwise", ThreeAtOneStart(),
                   Row(0, 26, 1, 2, 4) + Row(1, 26, 1, 2, 5) + Row(2, 26, 1, 2, 5),
                   "section 2 entry 0 (edits.csv line 4) changes byte 30, which section 0 entry 0 "
                   "(edits.csv line 2) with its low 24 bits reads too" +
                       Refusal},
        ReaderCase{"AllAlike", ThreeAtOneStart(),
                   Row(0, 26, 1, 2, 4) + Row(1, 26, 1, 2, 4) + Row(2, 26, 1, 2, 4), ""},
        // The offset, read before the entry of the same section, is named.
        ReaderCase{"OwnOffset", OffsetIsCodeA(), Row(0, 16, 1, 2, 3),
                   "section 0 entry 0 (edits.csv line 2) changes byte 16, which the entry area "
                   "offset of section 0 reads too" +
                       Refusal}),
    RowName);

// A caller that writes the base's own bytes is spared the copy only when no
// entry changes; an edit is applied as ever.
TEST(ApplyLeftInPlace, OnlyAnUnchangedBaseIsLeftWhereItIs) {
    const Bytes db = ExampleDatabase();
    const std::string same = CsvHead + Row(0, 24, 0x0012, 0x0340, 0x05003039) +
                             "0,1,32,ABCD,0001,FF0005DC,FF,1.500,\r\n";
    Bytes edited = db;
    SetI32(edited, 28, 0x0500303A);
    struct Case {
        const char* why;
        std::string csv;
        bool asItIs;
        Bytes output;
    };
    const std::vector<Case> cases = {
        {"unchanged", same, true, {}},
        {"one value changed", Replace(same, "05003039,05,12.345", "0500303A,05,12.346"), false,
         edited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const CheckedTable checked = CheckSectionTable(db);
        ASSERT_NE(checked.Table(), nullptr);
        const HeldFile none;
        const BodyIndex names = BuildBodyIndex(none);
        EditSet edits(*checked.Table(), names);
        ASSERT_EQ(edits.ReadCsv("edits.csv", c.csv).Message, "");
        const PackOutcome left = ApplyEdits(db, edits, UnchangedBase::LeftInPlace);
        EXPECT_EQ(left.Failure.Message, "");
        EXPECT_EQ(left.BaseAsItIs, c.asItIs);
        EXPECT_EQ(left.Output, c.output);
        // The default copies either way.
        const PackOutcome copied = ApplyEdits(db, edits);
        EXPECT_FALSE(copied.BaseAsItIs);
        EXPECT_EQ(copied.Output, c.asItIs ? db : edited);
    }
}
