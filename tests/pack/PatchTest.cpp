// Patches in process: what the diff finds, the patch form both ways, and
// the patch applied to its old file, its new file and a later release.
#include "Patch.h"
#include "Digest.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// Entries compared whole, found by the comparisons of their vectors.
static bool operator==(const Entry& a, const Entry& b) {
    // All three fields take part, so an entry under the right key with a wrong value still counts
    // as different. The operator stands outside the unnamed namespace because std::vector's
    // comparison looks it up through Entry's own scope and would not find it inside.
    return a.CodeA == b.CodeA && a.CodeB == b.CodeB && a.Value == b.Value;
}

namespace {

using Sections = std::vector<std::vector<Entry>>;

// Lays out each list as a section whose entries begin at e, then joins the sections behind a
// table. The default of 4 leaves two skipped bytes after the 16-bit offset itself; another e gives
// the same entries in a file with other bytes and another size.
Bytes Db(const Sections& sections, std::int16_t e = 4) {
    std::vector<Bytes> laid;
    for (const auto& s : sections) {
        laid.push_back(SectionBytes(e, s));
    }
    return Database(laid);
}

// Reads the entries back through the section table, so tests can compare what a file holds apart
// from its skipped bytes. A failed check is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value, and the early return keeps the null table from being followed.
Sections EntriesOf(const Bytes& db) {
    const CheckedTable checked = CheckSectionTable(db);
    EXPECT_NE(checked.Table(), nullptr);
    Sections out;
    if (checked.Table() == nullptr) {
        return out;
    }
    for (const Section& s : checked.Table()->Sections()) {
        auto& entries = out.emplace_back();
        for (std::int64_t i = 0; i < s.EntryCount; ++i) {
            entries.push_back(checked.Table()->EntryAt(s.FirstEntry + 8 * i));
        }
    }
    return out;
}

std::string Sha(const Bytes& db) {
    const auto digest = vcl::Sha256(db);
    return digest ? vcl::DigestText(*digest) : "";
}

std::vector<Difference> Diff(const Bytes& a, const Bytes& b) {
    const CheckedTable ta = CheckSectionTable(a);
    const CheckedTable tb = CheckSectionTable(b);
    if (ta.Table() == nullptr || tb.Table() == nullptr) {
        ADD_FAILURE() << "a fixture is damaged";
        return {};
    }
    return DiffTables(*ta.Table(), *tb.Table());
}

// Builds a whole patch in memory: the header with size and digest of both files, then a line for
// each difference in the diff's order. Files with equal entries but other skipped bytes get a
// header alone, with two different digests.
std::string PatchText(const Bytes& a, const Bytes& b) {
    std::string text = PatchHeaderLine({static_cast<std::int64_t>(a.size()), Sha(a)},
                                       {static_cast<std::int64_t>(b.size()), Sha(b)}) +
                       "\n";
    for (const Difference& d : Diff(a, b)) {
        text += PatchLine(d) + "\n";
    }
    return text;
}

// Goes the whole way from text to result: read the patch, check the base, apply. The two file
// names turn up in the messages. Sha(base) lets ApplyPatch recognise the base: the header's old
// digest gives FromOld, the new one AlreadyNew, and with neither the lines are placed by key.
PatchOutcome Apply(const Bytes& base, const std::string& text) {
    Patch patch;
    const Problem read = ReadPatch("p.jsonl", text, patch);
    EXPECT_EQ(read.Message, "");
    const CheckedTable checked = CheckSectionTable(base);
    EXPECT_NE(checked.Table(), nullptr);
    return ApplyPatch(base, *checked.Table(), patch, Sha(base), "base.usedcar");
}

// A difference in a line of its own: "K kind old new AAAA:BBBB before after prev".
std::string Shown(const Difference& d) {
    // The kind's number is the index here, so the order must be that of the ChangeKind
    // enumerators; one added or moved there needs the same step in this array.
    const char* kinds[] = {"changed", "inserted", "removed"};
    return std::to_string(d.Section) + " " + kinds[static_cast<int>(d.Kind)] + " " +
           std::to_string(d.OldIndex) + " " + std::to_string(d.NewIndex) + " " + KeyText(d.Key) +
           " " + std::to_string(d.Before) + " " + std::to_string(d.After) +
           (d.Previous ? " after " + KeyText(*d.Previous) : "");
}

// The key of an entry is its pair of codes. In A to D code_b is the letter itself as a hexadecimal
// digit, so 0001 000B in an expected string is B.
constexpr Entry A{1, 0xA, 10}, B{1, 0xB, 20}, C{1, 0xC, 30}, D{1, 0xD, 40}, X{2, 0xF, 99};
constexpr Entry B2{1, 0xB, 21}, C2{1, 0xC, 31};

struct DiffRow {
    // More than a label: the test looks for duplicated_keys to know which row must conflict when
    // applied by key, so renaming that row changes what is expected of it.
    const char* Name;
    Sections Old, New;
    std::vector<std::string> Expected;
};
void PrintTo(const DiffRow& row, std::ostream* os) {
    *os << row.Name;
}

class DiffCases : public testing::TestWithParam<DiffRow> {};

// What the diff finds, and that the patch it makes gives the new file's
// entries on the old one and the new file's bytes on the new one.
TEST_P(DiffCases, FindsAndRoundTrips) {
    const DiffRow& row = GetParam();
    const Bytes before = Db(row.Old);
    const Bytes after = Db(row.New, 6); // other skipped bytes: entries are what count
    std::vector<std::string> found;
    for (const Difference& d : Diff(before, after)) {
        found.push_back(Shown(d));
    }
    EXPECT_EQ(found, row.Expected);

    const std::string text = PatchText(before, after);
    const PatchOutcome onOld = Apply(before, text);
    EXPECT_EQ(onOld.Road, PatchRoad::FromOld);
    EXPECT_EQ(onOld.Conflicts, std::vector<std::string>{});
    EXPECT_EQ(onOld.Failure.Message, "");
    // Entries are compared here and not bytes, because a patch line holds only section, indices,
    // codes and values. That entries begin at 4 in the old file's sections and at 6 in the new
    // one's is nowhere in the patch, so the bytes cannot be expected to agree.
    EXPECT_EQ(EntriesOf(onOld.Output), row.New);
    EXPECT_EQ(onOld.Applied.size(), row.Expected.size());

    const PatchOutcome onNew = Apply(after, text);
    EXPECT_EQ(onNew.Road, PatchRoad::AlreadyNew);
    EXPECT_EQ(onNew.Output, after);
    EXPECT_EQ(onNew.AlreadyThere.size(), row.Expected.size());

    // By key, as on another release, where no key repeats.
    Patch patch;
    ASSERT_EQ(ReadPatch("p.jsonl", text, patch).Message, "");
    // Without the two file ends the base cannot be recognised by its digest, so the same lines are
    // now placed by key and by previous entry. The lines stay untouched; what differs from the run
    // above is how their place is found.
    patch.Old.reset();
    patch.New.reset();
    const CheckedTable table = CheckSectionTable(before);
    const PatchOutcome byKey = ApplyPatch(before, *table.Table(), patch, Sha(before), "b");
    // In duplicated_keys A occurs three times in the old file, so its key does not name one entry.
    // Lines that applied to the recognised old file now conflict, and with a conflict the output
    // must stay empty, not partly patched.
    if (std::string(row.Name) != "duplicated_keys") {
        EXPECT_EQ(byKey.Conflicts, std::vector<std::string>{});
        EXPECT_EQ(EntriesOf(byKey.Output), row.New);
    } else {
        EXPECT_FALSE(byKey.Conflicts.empty());
        EXPECT_TRUE(byKey.Output.empty());
    }
}

// Rows give old sections, new sections and the expected lines of Shown. In every_kind_two_sections
// B at old index 1 gives way to X at new index 1: the removal is listed before the insertion, C
// follows as changed, and section 1 comes last. The previous key is the neighbour in the new file,
// so in appended_section B comes after X although X is itself new.
INSTANTIATE_TEST_SUITE_P(
    Patch, DiffCases,
    testing::Values(
        DiffRow{"identity", {{A, B, C}}, {{A, B, C}}, {}},
        DiffRow{"changed", {{A, B, C}}, {{A, B2, C}}, {"0 changed 1 1 0001 000B 20 21"}},
        DiffRow{"inserted_at_the_start", {{A, B}}, {{X, A, B}}, {"0 inserted -1 0 0002 000F 0 99"}},
        DiffRow{"inserted_between_and_at_the_end",
                {{A, B}},
                {{A, X, B, C}},
                {"0 inserted -1 1 0002 000F 0 99 after 0001 000A",
                 "0 inserted -1 3 0001 000C 0 30 after 0001 000B"}},
        DiffRow{"removed_first_and_last",
                {{A, B, C}},
                {{B}},
                {"0 removed 0 -1 0001 000A 10 0", "0 removed 2 -1 0001 000C 30 0"}},
        DiffRow{"every_kind_two_sections",
                {{A, B, C}, {D}},
                {{A, X, C2}, {D, A}},
                {"0 removed 1 -1 0001 000B 20 0", "0 inserted -1 1 0002 000F 0 99 after 0001 000A",
                 "0 changed 2 2 0001 000C 30 31",
                 "1 inserted -1 1 0001 000A 0 10 after 0001 000D"}},
        DiffRow{
            "appended_section",
            {{A}},
            {{A}, {X, B}},
            {"1 inserted -1 0 0002 000F 0 99", "1 inserted -1 1 0001 000B 0 20 after 0002 000F"}},
        // The second A is the one removed: the common start is trimmed first.
        DiffRow{"duplicated_keys",
                {{A, A, B, A}},
                {{A, B, {1, 0xA, 11}}},
                {"0 removed 1 -1 0001 000A 10 0", "0 changed 3 2 0001 000A 10 11"}}),
    RowNamer());

TEST(Patch, IdentityIsTheHeaderAlone) {
    const Bytes db = Db({{A, B}, {C}});
    const std::string text = PatchText(db, db);
    EXPECT_EQ(text, "{\"format\":\"tolvane-patch\",\"version\":1,\"old\":{\"size\":" +
                        std::to_string(db.size()) + ",\"sha256\":\"" + Sha(db) +
                        "\"},\"new\":{\"size\":" + std::to_string(db.size()) + ",\"sha256\":\"" +
                        Sha(db) + "\"}}\n");
}

TEST(Patch, LineSpelledAsTheExport) {
    // The spellings of a value must agree: 83898425 is 0x05003039, so the high byte is 5, the low
    // 24 bits are 0x3039 or 12345, and the decimal is that number in thousandths, 12.345. An index
    // of -1 and the value of a missing side come out as null. Section 2147483647 is the largest
    // signed 32-bit number, and old index 4294967296 needs more than 32 bits.
    const struct {
        Difference D;
        std::string Line;
    } cases[] = {
        {{ChangeKind::Inserted, 3, -1, 7, {0x12, 0x340}, 0, 0x05003039, EntryKey{1, 2}},
         "{\"section\":3,\"old_index\":null,\"new_index\":7,\"code_a\":18,\"code_b\":832,"
         "\"before\":null,\"after\":{\"value\":83898425,\"high_byte\":5,\"low_24\":12345,"
         "\"decimal\":\"12.345\"},\"previous\":{\"code_a\":1,\"code_b\":2}}"},
        {{ChangeKind::Inserted, 0, -1, 0, {0, 0}, 0, 0, std::nullopt},
         "{\"section\":0,\"old_index\":null,\"new_index\":0,\"code_a\":0,\"code_b\":0,"
         "\"before\":null,\"after\":{\"value\":0,\"high_byte\":0,\"low_24\":0,"
         "\"decimal\":\"0.000\"},\"previous\":null}"},
        {{ChangeKind::Changed,
          2147483647,
          4294967296,
          12,
          {0xFFFF, 0xFFFF},
          0xFFFFFFFF,
          0x00000001,
          std::nullopt},
         "{\"section\":2147483647,\"old_index\":4294967296,\"new_index\":12,\"code_a\":65535,"
         "\"code_b\":65535,\"before\":{\"value\":4294967295,\"high_byte\":255,\"low_24\":"
         "16777215,\"decimal\":\"16777.215\"},\"after\":{\"value\":1,\"high_byte\":0,"
         "\"low_24\":1,\"decimal\":\"0.001\"},\"previous\":null}"},
        {{ChangeKind::Removed, 1, 9, -1, {7, 8}, 0x01000010, 0, std::nullopt},
         "{\"section\":1,\"old_index\":9,\"new_index\":null,\"code_a\":7,\"code_b\":8,"
         "\"before\":{\"value\":16777232,\"high_byte\":1,\"low_24\":16,\"decimal\":"
         "\"0.016\"},\"after\":null,\"previous\":null}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PatchLine(c.D), c.Line);
        std::string appended = "x";
        AppendPatchLine(appended, c.D);
        EXPECT_EQ(appended, "x" + c.Line);
    }
}

// The mod made on release 1, carried onto release 2, which inserted
// entries before and between the patched ones.
TEST(Patch, CarriedOntoALaterRelease) {
    // The patch changes B from 20 to 21 and inserts X after C. Its indices are those of release 1,
    // where B is at 1; release 2 has A there and B at 3, so placing the lines by index would hit
    // the wrong entry.
    const Bytes release1 = Db({{A, B, C, D}});
    const Bytes mod = Db({{A, B2, C, X, D}});
    const Bytes release2 = Db({{{9, 9, 1}, A, {8, 8, 2}, B, C, D}});
    const std::string text = PatchText(release1, mod);
    const PatchOutcome carried = Apply(release2, text);
    EXPECT_EQ(carried.Road, PatchRoad::ByKey);
    EXPECT_EQ(carried.Conflicts, std::vector<std::string>{});
    const Sections expected = {{{9, 9, 1}, A, {8, 8, 2}, B2, C, X, D}};
    EXPECT_EQ(EntriesOf(carried.Output), expected);
    ASSERT_EQ(carried.Applied.size(), 2u);
    EXPECT_EQ(carried.Applied[0].Index, 3); // B in release 2
    // C sits at 4 in release 2 and X goes right behind it, so the index told is the one in the
    // result, 5, and not the 3 that the patch line holds.
    EXPECT_EQ(carried.Applied[1].Index, 5); // X where it is now

    // Again on its own result: all there already, the bytes unchanged.
    const PatchOutcome again = Apply(carried.Output, text);
    // The first result is neither file of the header, so its entries are looked up by key once
    // more. B already holds the after value 21 and X already stands behind C, so nothing is left
    // to apply.
    EXPECT_EQ(again.Applied.size(), 0u);
    EXPECT_EQ(
        again.AlreadyThere,
        (std::vector<std::string>{"section 0 key 0001 000B: already 00 0.021",
                                  "section 0 key 0002 000F: already inserted after 0001 000C"}));
    EXPECT_EQ(again.Output, carried.Output);
}

// A patch written by hand, as the schema allows: no file ends, no indices,
// a value by its high byte and decimal.
TEST(Patch, WrittenByHand) {
    // Codes are decimal in a patch, so code_b 11 is 0xB and 15 is 0xF. High byte 5 with decimal
    // 1.5 makes 5 * 2^24 + 1500, the 0x050005DC expected below. The insertion needs no index,
    // since its previous key, that of C, gives the place. The CRLF and the empty last line must be
    // accepted too.
    const Bytes db = Db({{A, B, C}});
    const std::string text =
        "{\"format\":\"tolvane-patch\",\"version\":1}\r\n"
        "{\"section\":0,\"code_a\":1,\"code_b\":11,\"before\":{\"value\":20},"
        "\"after\":{\"high_byte\":5,\"decimal\":\"1.5\"}}\n"
        "{\"section\":0,\"code_a\":2,\"code_b\":15,\"before\":null,\"after\":{\"value\":99},"
        "\"previous\":{\"code_a\":1,\"code_b\":12}}\n"
        "{\"section\":0,\"code_a\":1,\"code_b\":10,\"before\":{\"value\":10},\"after\":null}\n\n";
    const PatchOutcome applied = Apply(db, text);
    EXPECT_EQ(applied.Conflicts, std::vector<std::string>{});
    const Sections expected = {{{1, 0xB, 0x050005DC}, C, X}};
    EXPECT_EQ(EntriesOf(applied.Output), expected);
}

// Every conflict is listed, and nothing comes out.
TEST(Patch, ConflictsAllListed) {
    // The two lines for B would each fit alone, as B occurs once with the value 20; it is their
    // repetition in the patch that makes them conflict. D is present, but in section 1, so a line
    // for section 0 must not find it.
    const Bytes db = Db({{A, {1, 0xA, 10}, B, {1, 0xC, 77}}, {D}});
    const std::string text =
        "{\"format\":\"tolvane-patch\",\"version\":1}\n"
        // A occurs twice in the base.
        "{\"section\":0,\"code_a\":1,\"code_b\":10,\"before\":{\"value\":10},\"after\":{\"value\":"
        "1}}\n"
        // C holds neither before nor after.
        "{\"section\":0,\"code_a\":1,\"code_b\":12,\"before\":{\"value\":30},\"after\":{\"value\":"
        "31}}\n"
        // D is not in section 0.
        "{\"section\":0,\"code_a\":1,\"code_b\":13,\"before\":{\"value\":40},\"after\":{\"value\":"
        "41}}\n"
        // An anchor that is missing, and one that occurs twice.
        "{\"section\":1,\"code_a\":2,\"code_b\":15,\"before\":null,\"after\":{\"value\":99},"
        "\"previous\":{\"code_a\":7,\"code_b\":7}}\n"
        "{\"section\":0,\"code_a\":2,\"code_b\":15,\"before\":null,\"after\":{\"value\":99},"
        "\"previous\":{\"code_a\":1,\"code_b\":10}}\n"
        // B given twice as an old entry of the patch.
        "{\"section\":0,\"code_a\":1,\"code_b\":11,\"before\":{\"value\":20},\"after\":null}\n"
        "{\"section\":0,\"code_a\":1,\"code_b\":11,\"before\":{\"value\":20},\"after\":null}\n";
    const PatchOutcome applied = Apply(db, text);
    // Conflicts are grouped by section and not kept in the order of the text: the line for section
    // 1 stands before three lines of section 0 in the patch, yet its conflict comes last. Both
    // lines of a repeated key are told.
    EXPECT_EQ(applied.Conflicts,
              (std::vector<std::string>{
                  "section 0 key 0001 000A: expected 00 0.010 once, found key occurs 2 times",
                  "section 0 key 0001 000C: expected 00 0.030, found 00 0.077",
                  "section 0 key 0001 000D: expected 00 0.040 once, found key occurs 0 times",
                  "section 0 key 0002 000F: expected after 0001 000A, found key 0001 000A occurs "
                  "2 times",
                  "section 0 key 0001 000B: expected 00 0.020 once, found key occurs 2 times in "
                  "the patch's old entries",
                  "section 0 key 0001 000B: expected 00 0.020 once, found key occurs 2 times in "
                  "the patch's old entries",
                  "section 1 key 0002 000F: expected after 0007 0007, found key 0007 0007 occurs "
                  "0 times"}));
    EXPECT_TRUE(applied.Output.empty());
}

TEST(Patch, RefusedLayouts) {
    // A patch that empties a section would remove it.
    const Bytes two = Db({{A}, {B}});
    const Bytes one = Db({{A}});
    const PatchOutcome removing = Apply(two, PatchText(two, one));
    EXPECT_EQ(removing.Failure.Message,
              "section 1 would lose all its entries: the patch removes a section, and a section "
              "cannot be removed (sections can only be appended)");
    EXPECT_TRUE(removing.Output.empty());

    // Borrowing()'s last entry of section 0 reads section 1's bytes: its
    // values change in place, an insert needs a plain base.
    const Bytes odd = Borrowing();
    const Sections entries = EntriesOf(odd);
    const std::string head = "{\"format\":\"tolvane-patch\",\"version\":1}\n";
    // Codes and value are read out of the fixture, so the line matches whatever Borrowing() holds.
    // The first entry is taken because it can change in place, in contrast to the last one, which
    // shares bytes with section 1.
    const Entry first = entries[0][0];
    const std::string key = "\"section\":0,\"code_a\":" + std::to_string(first.CodeA) +
                            ",\"code_b\":" + std::to_string(first.CodeB);
    const PatchOutcome values =
        Apply(odd, head + "{" + key + ",\"before\":{\"value\":" + std::to_string(first.Value) +
                       "},\"after\":{\"value\":7}}\n");
    EXPECT_EQ(values.Failure.Message, "");
    ASSERT_EQ(values.Output.size(), odd.size());
    EXPECT_EQ(EntriesOf(values.Output)[0][0].Value, 7u);
    const PatchOutcome insert = Apply(
        odd, head + "{\"section\":0,\"code_a\":9,\"code_b\":9,\"before\":null,\"after\":{\"value\":"
                    "1}}\n");
    // rfind with position 0 can match only at the start, so the message has to begin this way. The
    // reason that follows the section number is left open.
    EXPECT_EQ(insert.Failure.Message.rfind("base.usedcar - a patch that inserts or removes "
                                           "entries needs a plain base: section 0 ",
                                           0),
              0u)
        << insert.Failure.Message;
}

// A changed value that reaches another field's bytes is refused: in
// Borrowing(), the last entry of section 0 holds section 1's E and codes.
TEST(Patch, ValueThatReachesAnotherField) {
    const Bytes odd = Borrowing();
    // Key and old value match the base, so the line itself fits. What stops it is that writing the
    // value 1 would also alter bytes that section 1 reads as its own, and then no output may come
    // out.
    const Entry last = EntriesOf(odd)[0].back();
    const std::string text =
        "{\"format\":\"tolvane-patch\",\"version\":1}\n{\"section\":0,"
        "\"code_a\":" +
        std::to_string(last.CodeA) + ",\"code_b\":" + std::to_string(last.CodeB) +
        ",\"before\":{\"value\":" + std::to_string(last.Value) + "},\"after\":{\"value\":1}}\n";
    const PatchOutcome applied = Apply(odd, text);
    EXPECT_TRUE(applied.Failure.Failed());
    EXPECT_TRUE(applied.Output.empty());
}

struct ReadRow {
    const char* Name;
    std::string Text;
    std::string Message;
};
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.Name;
}
class ReadCases : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadCases, RefusedWithItsMember) {
    Patch patch;
    EXPECT_EQ(ReadPatch("p.jsonl", GetParam().Text, patch).Message, GetParam().Message);
}

const std::string Head = "{\"format\":\"tolvane-patch\",\"version\":1}\n";
// Rows with more than one fault settle the order of the checks: a_short_digest also lacks new, yet
// the digest is told, and unknown_member also lacks its codes. In values_disagree 83898425 has the
// high byte 5, not 6; in a_bad_decimal 1.2345 has four places where thousandths allow three.
INSTANTIATE_TEST_SUITE_P(
    Patch, ReadCases,
    testing::Values(
        ReadRow{"empty", "",
                "p.jsonl line 1: not a patch: it is empty, and a patch starts with "
                "its header"},
        ReadRow{"not_JSON", "{", "p.jsonl line 1: not a JSON value"},
        ReadRow{"another_format", "{\"format\":\"x\",\"version\":1}",
                "p.jsonl line 1: not a patch: the header's format must be \"tolvane-patch\""},
        ReadRow{"another_version", "{\"format\":\"tolvane-patch\",\"version\":2}",
                "p.jsonl line 1: version 2: this tolvane-pack reads version 1"},
        ReadRow{"old_without_new",
                "{\"format\":\"tolvane-patch\",\"version\":1,\"old\":{\"size\":1,\"sha256\":\"" +
                    std::string(64, 'a') + "\"}}",
                "p.jsonl line 1: the header gives old and new together, or neither"},
        ReadRow{"a_short_digest",
                "{\"format\":\"tolvane-patch\",\"version\":1,\"old\":{\"size\":1,\"sha256\":"
                "\"AB\"}}",
                "p.jsonl line 1: old.sha256 must be 64 lowercase hexadecimal digits, as "
                "sha256sum prints them"},
        ReadRow{"unknown_member", Head + "{\"section\":0,\"kind\":1}",
                "p.jsonl line 2: unknown member 'kind'"},
        ReadRow{"no_section", Head + "{\"code_a\":1}", "p.jsonl line 2: no section"},
        ReadRow{"code_out_of_range", Head + "{\"section\":0,\"code_a\":65536,\"code_b\":0}",
                "p.jsonl line 2: code_a must be a whole number from 0 to 65535, found 65536"},
        ReadRow{"neither_side",
                Head + "{\"section\":0,\"code_a\":1,\"code_b\":0,\"before\":null,\"after\":null}",
                "p.jsonl line 2: before and after are both null"},
        ReadRow{"values_disagree",
                Head + "{\"section\":0,\"code_a\":1,\"code_b\":0,\"before\":null,\"after\":{"
                       "\"value\":83898425,\"high_byte\":6}}",
                "p.jsonl line 2: after.high_byte 6 and value 83898425 disagree"},
        ReadRow{"a_bad_decimal",
                Head + "{\"section\":0,\"code_a\":1,\"code_b\":0,\"before\":null,\"after\":{"
                       "\"high_byte\":1,\"decimal\":\"1.2345\"}}",
                "p.jsonl line 2: after.decimal must be text such as \"12.345\" (at most three "
                "places, 0.000 to 16777.215), found \"1.2345\""},
        ReadRow{"previous_on_a_change",
                Head + "{\"section\":0,\"code_a\":1,\"code_b\":0,\"before\":{\"value\":1},"
                       "\"after\":{\"value\":2},\"previous\":{\"code_a\":1,\"code_b\":1}}",
                "p.jsonl line 2: previous is for an inserted entry (before null) alone"}),
    RowNamer());

// Lines as the diff writes them are read without a JSON document; a line a
// little off that form must read exactly as the document reader reads it,
// accepted or refused. A space after the opening brace is still the same
// JSON, but no longer the diff's form, so it goes to the document reader.
TEST(Patch, PlainLinesReadAsAnyJsonDoes) {
    const std::string v1 = R"({"value":16777217,"high_byte":1,"low_24":1,"decimal":"0.001"})";
    const std::string v2 = R"({"value":5,"high_byte":0,"low_24":5,"decimal":"0.005"})";
    const std::string key = R"("code_a":1,"code_b":2,)";
    const auto line = [&](std::string indexes, std::string before, std::string after,
                          std::string previous = "null") {
        return R"({"section":3,)" + indexes + key + R"("before":)" + before + R"(,"after":)" +
               after + R"(,"previous":)" + previous + "}";
    };
    const std::string both = R"("old_index":7,"new_index":8,)";
    // The order of this list matters: the loop at the end takes the first four as lines that must
    // be accepted and written back alike. A new line of that sort belongs among them with the
    // count raised, any other behind them.
    const std::vector<std::string> lines = {
        line(both, v1, v2),
        line(R"("old_index":null,"new_index":0,)", "null", v2),
        line(R"("old_index":null,"new_index":4,)", "null", v2, R"({"code_a":65535,"code_b":0})"),
        line(R"("old_index":2147483647,"new_index":null,)", v1, "null"),
        // Each below is off the diff's form in one way.
        line(R"("old_index":07,"new_index":8,)", v1, v2),
        line(R"("old_index":2147483648,"new_index":8,)", v1, v2),
        line(R"("old_index":7.0,"new_index":8,)", v1, v2),
        line(R"("old_index":7e0,"new_index":8,)", v1, v2),
        line(R"("old_index":-0,"new_index":8,)", v1, v2),
        line(R"("new_index":8,"old_index":7,)", v1, v2),
        line(both, v1, R"({"value":5,"high_byte":0,"low_24":5,"decimal":"0.006"})"),
        line(both, v1, R"({"value":5,"high_byte":1,"low_24":5,"decimal":"0.005"})"),
        line(both, v1, R"({"value":5,"high_byte":0,"low_24":6,"decimal":"0.006"})"),
        line(both, v1, R"({"value":4294967296,"high_byte":0,"low_24":5,"decimal":"0.005"})"),
        line(both, v1, R"({"value":5,"high_byte":0,"low_24":5,"decimal":"0\u002e005"})"),
        line(both, v1, R"({"value":5,"high_byte":0,"low_24":5,"decimal":"0.005\""})"),
        line(both, v1, R"({"value":5,"high_byte":0,"low_24":5,"decimal":"0.005"} )"),
        line(both, v1, v2, R"({"code_a":1,"code_b":1})"),
        line(both, "null", "null"),
        line(both, v1, v2, R"({"code_a":1,"code_b":1,"code_c":1})"),
        line(R"("old_index":7,"new_index":8,"section":3,)", v1, v2),
        line(both, v1, v2) + " ",
        line(both, v1, v2) + "x",
        R"({"section":3,"code_a":65536,"code_b":2,"before":null,"after":)" + v2 + "}",
    };
    for (const std::string& text : lines) {
        Patch plain, document;
        const Problem p = ReadPatch("p.jsonl", Head + text + "\n", plain);
        // Putting "{ " in place of the first brace leaves the JSON the same and sends the line to
        // the document reader, whose result is the measure for the other reading.
        const Problem q = ReadPatch("p.jsonl", Head + "{ " + text.substr(1) + "\n", document);
        EXPECT_EQ(p.Message, q.Message) << text;
        ASSERT_EQ(plain.Lines.size(), document.Lines.size()) << text;
        for (std::size_t i = 0; i < plain.Lines.size(); ++i) {
            // PatchLine spells section, indices, codes, values and previous, so comparing its text
            // compares those at once. The kind has no member of its own in the line and is
            // compared apart.
            EXPECT_EQ(PatchLine(plain.Lines[i]), PatchLine(document.Lines[i])) << text;
            EXPECT_EQ(plain.Lines[i].Kind, document.Lines[i].Kind) << text;
        }
        EXPECT_EQ(plain.LineNumbers, document.LineNumbers) << text;
    }
    // The first four are the diff's form and are read.
    for (std::size_t i = 0; i < 4; ++i) {
        Patch patch;
        EXPECT_EQ(ReadPatch("p.jsonl", Head + lines[i] + "\n", patch).Message, "") << lines[i];
        ASSERT_EQ(patch.Lines.size(), 1u);
        EXPECT_EQ(PatchLine(patch.Lines[0]), lines[i]);
    }
}

// A patch of some hundred kilobytes is read in stretches at once: every line
// comes back in its place with its own number, blank and CRLF lines as in a
// small one, and of two faults the one further up is told.
TEST(Patch, LongPatchesReadAsShortOnesDo) {
    std::string text = Head;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> lines;
    std::int64_t number = 1;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        // i goes into old_index and code_a, which makes each line unlike the others; the search
        // for a line further down depends on that. The product for the before value wraps modulo
        // 2^32, as unsigned arithmetic does.
        Difference d{ChangeKind::Changed,
                     static_cast<std::int32_t>(i % 7),
                     i,
                     i + 1,
                     {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i * 3)},
                     i * 2654435761u,
                     i,
                     std::nullopt};
        const std::string line = PatchLine(d);
        text += line + (i % 5 == 0 ? "\r\n" : "\n");
        lines.push_back(line);
        numbers.push_back(++number);
        if (i % 997 == 0) {
            text += "  \n"; // a blank line
            ++number;
        }
    }
    ASSERT_GT(text.size(), std::size_t{1} << 18);
    Patch patch;
    ASSERT_EQ(ReadPatch("p.jsonl", text, patch).Message, "");
    ASSERT_EQ(patch.Lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(PatchLine(patch.Lines[i]), lines[i]) << "line " << numbers[i];
    }
    EXPECT_EQ(patch.LineNumbers, numbers);

    // Faults near the end and about the middle: the middle one is told.
    const auto broken = [&](std::size_t at) {
        std::string line = lines[at];
        line.insert(1, "\"x\":1,"); // an unknown member
        return line;
    };
    std::string faulty = text;
    // The later line is broken first, but each is searched for from the start of the text, so the
    // longer replacement cannot put the other search off.
    for (const std::size_t at : {lines.size() - 2, lines.size() / 2}) {
        faulty.replace(faulty.find(lines[at]), lines[at].size(), broken(at));
    }
    const std::string told = ReadPatch("p.jsonl", faulty, patch).Message;
    EXPECT_EQ(told,
              "p.jsonl line " + std::to_string(numbers[lines.size() / 2]) + ": unknown member 'x'");
}

// Random edits of random databases: the patch always gives the new entries
// on the old file, and the new bytes on the new file.
TEST(Patch, RandomRoundTrips) {
    std::mt19937 random(26);
    for (int round = 0; round < 200; ++round) {
        Sections before(1 + random() % 3);
        for (auto& s : before) {
            s.resize(1 + random() % 12);
            for (Entry& e : s) {
                // Codes from 0 to 3 leave 16 keys for up to 12 entries a section, and values run
                // from 0 to 2, so repeated keys and even repeated whole entries are frequent. A
                // patch that went by key alone would conflict here.
                e = {static_cast<std::uint16_t>(random() % 4),
                     static_cast<std::uint16_t>(random() % 4),
                     static_cast<std::uint32_t>(random() % 3)};
            }
        }
        Sections after = before;
        for (auto& s : after) {
            for (int edit = 0; edit < 3; ++edit) {
                const std::size_t at = random() % s.size();
                switch (random() % 3) {
                case 0:
                    s[at].Value += 1;
                    break;
                case 1:
                    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at),
                             {static_cast<std::uint16_t>(random() % 4), 9, 5});
                    break;
                default:
                    // The last entry of a section is kept, because a patch that emptied a section
                    // would be refused instead of applied.
                    if (s.size() > 1) {
                        s.erase(s.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                }
            }
        }
        if (random() % 4 == 0) {
            after.push_back({{3, 3, 3}});
        }
        const Bytes a = Db(before);
        const Bytes b = Db(after);
        const std::string text = PatchText(a, b);
        const PatchOutcome onOld = Apply(a, text);
        ASSERT_EQ(onOld.Conflicts, std::vector<std::string>{}) << text;
        ASSERT_EQ(EntriesOf(onOld.Output), after) << text;
        ASSERT_EQ(Apply(b, text).Output, b);
    }
}

} // namespace
