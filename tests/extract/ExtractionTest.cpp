// Writing the section files: the line format, the reading rules of the
// section table, damaged databases and real create and write faults.
#include "Extraction.h"
#include "Fixtures.h"
#include "LineFormat.h"
#include "SourceFile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct RunResult {
    RunOutcome outcome;
    bool heldAfter = false;
};

RunResult Extract(const TempDir& out, const Bytes& db, const HeldFile& body = {}) {
    HeldFile source = Hold(db);
    RunOutcome outcome = ExtractSections(out.Dir(), source, body);
    return {std::move(outcome), source.Held()};
}

} // namespace

TEST(AppendLine, FormatsHighByteThousandthsAndIdentity) {
    struct Case {
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {0x05003039, "05  12.345 0340 0012\r\n"},   {0x00000000, "00   0.000 0340 0012\r\n"},
        {0x000005DC, "00   1.500 0340 0012\r\n"},   {0x00FFFFFF, "00 16777.215 0340 0012\r\n"},
        {0xFFFFFFFF, "FF 16777.215 0340 0012\r\n"}, {0x000003E7, "00   0.999 0340 0012\r\n"},
        {0x000003E8, "00   1.000 0340 0012\r\n"},   {0x0001E240, "00 123.456 0340 0012\r\n"},
        {0x0012D687, "00 1234.567 0340 0012\r\n"},  {0xA0000001, "A0   0.001 0340 0012\r\n"},
        {0x000F423F, "00 999.999 0340 0012\r\n"},   {0x000F4240, "00 1000.000 0340 0012\r\n"},
        {0x0098967F, "00 9999.999 0340 0012\r\n"},  {0x00989680, "00 10000.000 0340 0012\r\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        AppendLine(line, {0x0012, 0x0340, c.value}, std::nullopt);
        EXPECT_EQ(line, c.expected) << std::hex << c.value;
    }
    std::string named;
    AppendLine(named, {0x0012, 0x0340, 0x05003039}, "Example name");
    AppendLine(named, {0xABCD, 0x0001, 0}, "");
    AppendLine(named, {0x000F, 0xF000, 0}, std::nullopt);
    EXPECT_EQ(named, "05  12.345 Example name\r\n00   0.000 \r\n00   0.000 F000 000F\r\n");
}

TEST(SectionFileName, PadsToTwoDigitsOnly) {
    EXPECT_EQ(SectionFileName(0, SectionTextExtension), "00.txt");
    EXPECT_EQ(SectionFileName(7, SectionTextExtension), "07.txt");
    EXPECT_EQ(SectionFileName(99, SectionTextExtension), "99.txt");
    EXPECT_EQ(SectionFileName(100, SectionTextExtension), "100.txt");
    EXPECT_EQ(SectionFileName(12345, SectionTextExtension), "12345.txt");
}

// The check gives each section's entry span once, or the first field outside
// the data with its place; the run and the exports rely on both.
TEST(CheckSectionTable, GivesEachSectionsSpanOrWhereTheDamageIs) {
    // Section 0 at 20: E = 4, one entry at 24; section 1 at 32: E = 2, two
    // entries at 34 and 42; 50 bytes in all.
    const Bytes db = Database(
        {SectionBytes(4, {{0x0012, 0x0340, 0x05003039}}), SectionBytes(2, {{1, 2, 3}, {4, 5, 6}})});
    const CheckedTable checked = CheckSectionTable(db);
    ASSERT_EQ(checked.Damaged(), nullptr);
    const SectionTable& table = *checked.Table();
    ASSERT_EQ(table.Sections().size(), 2u);
    EXPECT_EQ(table.Size(), 50);
    EXPECT_EQ(table.EntryCount(), 3);
    const Section& first = table.Sections()[0];
    EXPECT_EQ(first.Index, 0);
    EXPECT_EQ(first.Start, 20);
    EXPECT_EQ(first.Length, 12);
    EXPECT_EQ(first.EntryAreaOffset, 4);
    EXPECT_EQ(first.FirstEntry, 24);
    EXPECT_EQ(first.EntryCount, 1);
    const Section& second = table.Sections()[1];
    EXPECT_EQ(second.Start, 32);
    EXPECT_EQ(second.Length, 18);
    EXPECT_EQ(second.FirstEntry, 34);
    EXPECT_EQ(second.EntryCount, 2);
    const Entry last = table.EntryAt(second.FirstEntry + 8);
    EXPECT_EQ(last.CodeA, 4);
    EXPECT_EQ(last.CodeB, 5);
    EXPECT_EQ(last.Value, 6u);

    const Bytes cut = Truncated(db, 46); // section 1's second entry runs off
    const CheckedTable damaged = CheckSectionTable(cut);
    EXPECT_EQ(damaged.Table(), nullptr);
    ASSERT_NE(damaged.Damaged(), nullptr);
    EXPECT_EQ(damaged.Damaged()->Section, 1);
    EXPECT_EQ(damaged.Damaged()->What, DamageKind::Entry);
    EXPECT_EQ(damaged.Damaged()->Offset, 42);
    EXPECT_EQ(DamageMessage(*damaged.Damaged()),
              "Damaged database - section 1 lies outside the file (entry at offset 42)");
}

TEST(ExtractSections, WritesTheExampleWithAndWithoutABodyList) {
    TempDir out;
    const RunResult plain = Extract(out, ExampleDatabase());
    EXPECT_EQ(plain.outcome.Status, RunStatus::Completed);
    EXPECT_EQ(plain.outcome.Message, "");
    EXPECT_EQ(plain.outcome.FilesWritten, 1);
    EXPECT_EQ(plain.outcome.LinesWritten, 2);
    EXPECT_FALSE(plain.heldAfter) << "a completed run releases the database";
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"00.txt"});
    EXPECT_EQ(ReadFile(out.File("00.txt")), "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n");

    const HeldFile body = Hold("0012 0340 Example name\r\n");
    const RunResult named = Extract(out, ExampleDatabase(), body);
    EXPECT_EQ(named.outcome.Status, RunStatus::Completed);
    EXPECT_EQ(ReadFile(out.File("00.txt")), "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n");
    EXPECT_TRUE(body.Held()) << "the body list serves every later run";
}

TEST(ExtractSections, FollowsTheReadingRulesOfTheTable) {
    const Entry one{0x0001, 0x0002, 0x01000001};
    const Entry two{0x0003, 0x0004, 0x02000002};
    const Entry three{0x0005, 0x0006, 0x03000003};

    struct Case {
        const char* name;
        Bytes db;
        std::vector<std::pair<std::string, std::string>> files;
    };
    std::vector<Case> cases;

    // E not below the section's length: the entry at S + E is read anyway,
    // here from the first bytes of the next section.
    cases.push_back(
        {"E past the section",
         Database({SectionBytes(4, {}), SectionBytes(2, {three})}),
         {{"00.txt", "00 196.614 0005 0002\r\n"}, {"01.txt", "03   0.003 0006 0005\r\n"}}});
    // A length minus E that is no multiple of 8: the last entry takes its
    // value from the bytes that follow the section.
    {
        Bytes section0 = SectionBytes(2, {one, two});
        section0.resize(section0.size() - 4);
        cases.push_back({"borrowed bytes",
                         Database({section0, SectionBytes(2, {three})}),
                         {{"00.txt", "01   0.001 0002 0001\r\n00 327.682 0004 0003\r\n"},
                          {"01.txt", "03   0.003 0006 0005\r\n"}}});
    }
    // A negative E reads from before the section's start.
    {
        Bytes section1;
        PutU16(section1, static_cast<std::uint16_t>(-8));
        section1.insert(section1.end(), 6, 0xEE);
        cases.push_back({"negative E",
                         Database({SectionBytes(2, {one}), section1}),
                         {{"00.txt", "01   0.001 0002 0001\r\n"},
                          {"01.txt", "01   0.001 0002 0001\r\nEE 15658.734 EEEE FFF8\r\n"}}});
    }
    // Sections listed in reverse order: the first one's length is negative,
    // so it yields the one entry that is always read; the second one spans
    // both.
    {
        Bytes db = Database({SectionBytes(2, {one}), SectionBytes(8, {two})});
        SetI32(db, 8, 30);
        SetI32(db, 12, 20);
        cases.push_back({"reverse order",
                         db,
                         {{"00.txt", "02   0.002 0004 0003\r\n"},
                          {"01.txt", "01   0.001 0002 0001\r\nEE 15658.734 EEEE 0008\r\n"
                                     "02   0.002 0004 0003\r\n"}}});
    }
    // The entry that ends the table may be the file's last bytes: the one
    // after it is never needed. Section 0 lies in the header and the table.
    cases.push_back({"table ends the file",
                     Bytes{'U', 'C', 'A', 'R', 0, 0, 2, 0, 6, 0, 0, 0, 16, 0, 0, 0},
                     {{"00.txt", "00   0.016 0000 0006\r\n"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const RunResult run = Extract(out, c.db);
        EXPECT_EQ(run.outcome.Status, RunStatus::Completed) << run.outcome.Message;
        std::vector<std::string> names;
        for (const auto& [name, text] : c.files) {
            names.push_back(name);
            EXPECT_EQ(ReadFile(out.File(name)), text) << name;
        }
        EXPECT_EQ(ListDir(out.Path()), names);
    }
}

TEST(ExtractSections, WritesOneFilePerSectionPastNinetyNine) {
    std::vector<Bytes> sections;
    for (std::uint16_t k = 0; k < 101; ++k) {
        sections.push_back(SectionBytes(2, {{k, 0x0BAD, 1000u * k}}));
    }
    TempDir out;
    WriteFile(out.File("00.txt"), std::string(1000, 'o')); // replaced without asking
    const RunResult run = Extract(out, Database(sections));
    ASSERT_EQ(run.outcome.Status, RunStatus::Completed) << run.outcome.Message;
    EXPECT_EQ(run.outcome.FilesWritten, 101);
    EXPECT_EQ(run.outcome.LinesWritten, 101);
    EXPECT_EQ(ListDir(out.Path()).size(), 101u);
    EXPECT_EQ(ReadFile(out.File("00.txt")), "00   0.000 0BAD 0000\r\n");
    EXPECT_EQ(ReadFile(out.File("07.txt")), "00   7.000 0BAD 0007\r\n");
    EXPECT_EQ(ReadFile(out.File("100.txt")), "00 100.000 0BAD 0064\r\n");
}

TEST(ExtractSections, NamesSomeLinesAndFallsBackOnOthers) {
    const HeldFile body = Hold("0001 0002 First car\r\n0003 0004 see 0005 0006 Inner\r\n"
                               "0005 0006 Later\r\n");
    TempDir out;
    const RunResult run =
        Extract(out, Database({SectionBytes(2, {{1, 2, 0}, {7, 8, 0}, {5, 6, 0}})}), body);
    ASSERT_EQ(run.outcome.Status, RunStatus::Completed);
    EXPECT_EQ(ReadFile(out.File("00.txt")),
              "00   0.000 First car\r\n00   0.000 0008 0007\r\n00   0.000 Inner\r\n");
}

// Names are put as a fixed-width block when they are short enough: each
// length around that width comes out whole and alone, also when the name
// ends the text.
TEST(ExtractSections, WritesNamesOfEveryLengthWhole) {
    const std::size_t lengths[] = {0, 1, 9, 31, 32, 33, 63, 64, 65, 100, 300};
    std::string text;
    std::vector<Entry> entries;
    std::string expected;
    std::uint16_t code = 1;
    for (const std::size_t length : lengths) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>('a' + (code + i) % 26);
        }
        char key[16];
        std::snprintf(key, sizeof key, "%04X %04X ", code, code + 1000);
        text += key + name + "\r\n";
        entries.push_back({code, static_cast<std::uint16_t>(code + 1000), 0});
        expected += "00   0.000 " + name + "\r\n";
        ++code;
    }
    // The last name runs to the end of the text, with no line end behind it.
    const std::string last(70, 'z');
    text += "7777 8888 " + last;
    entries.push_back({0x7777, 0x8888, 0});
    expected += "00   0.000 " + last + "\r\n";

    const HeldFile body = Hold(text);
    TempDir out;
    const RunResult run = Extract(out, Database({SectionBytes(2, entries)}), body);
    ASSERT_EQ(run.outcome.Status, RunStatus::Completed);
    EXPECT_EQ(ReadFile(out.File("00.txt")), expected);
}

// Long sections are made a piece at a time, on several threads where the
// machine has them: each file must still hold every line once, in order,
// whatever the names' lengths make of the pieces, between short sections.
TEST(ExtractSections, LongSectionsComeOutWholeAndInOrder) {
    struct Case {
        const char* name;
        bool withBody;
        std::size_t longName; // of one key's name, 0 for none
    };
    const Case cases[] = {
        {"no body list", false, 0},
        {"names of up to 40 bytes", true, 0},
        {"one name of 700 bytes", true, 700},
    };
    const std::size_t sizes[] = {1, 50000, 120001, 3, 70000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> names;
        for (std::uint16_t a = 0; a < 2000; a += 2) { // odd codes stay unnamed
            const auto b = static_cast<std::uint16_t>(a ^ 0x5A5A);
            std::string name = "car " + std::to_string(a) + std::string(a % 37, '-');
            if (c.longName > 0 && a == 100) {
                name = std::string(c.longName, 'L');
            }
            char key[16];
            std::snprintf(key, sizeof key, "%04X %04X ", a, b);
            text += key + name + "\r\n";
            names.emplace(std::pair{a, b}, name);
        }
        std::uint32_t random = 12345;
        const auto next = [&random] {
            random = random * 1103515245u + 12345u;
            return random >> 8;
        };
        std::vector<Bytes> sections;
        std::vector<std::string> expected;
        for (const std::size_t size : sizes) {
            std::vector<Entry> entries;
            std::string lines;
            for (std::size_t i = 0; i < size; ++i) {
                const auto a = static_cast<std::uint16_t>(next() % 2000);
                const Entry entry{a, static_cast<std::uint16_t>(a ^ 0x5A5A), next() << 8 | next()};
                entries.push_back(entry);
                const auto found = names.find({entry.CodeA, entry.CodeB});
                AppendLine(lines, entry,
                           c.withBody && found != names.end()
                               ? std::optional<std::string_view>(found->second)
                               : std::nullopt);
            }
            sections.push_back(SectionBytes(2, entries));
            expected.push_back(std::move(lines));
        }
        const HeldFile body = c.withBody ? Hold(text) : HeldFile{};
        TempDir out;
        const RunResult run = Extract(out, Database(sections), body);
        ASSERT_EQ(run.outcome.Status, RunStatus::Completed) << run.outcome.Message;
        EXPECT_EQ(run.outcome.LinesWritten, 240005);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const std::string file = SectionFileName(static_cast<std::int32_t>(k), ".txt");
            // Not EXPECT_EQ: a difference in megabytes of text would drown
            // the log.
            EXPECT_TRUE(ReadFile(out.File(file)) == expected[k]) << file << " differs";
        }
    }
}

// Whatever lies outside the data, the run writes nothing, releases the
// database and names the section and the field.
TEST(ExtractSections, RejectsADamagedDatabaseBeforeWritingAnything) {
    struct Case {
        const char* name;
        Bytes db;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"no table", Header(),
         "Damaged database - section 0 lies outside the file (table entry at offset 8)"});
    {
        Bytes db = Header();
        PutI32(db, 8);
        cases.push_back({"table cut after T[0]", db,
                         "Damaged database - section 0 lies outside the file (table entry at "
                         "offset 12)"});
    }
    {
        Bytes db = ExampleDatabase();
        SetI32(db, 8, 40);
        cases.push_back({"T[0] at the size", db,
                         "Damaged database - section 0 lies outside the file (entry area offset "
                         "at offset 40)"});
        SetI32(db, 8, -5);
        cases.push_back({"T[0] negative", db,
                         "Damaged database - section 0 lies outside the file (entry area offset "
                         "at offset -5)"});
        SetI32(db, 8, 39);
        cases.push_back({"E cut by the end", db,
                         "Damaged database - section 0 lies outside the file (entry area offset "
                         "at offset 39)"});
    }
    {
        Bytes db = ExampleDatabase();
        db[16] = 0xF0; // E = 0x7FF0
        db[17] = 0x7F;
        cases.push_back({"E past the file", db,
                         "Damaged database - section 0 lies outside the file (entry at offset "
                         "32768)"});
        db[16] = 0x00; // E = -32768
        db[17] = 0x80;
        cases.push_back({"E before the file", db,
                         "Damaged database - section 0 lies outside the file (entry at offset "
                         "-32752)"});
        db[16] = 28; // the last entry would need bytes 44 to 47
        db[17] = 0;
        SetI32(db, 12, 48);
        cases.push_back({"entries past the file", db,
                         "Damaged database - section 0 lies outside the file (entry at offset "
                         "44)"});
        db[16] = 8;
        SetI32(db, 12, INT32_MAX);
        cases.push_back({"largest end", db,
                         "Damaged database - section 0 lies outside the file (entry at offset "
                         "40)"});
    }
    // Section 1 starts below the size, so it exists, but the table entry
    // that would end it lies past the file.
    cases.push_back({"table runs off the end",
                     Bytes{'U', 'C', 'A', 'R', 0, 0, 2, 0, 6, 0, 0, 0, 6, 0, 0, 0},
                     "Damaged database - section 1 lies outside the file (table entry at offset "
                     "16)"});
    {
        Bytes db = ExampleDatabase();
        SetI32(db, 12, 39);
        cases.push_back({"later section's E cut", db,
                         "Damaged database - section 1 lies outside the file (entry area offset "
                         "at offset 39)"});
    }
    {
        Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
        SetI32(db, 12, -1);
        cases.push_back({"later section negative", db,
                         "Damaged database - section 1 lies outside the file (entry area offset "
                         "at offset -1)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const RunResult run = Extract(out, c.db);
        EXPECT_EQ(run.outcome.Status, RunStatus::Rejected);
        EXPECT_EQ(run.outcome.Message, c.message);
        EXPECT_FALSE(run.heldAfter);
        EXPECT_TRUE(ListDir(out.Path()).empty());
    }
}

TEST(ExtractSections, ACreateFailureStopsTheRunAndKeepsTheDatabase) {
    const Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
    {
        // The window's run makes no folder: one that went missing after it
        // was chosen fails at its first file.
        TempDir out;
        HeldFile source = Hold(db);
        const RunOutcome run = ExtractSections(out.Dir() + "missing/", source, {});
        EXPECT_EQ(run.Status, RunStatus::Failed);
        EXPECT_EQ(run.Message, out.Dir() + "missing/00.txt - File Create Error (2)");
        EXPECT_NE(run.Error, 0);
        EXPECT_TRUE(source.Held());
        EXPECT_TRUE(ListDir(out.Path()).empty());
    }
    {
        TempDir out;
        HeldFile source = Hold(db);
        WriteFile(out.File("file"), std::string("in the way"));
        const RunOutcome run =
            ExtractSections(out.Dir() + "file/sub/", source, {}, {}, {}, {.MakeFolder = true});
        EXPECT_EQ(run.Status, RunStatus::Failed);
        EXPECT_EQ(run.Message, out.Dir() + "file/sub - Folder Create Error");
        EXPECT_EQ(run.Error, InTheWay.FileAsFolder);
        EXPECT_TRUE(source.Held());
    }
    {
        // All or none: 00.txt keeps what it held although its section was
        // written before 01.txt failed.
        TempDir out;
        WriteFile(out.File("00.txt"), std::string("old\r\n"));
        std::filesystem::create_directory(out.File("01.txt"));
        const RunResult run = Extract(out, db);
        EXPECT_EQ(run.outcome.Status, RunStatus::Failed);
        EXPECT_EQ(run.outcome.Message, out.Dir() + "01.txt - File Create Error (2)");
        EXPECT_EQ(run.outcome.Error, InTheWay.Folder);
        EXPECT_TRUE(run.heldAfter);
        EXPECT_EQ(ReadFile(out.File("00.txt")), "old\r\n");
        EXPECT_EQ(ListDir(out.Path()), (std::vector<std::string>{"00.txt", "01.txt"}));
    }
}

// A database or body list that is one of the section files the run would
// write, by another spelling and while another handle holds it shared with
// nobody (as a loaded database is held), fails the run before anything is
// written, naming both. A section left out is no such file.
TEST(ExtractSections, AnInputThatASectionFileWouldReplaceFailsBeforeAnyWrite) {
    const Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
    const std::string body = "0000 0002 Second\r\n";
    TempDir out;
    WriteFile(out.File("01.txt"), db);
    WriteFile(out.File("00.txt"), body);
    {
        const OtherHolder holder(out.File("01.txt"));
        ASSERT_TRUE(holder.Held());
        RunInputs inputs;
        inputs.Add(out.Dir() + "./01.txt", "database");
        HeldFile source = Hold(db);
        const RunOutcome run = ExtractSections(out.Dir(), source, {}, {}, inputs);
        EXPECT_EQ(run.Status, RunStatus::Failed);
        EXPECT_EQ(run.Message,
                  out.Dir() + "01.txt would replace the database " + out.Dir() + "./01.txt");
        EXPECT_TRUE(source.Held());
    }
    RunInputs inputs;
    inputs.Add(out.File("00.txt"), "body list");
    const HeldFile names = Hold(body);
    HeldFile source = Hold(db);
    const RunOutcome refused = ExtractSections(out.Dir(), source, names, {}, inputs);
    EXPECT_EQ(refused.Status, RunStatus::Failed);
    EXPECT_EQ(refused.Message,
              out.Dir() + "00.txt would replace the body list " + out.File("00.txt"));
    EXPECT_EQ(ReadFile(out.File("00.txt")), body);
    EXPECT_EQ(ReadFile(out.File("01.txt")), std::string(db.begin(), db.end()));
    EXPECT_EQ(ListDir(out.Path()), (std::vector<std::string>{"00.txt", "01.txt"}));

    const SectionRange second[] = {{1, 1}};
    const RunOutcome chosen = ExtractSections(out.Dir(), source, names, second, inputs);
    EXPECT_EQ(chosen.Status, RunStatus::Completed) << chosen.Message;
    EXPECT_EQ(ReadFile(out.File("00.txt")), body);
    EXPECT_EQ(ReadFile(out.File("01.txt")), "00   0.006 0005 0004\r\n");
    EXPECT_EQ(ListDir(out.Path()), (std::vector<std::string>{"00.txt", "01.txt"}));
}

// A folder that is not there yet is made, with the folders above it, when
// the caller asks for it.
TEST(ExtractSections, MakesTheOutputFolderWithItsParents) {
    const Bytes db = Database({SectionBytes(2, {{1, 2, 3}})});
    TempDir out;
    HeldFile source = Hold(db);
    const RunOutcome run =
        ExtractSections(out.Dir() + "a/b/c/", source, {}, {}, {}, {.MakeFolder = true});
    EXPECT_EQ(run.Status, RunStatus::Completed) << run.Message;
    EXPECT_EQ(ListDir(out.File("a/b/c")), std::vector<std::string>{"00.txt"});
}

// A read-only section file is kept from everybody, as on Windows, root too:
// the run fails on it with its create error before any file is replaced.
TEST(ExtractSections, AReadOnlySectionFileFailsTheCreateAndIsKept) {
    const Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
    TempDir out;
    WriteFile(out.File("00.txt"), std::string("old 0\r\n"));
    WriteFile(out.File("01.txt"), std::string("old 1\r\n"));
    const auto readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                          std::filesystem::perms::others_read;
    std::filesystem::permissions(out.File("01.txt"), readOnly);
    const RunResult run = Extract(out, db);
    std::filesystem::permissions(out.File("01.txt"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(run.outcome.Status, RunStatus::Failed);
    EXPECT_EQ(run.outcome.Message, out.Dir() + "01.txt - File Create Error (2)");
    EXPECT_EQ(ReadFile(out.File("00.txt")), "old 0\r\n");
    EXPECT_EQ(ReadFile(out.File("01.txt")), "old 1\r\n");
    EXPECT_EQ(ListDir(out.Path()), (std::vector<std::string>{"00.txt", "01.txt"}));
}

#ifdef _WIN32
// A section file that another handle holds with no sharing cannot be created,
// and keeps what it held.
TEST(ExtractSections, ASectionFileHeldElsewhereFailsTheCreateAndKeepsItsBytes) {
    const Bytes db = Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}})});
    TempDir out;
    WriteFile(out.File("01.txt"), std::string("kept"));
    HANDLE other =
        CreateFileW(std::filesystem::path(out.File("01.txt")).c_str(), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const RunResult run = Extract(out, db);
    CloseHandle(other);
    EXPECT_EQ(run.outcome.Status, RunStatus::Failed);
    EXPECT_EQ(run.outcome.Message, out.Dir() + "01.txt - File Create Error (2)");
    EXPECT_TRUE(run.heldAfter);
    EXPECT_EQ(ReadFile(out.File("01.txt")), "kept");
    EXPECT_EQ(ListDir(out.Path()), std::vector<std::string>{"01.txt"});
}

TEST(ExtractSections, AWriteFailureNamesTheBareFileAndReplacesNothing) {
    GTEST_SKIP() << "a Windows program cannot limit its own file sizes; the cli_write_error "
                    "tests run the tool under Wine with the host's file-size limit";
}
#else
// The disk is full when the second file is written: the first file written
// is not put in place either, and no temporary file is left.
TEST(ExtractSections, AWriteFailureNamesTheBareFileAndReplacesNothing) {
    const Bytes db =
        Database({SectionBytes(2, {{1, 2, 3}}), SectionBytes(2, {{4, 5, 6}, {7, 8, 9}})});
    TempDir out;
    WriteFile(out.File("00.txt"), std::string("old 0\r\n"));
    WriteFile(out.File("01.txt"), std::string("old 1\r\n"));
    RunResult run;
    {
        const FileSizeLimit full(30); // 00.txt is 22 bytes, 01.txt 44
        ASSERT_TRUE(full.Set());
        run = Extract(out, db);
    }
    EXPECT_EQ(run.outcome.Status, RunStatus::Failed);
    EXPECT_EQ(run.outcome.Message, "01.txt - File Write Error (2)");
    EXPECT_TRUE(run.heldAfter);
    EXPECT_EQ(Snapshot(out.Path()), (std::vector<std::pair<std::string, std::string>>{
                                        {"00.txt", "old 0\r\n"}, {"01.txt", "old 1\r\n"}}));
}

// A disk that fills in the middle of a large section: the run fails and
// leaves no file, neither under the section's name nor a temporary one. In a
// child, so the size limit stays there.
TEST(ExtractSections, AWriteFailureInsideALargeSectionFails) {
    std::vector<Entry> entries(40000, Entry{0x1234, 0x5678, 0x01ABCDEF});
    const Bytes db = Database({SectionBytes(2, entries)});
    TempDir out;
    constexpr rlim_t Limit = 300000; // the whole file would be 40000 * 24 bytes
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(10);
        }
        HeldFile source = Hold(db);
        const RunOutcome run = ExtractSections(out.Dir(), source, {});
        if (run.Status != RunStatus::Failed) {
            _exit(11);
        }
        if (run.Message != "00.txt - File Write Error (2)") {
            _exit(12);
        }
        _exit(source.Held() ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the exit codes in the child";
    EXPECT_TRUE(ListDir(out.Path()).empty());
}
#endif
