// The extraction's write block: a line longer than it, and a disk that
// fills at each point where the block is written.
#include "Extraction.h"
#include "Fixtures.h"
#include "SectionFile.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One section with E = 2 and `entries` of (codeA, codeA + 1, 0).
Bytes OneSection(const std::vector<std::uint16_t>& codes) {
    std::vector<Entry> entries;
    for (const std::uint16_t code : codes) {
        entries.push_back({code, static_cast<std::uint16_t>(code + 1), 0});
    }
    return Database({SectionBytes(2, entries)});
}

// Key 0001 0002 names "short"; key 0003 0004 a name longer than the block.
// Past the block and the room kept behind it, so the block has to grow.
const std::string LongName(SectionFile::BlockSize + 4096, 'x');
const std::string BodyText = "0001 0002 short\r\n0003 0004 " + LongName + "\r\n";

} // namespace

TEST(WriteBlock, ALineLongerThanTheBlockIsWrittenWholeBetweenShortOnes) {
    const HeldFile body = Hold(BodyText);
    HeldFile source = Hold(OneSection({1, 3, 1, 3, 7}));
    TempDir out;
    const RunOutcome run = ExtractSections(out.Dir(), source, body);
    ASSERT_EQ(run.Status, RunStatus::Completed) << run.Message;
    const std::string shortLine = "00   0.000 short\r\n";
    const std::string longLine = "00   0.000 " + LongName + "\r\n";
    EXPECT_EQ(ReadFile(out.File("00.txt")),
              shortLine + longLine + shortLine + longLine + "00   0.000 0008 0007\r\n");
}

#ifndef _WIN32
// A file-size limit of a few bytes makes the first write of the block fail,
// wherever that write comes; the section file is then not put in place.
TEST(WriteBlock, ADiskFullFailsTheRunAtEveryPointTheBlockIsWritten) {
    const HeldFile body = Hold(BodyText);
    // Without the long name, a long section is made a piece at a time by
    // helper threads, where the machine has them, and the first piece's
    // write is the one that fails.
    const HeldFile shortNames = Hold("0001 0002 short\r\n");
    struct Case {
        const char* name;
        std::vector<std::uint16_t> codes;
        const HeldFile& body;
    };
    // Lines of 22 bytes, enough to fill the block twice.
    const std::vector<std::uint16_t> many(2 * SectionFile::BlockSize / 22, 9);
    const Case cases[] = {
        {"before a line longer than the block, with a short line in it", {1, 3}, body},
        {"when the block fills in a long section", many, body},
        {"at the end of the section", {1}, body},
        {"in a long section made a piece at a time", many, shortNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        HeldFile source = Hold(OneSection(c.codes));
        RunOutcome run;
        {
            const FileSizeLimit full(5);
            ASSERT_TRUE(full.Set());
            run = ExtractSections(out.Dir(), source, c.body);
        }
        EXPECT_EQ(run.Status, RunStatus::Failed);
        EXPECT_EQ(run.Message, "00.txt - File Write Error (2)");
        EXPECT_TRUE(source.Held()) << "a failed run keeps the database";
        EXPECT_TRUE(Snapshot(out.Path()).empty()) << "no file is left, not even a temporary one";
    }
}
#endif
