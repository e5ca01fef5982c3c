// Databases built to break the reader: each must either extract exactly as
// a plain second reading says or be rejected with nothing written.
#include "Extraction.h"
#include "Fixtures.h"
#include "Reference.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

// The first test extracts each hostile database twice, by ReferenceExtract as the second reading
// and by ExtractSections, and the two must agree. The cases bend one field of a valid 40-byte
// example, overlap two sections, or point thousands of sections at one entry. A completed run is
// compared as a map from file name to contents, so an extra, absent or differing file breaks the
// equality. A rejected run must leave its folder empty, and either way the source must no longer
// be held.
std::map<std::string, std::string> Written(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : ListDir(dir)) {
        files[name] = ReadFile((dir / name).string());
    }
    return files;
}

// n sections that all start at the same section of one entry.
Bytes SharedSections(int n) {
    Bytes db = Header();
    // The shared section follows the 8-byte header and n + 1 offsets: for n = 3000 that is 8 + 4 *
    // 3001 = 12012.
    const auto start = static_cast<std::int32_t>(8 + 4 * (n + 1));
    for (int k = 0; k < n; ++k) {
        PutI32(db, start);
    }
    // The closing offset is the file's end, past 2 bytes of E and 8 of the entry: 12012 + 10 =
    // 12022 for n = 3000.
    PutI32(db, start + 10);
    PutU16(db, 2);
    PutEntry(db, 0x0BAD, 0xCAFE, 0x7F0F423F);
    return db;
}

} // namespace

TEST(HostileDatabases, ExtractAsTheRulesSayOrWriteNothing) {
    enum class Want { Completed, Rejected };
    struct Case {
        const char* name;
        Bytes db;
        Want want;
    };
    std::vector<Case> cases;
    const Bytes example = ExampleDatabase(); // 40 bytes, T[0] = 16, E = 8
    const auto with32 = [&](std::size_t at, std::int32_t value) {
        Bytes db = example;
        SetI32(db, at, value);
        return db;
    };
    const auto withE = [&](std::int16_t e) {
        Bytes db = example;
        // E counts from the section's start at 16: -16 reaches byte 0, -17 falls before the file,
        // 16 reaches the last entry at 32, and 24 reaches the end at 40.
        SetI16(db, 16, e);
        return db;
    };
    cases.push_back({"T[0] negative", with32(8, -1), Want::Rejected});
    cases.push_back({"T[0] smallest", with32(8, INT32_MIN), Want::Rejected});
    cases.push_back({"T[0] largest", with32(8, INT32_MAX), Want::Rejected});
    cases.push_back({"T[0] at the last two bytes", with32(8, 38), Want::Rejected});
    cases.push_back({"T[0] into the table", with32(8, 8), Want::Completed});
    cases.push_back({"T[1] negative", with32(12, -100), Want::Rejected});
    cases.push_back({"T[1] smallest", with32(12, INT32_MIN), Want::Rejected});
    cases.push_back({"T[1] largest", with32(12, INT32_MAX), Want::Rejected});
    cases.push_back({"T[1] past the end", with32(12, 41), Want::Rejected});
    cases.push_back({"T[1] into the table", with32(12, 8), Want::Rejected});
    cases.push_back({"T[1] at the last bytes", with32(12, 36), Want::Rejected});
    cases.push_back({"E zero", withE(0), Want::Completed});
    cases.push_back({"E negative", withE(-8), Want::Completed});
    cases.push_back({"E negative into the tag", withE(-16), Want::Completed});
    cases.push_back({"E before the file", withE(-17), Want::Rejected});
    cases.push_back({"E past the section", withE(24), Want::Rejected});
    cases.push_back({"E at the last entry", withE(16), Want::Completed});
    cases.push_back({"E largest", withE(INT16_MAX), Want::Rejected});
    cases.push_back({"E smallest", withE(INT16_MIN), Want::Rejected});
    {
        // Two sections that overlap: the second starts inside the first's
        // entries, and the first ends past the second's start.
        Bytes db = Header();
        // Section 0 starts at 20 with E = 4, so its first entry is at 24. Section 1 starts at 28,
        // inside that entry's value, whose low half 4 serves as its E and leads to the entry at
        // 32.
        PutI32(db, 20);
        PutI32(db, 28);
        PutI32(db, 48);
        PutU16(db, 4);
        PutU16(db, 0);
        PutEntry(db, 0x0001, 0x0002, 0x00000004); // its value is section 1's E
        PutEntry(db, 0x0004, 0x0005, 0x00000006);
        PutEntry(db, 0x0007, 0x0008, 0x00000009);
        db.resize(48);
        cases.push_back({"overlapping sections", db, Want::Completed});
    }
    cases.push_back({"thousands of sections", SharedSections(3000), Want::Completed});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = ReferenceExtract(c.db, std::nullopt);
        // Holds the table to the reference before the run; it also guarantees that `expected` has
        // a value where a completed case dereferences it.
        ASSERT_EQ(expected.has_value(), c.want == Want::Completed) << "the reading rules disagree";
        TempDir out;
        HeldFile source = Hold(c.db);
        const RunOutcome run = ExtractSections(out.Dir(), source, {});
        EXPECT_FALSE(source.Held());
        if (c.want == Want::Rejected) {
            EXPECT_EQ(run.Status, RunStatus::Rejected);
            EXPECT_EQ(run.Message.rfind("Damaged database - section ", 0), 0u) << run.Message;
            EXPECT_TRUE(ListDir(out.Path()).empty());
        } else {
            EXPECT_EQ(run.Status, RunStatus::Completed) << run.Message;
            EXPECT_EQ(Written(out.Path()), *expected);
        }
    }
}

TEST(HostileDatabases, ThousandsOfSectionsGetTheirOwnFiles) {
    TempDir out;
    HeldFile source = Hold(SharedSections(3000));
    const RunOutcome run = ExtractSections(out.Dir(), source, {});
    ASSERT_EQ(run.Status, RunStatus::Completed);
    EXPECT_EQ(run.FilesWritten, 3000);
    // 0x7F0F423F splits into 7F and 0x0F423F, which is 999999 and is printed as 999.999; the
    // entry's two words come out in reverse order.
    const std::string line = "7F 999.999 CAFE 0BAD\r\n";
    EXPECT_EQ(ReadFile(out.File("00.txt")), line);
    EXPECT_EQ(ReadFile(out.File("999.txt")), line);
    // The last section runs to the file's end and still has only one entry.
    EXPECT_EQ(ReadFile(out.File("2999.txt")), line);
    EXPECT_FALSE(std::filesystem::exists(out.File("3000.txt")));
}
