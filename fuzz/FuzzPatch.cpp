// The patch road: two databases diffed, the patch written and read back, and
// applied to its old file (NEW's entries come out), to its new file (NEW's
// bytes come out) and to a third database, where it conflicts, is refused
// or gives a database that loads; never a crash.
//
// Byte 0 from 0x80 on: three databases as they are, OLD and NEW of the
// lengths in bytes 1-2 and 3-4 (little-endian), THIRD the rest; inputs
// whose NEW has fewer sections than OLD are passed over, as tolvane-pack
// refuses them whole. Below 0x80: NEW and THIRD are OLD edited as short
// scripts say, byte 1 and byte 2 their lengths, OLD made of what follows
// (see Described and Edited), so that most inputs carry real differences,
// duplicated keys and a release with entries moved by inserts.
#include "DatabaseWriter.h"
#include "Digest.h"
#include "Patch.h"
#include "Workspace.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Sections = std::vector<std::vector<Entry>>;

class Cursor {
  public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    // Past the end, zeros: a short input still makes whole entries.
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Keys from a small set, so that keys repeat within a section and two
// files share many.
Entry Made(std::uint8_t key, std::uint8_t value) {
    return {static_cast<std::uint16_t>(key & 7), static_cast<std::uint16_t>((key >> 3) & 3),
            static_cast<std::uint32_t>(value) * 0x00010203u};
}

// OLD: 1 to 4 sections; each of 1 to 64 entries (bits 0-5 of its byte),
// bit 6 one skipped byte; two bytes an entry.
Sections Described(Cursor& in, std::vector<std::size_t>& skipped) {
    Sections sections(1 + in.Next() % 4);
    skipped.assign(sections.size(), 0);
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const std::uint8_t head = in.Next();
        skipped[k] = (head >> 6) & 1;
        sections[k].resize(1 + (head & 0x3F));
        for (Entry& e : sections[k]) {
            const std::uint8_t key = in.Next();
            e = Made(key, in.Next());
        }
    }
    return sections;
}

// OLD's sections edited at a moving place: each byte's top three bits say
// what, the low five how many or which key.
Sections Edited(Sections sections, Cursor in) {
    std::size_t k = 0;
    std::size_t at = 0;
    while (in.More()) {
        const std::uint8_t op = in.Next();
        const std::uint8_t arg = op & 31;
        std::vector<Entry>& s = sections[k];
        at = std::min(at, s.size());
        switch (op >> 5) {
        case 0: // move on
            at += 1 + arg;
            break;
        case 1: // a new value
            if (at < s.size()) {
                s[at].Value = Made(0, in.Next()).Value | std::uint32_t{arg} << 24;
            }
            break;
        case 2: // an entry inserted
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), Made(arg, in.Next()));
            ++at;
            break;
        case 3: // an entry removed; a section keeps one
            if (at < s.size() && s.size() > 1) {
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case 4: // the next section
            k = (k + 1) % sections.size();
            at = 0;
            break;
        case 5: // a section appended
            sections.push_back({Made(arg, in.Next())});
            break;
        case 6: // another key
            if (at < s.size()) {
                const Entry e = Made(arg, 0);
                s[at].CodeA = e.CodeA;
                s[at].CodeB = e.CodeB;
            }
            break;
        default: // the entry given twice
            if (at < s.size()) {
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), s[at]);
            }
            break;
        }
    }
    return sections;
}

Bytes Laid(const Sections& sections, const std::vector<std::size_t>& skipped) {
    DatabaseLayout layout;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        SectionLayout s;
        s.Skipped.assign(k < skipped.size() ? skipped[k] : 0, 0xEE);
        s.Entries = sections[k];
        layout.Sections.push_back(std::move(s));
    }
    LaidDatabase db = LayDatabase(layout);
    if (db.Failed()) {
        std::fprintf(stderr, "fuzz_patch: %s\n", db.Problem.c_str());
        Broken("every described database is laid");
    }
    return std::move(db.Bytes);
}

PatchEnd EndOf(const Bytes& bytes) {
    const auto digest = vcl::Sha256(bytes);
    Require(digest.has_value(), "SHA-256 is there");
    return {static_cast<std::int64_t>(bytes.size()), vcl::DigestText(*digest)};
}

Sections EntriesOf(const SectionTable& table) {
    Sections out;
    for (const Section& s : table.Sections()) {
        std::vector<Entry> entries;
        for (std::int64_t i = 0; i < s.EntryCount; ++i) {
            entries.push_back(table.EntryAt(s.FirstEntry + EntryBytes * i));
        }
        out.push_back(std::move(entries));
    }
    return out;
}

bool SameEntries(const Sections& a, const Sections& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](Entry e, Entry f) {
            return e.CodeA == f.CodeA && e.CodeB == f.CodeB && e.Value == f.Value;
        });
    });
}

PatchOutcome Applied(const Bytes& base, const SectionTable& table, const Patch& patch) {
    return ApplyPatch(base, table, patch, EndOf(base).Sha256, "base");
}

int Road(const Bytes& before, const Bytes& after, const Bytes& third) {
    const CheckedTable oldChecked = CheckSectionTable(before);
    const CheckedTable newChecked = CheckSectionTable(after);
    if (oldChecked.Table() == nullptr || newChecked.Table() == nullptr) {
        return 0;
    }
    const SectionTable& oldTable = *oldChecked.Table();
    const SectionTable& newTable = *newChecked.Table();
    if (newTable.SectionCount() < oldTable.SectionCount()) {
        return 0;
    }

    // The patch form both ways: what is read back writes the same lines.
    const std::vector<Difference> differences = DiffTables(oldTable, newTable);
    std::string text = PatchHeaderLine(EndOf(before), EndOf(after)) + "\n";
    for (const Difference& d : differences) {
        text += PatchLine(d) + "\n";
    }
    Patch patch;
    const Problem read = ReadPatch("p.jsonl", text, patch);
    if (read.Failed()) {
        std::fprintf(stderr, "fuzz_patch: %s\n", read.Message.c_str());
        Broken("a patch that the diff wrote reads back");
    }
    Require(patch.Lines.size() == differences.size(), "every line reads back");
    for (std::size_t i = 0; i < differences.size(); ++i) {
        Require(PatchLine(patch.Lines[i]) == PatchLine(differences[i]),
                "each line reads back as written");
    }

    // On OLD: NEW's entries. Only a base whose layout --resize would refuse
    // may refuse a patch that inserts or removes.
    const PatchOutcome onOld = Applied(before, oldTable, patch);
    if (onOld.Failure.Failed()) {
        Require(IrregularLayout(oldTable).has_value(), "a plain old file takes its patch");
    } else {
        Require(onOld.Conflicts.empty(), "the old file takes its patch without conflicts");
        const CheckedTable out = CheckSectionTable(onOld.Output);
        Require(out.Table() != nullptr, "the patched old file loads");
        Require(SameEntries(EntriesOf(*out.Table()), EntriesOf(newTable)),
                "the patched old file holds the new file's entries");
    }

    // On NEW: its own bytes.
    const PatchOutcome onNew = Applied(after, newTable, patch);
    Require(!onNew.Failure.Failed() && onNew.Conflicts.empty() && onNew.Road != PatchRoad::ByKey,
            "the new file is already patched");
    Require(onNew.Output == after, "the new file comes out as it is");

    // On a third: anything but a crash, and what it writes loads.
    const CheckedTable thirdChecked = CheckSectionTable(third);
    if (thirdChecked.Table() == nullptr) {
        return 0;
    }
    const PatchOutcome onThird = Applied(third, *thirdChecked.Table(), patch);
    if (!onThird.Failure.Failed() && onThird.Conflicts.empty()) {
        const CheckedTable out = CheckSectionTable(onThird.Output);
        Require(out.Table() != nullptr, "a third database, patched, loads");
    } else {
        Require(onThird.Output.empty(), "a patch that fails or conflicts gives no bytes");
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    if (data[0] >= 0x80) {
        if (size < 5) {
            return 0;
        }
        const std::size_t oldSize = data[1] | std::size_t{data[2]} << 8;
        const std::size_t newSize = data[3] | std::size_t{data[4]} << 8;
        if (5 + oldSize + newSize > size) {
            return 0;
        }
        const std::uint8_t* at = data + 5;
        const Bytes before(at, at + oldSize);
        const Bytes after(at + oldSize, at + oldSize + newSize);
        const Bytes third(at + oldSize + newSize, data + size);
        return Road(before, after, third);
    }
    const std::size_t newScript = data[1];
    const std::size_t thirdScript = data[2];
    if (3 + newScript + thirdScript > size) {
        return 0;
    }
    const std::uint8_t* at = data + 3;
    Cursor described(at + newScript + thirdScript, size - 3 - newScript - thirdScript);
    std::vector<std::size_t> skipped;
    const Sections sections = Described(described, skipped);
    const Bytes before = Laid(sections, skipped);
    const Bytes after = Laid(Edited(sections, Cursor(at, newScript)), skipped);
    const Bytes third = Laid(Edited(sections, Cursor(at + newScript, thirdScript)), skipped);
    return Road(before, after, third);
}
