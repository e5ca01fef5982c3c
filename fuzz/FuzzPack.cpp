// Edits made of arbitrary bytes packed into databases whose entries borrow
// and overlap, a few small ones and ones of thousands of sections: the
// packer must never crash, what it writes must differ from the base only in
// the edited fields, each of which reads back as its edit says, and it must
// take time linear in the base and the edits.
//
// Byte 0 picks the base: below 0xC0 one of four small ones; from 0xC0 on,
// 1,024 to 8,192 sections (bits 0-2) laid from a seed (bits 3-5), some
// starting where the next one does, and with bit 3 set some lending their
// last entry's bytes to the next one's head. Byte 1 picks the form of the
// edits (mod 6); from 0xF0 on, the --resize road instead, whose output must
// read back as the edited sections and pack again to the same bytes.
#include "BodyList.h"
#include "DatabaseWriter.h"
#include "JsonScan.h"
#include "LineFormat.h"
#include "Pack.h"
#include "SlowCheck.h"
#include "SourceFile.h"
#include "Workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

SectionLayout Laid(std::vector<Entry> entries, std::vector<std::uint8_t> skipped = {},
                   std::optional<std::int32_t> start = std::nullopt) {
    return {start, std::move(skipped), std::move(entries)};
}

DatabaseLayout SmallBase(std::uint8_t choice) {
    switch (choice % 4) {
    case 0: // two plain sections
        return {{},
                {Laid({{0x0012, 0x0340, 0x05003039}}),
                 Laid({{0x0001, 0x0002, 0}, {0xBEEF, 0x00FF, 0x7FFFFFFF}})}};
    case 1: // section 0's last entry borrows section 1's E and its entry's codes
        return {{}, {Laid({{1, 2, 0x03000004}, {5, 2, 0x00080007}}), Laid({{7, 8, 9}}, {}, 32)}};
    case 2: // two sections at the same start read one entry
        return {{}, {Laid({{1, 2, 3}}, {}, 20), Laid({{1, 2, 3}}, {}, 20)}};
    default: // a borrowed value that lies in bytes the next section skips
        return {{},
                {Laid({{1, 2, 3}, {5, 10, 0x22221111}}),
                 Laid({{7, 8, 9}}, {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33}, 32)}};
    }
}

// Thousands of sections, each but the last either followed by the next, or
// at the same start as the next (so both read its one entry), or lending
// the last bytes of its last entry to the next one's entry area offset and
// skipped bytes.
DatabaseLayout ManySections(std::uint8_t choice) {
    std::mt19937 random((choice >> 3) & 7);
    const std::size_t count = 1024u * (1u + (choice & 7u));
    DatabaseLayout layout;
    layout.Sections.resize(count);
    std::int64_t at = 8 + 4 * (static_cast<std::int64_t>(count) + 1);
    enum class Next { After, SameStart, Borrows };
    // Half the seeds lend no bytes: any edit of a lent entry's last bytes
    // changes the next one's E and is refused, which would end most packs
    // of such a base before its shared bytes are all checked.
    const unsigned kinds = (choice & 8) != 0 ? 3 : 2;
    Next before = Next::After;
    for (std::size_t k = 0; k < count; ++k) {
        SectionLayout& section = layout.Sections[k];
        const Next next = k + 1 == count ? Next::After : static_cast<Next>(random() % kinds);
        if (before == Next::After) {
            section.Start = static_cast<std::int32_t>(at);
            section.Skipped.resize(random() % 7);
            for (auto& b : section.Skipped) {
                b = static_cast<std::uint8_t>(random());
            }
        } // else the section before has set its start, skipped bytes and, for
          // the same start, its first entry.
        // A section that shares its first entry with the one before lends
        // from a second entry, so that the shared one stays as both lay it.
        const std::size_t entries = next == Next::SameStart ? 1
                                    : before == Next::SameStart && next == Next::Borrows
                                        ? 2
                                        : 1 + random() % 3;
        while (section.Entries.size() < entries) {
            section.Entries.push_back({static_cast<std::uint16_t>(random()),
                                       static_cast<std::uint16_t>(random() % 4),
                                       static_cast<std::uint32_t>(random() % 0x05000000)});
        }
        const std::int64_t start = *section.Start;
        const std::int64_t end = start + 2 + static_cast<std::int64_t>(section.Skipped.size()) +
                                 EntryBytes * static_cast<std::int64_t>(section.Entries.size());
        at = std::max(at, end);
        if (next == Next::SameStart) {
            SectionLayout& following = layout.Sections[k + 1];
            following.Start = section.Start;
            following.Skipped = section.Skipped;
            following.Entries = {section.Entries[0]};
        } else if (next == Next::Borrows) {
            // The next section starts `lent` bytes before this one's end: its
            // E (8) and skipped bytes are what this one's last entry holds
            // there.
            const std::size_t lent = 1 + random() % 7;
            SectionLayout& following = layout.Sections[k + 1];
            following.Start = static_cast<std::int32_t>(end - static_cast<std::int64_t>(lent));
            std::array<std::uint8_t, 8> head = {8, 0};
            for (std::size_t i = 2; i < head.size(); ++i) {
                head[i] = static_cast<std::uint8_t>(random());
            }
            following.Skipped.assign(head.begin() + 2, head.end());
            auto last = LayEntry(section.Entries.back());
            std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(lent),
                      last.end() - static_cast<std::ptrdiff_t>(lent));
            section.Entries.back() = ReadEntry(last);
        }
        before = next;
    }
    return layout;
}

std::vector<std::uint8_t> Base(std::uint8_t choice) {
    const LaidDatabase db = LayDatabase(choice < 0xC0 ? SmallBase(choice) : ManySections(choice));
    if (db.Failed()) {
        std::fprintf(stderr, "fuzz_pack: %s\n", db.Problem.c_str());
        Broken("every base is laid");
    }
    return db.Bytes;
}

// Its own spelling of the fields, made apart from the packer's.
std::string HexOf(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

std::string Decimal(std::uint32_t low) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%03u", low / 1000, low % 1000);
    return text;
}

// The base's entries, with the ones `data` picks changed as it says: eight
// bytes a change (section, entry, which fields, five bytes of new values).
// In a base of more than 256 sections a change is made in every 256th
// section from the one it names. With bit 3 of its fields set, it is made
// in every entry that lies where a changed one does too, so that sections
// which share an entry are edited alike.
std::vector<std::vector<Entry>> Edited(const SectionTable& table, const std::uint8_t* data,
                                       std::size_t size) {
    std::vector<std::vector<Entry>> sections;
    struct Place {
        std::int64_t Offset;
        std::size_t Section;
        std::size_t Index;
    };
    std::vector<Place> places;
    for (const Section& s : table.Sections()) {
        std::vector<Entry> entries;
        for (std::int64_t i = 0; i < s.EntryCount; ++i) {
            entries.push_back(table.EntryAt(s.FirstEntry + 8 * i));
            places.push_back({s.FirstEntry + 8 * i, sections.size(), static_cast<std::size_t>(i)});
        }
        sections.push_back(entries);
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.Offset < b.Offset; });
    const std::size_t stride = sections.size() > 256 ? 256 : sections.size();
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint8_t what = data[at + 2];
        const std::uint32_t v = static_cast<std::uint32_t>(data[at + 3]) |
                                static_cast<std::uint32_t>(data[at + 4]) << 8 |
                                static_cast<std::uint32_t>(data[at + 5]) << 16 |
                                static_cast<std::uint32_t>(data[at + 6]) << 24;
        const auto change = [&](Entry& e) {
            if (what & 1) {
                e.Value = (e.Value & 0xFFFFFF) | static_cast<std::uint32_t>(data[at + 7]) << 24;
            }
            if (what & 2) {
                e.Value = (e.Value & 0xFF000000) | (v & 0xFFFFFF);
            }
            if (what & 4) {
                e.CodeA = static_cast<std::uint16_t>(v);
                e.CodeB = static_cast<std::uint16_t>(v >> 16);
            }
        };
        for (std::size_t k = data[at] % sections.size(); k < sections.size(); k += stride) {
            const std::size_t index = data[at + 1] % sections[k].size();
            change(sections[k][index]);
            if ((what & 8) == 0) {
                continue;
            }
            const std::int64_t offset = table.SectionAt(static_cast<std::int32_t>(k)).FirstEntry +
                                        8 * static_cast<std::int64_t>(index);
            auto it = std::lower_bound(places.begin(), places.end(), offset,
                                       [](const Place& p, std::int64_t o) { return p.Offset < o; });
            for (; it != places.end() && it->Offset == offset; ++it) {
                if (it->Section != k || it->Index != index) {
                    change(sections[it->Section][it->Index]);
                }
            }
        }
    }
    return sections;
}

// The CSV of whole sections, in this file's own spelling, blank index and
// offset, as --resize reads them.
std::string WholeCsv(const std::vector<std::vector<Entry>>& sections) {
    std::string csv = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
    for (std::size_t k = 0; k < sections.size(); ++k) {
        for (const Entry& e : sections[k]) {
            csv += std::to_string(k) + ",,," + HexOf(e.CodeA, 4) + "," + HexOf(e.CodeB, 4) + "," +
                   HexOf(e.Value, 8) + "," + HexOf(e.Value >> 24, 2) + "," +
                   Decimal(e.Value & 0xFFFFFF) + ",\r\n";
        }
    }
    return csv;
}

std::vector<std::vector<Entry>> EntriesOf(const SectionTable& table) {
    std::vector<std::vector<Entry>> sections;
    for (const Section& s : table.Sections()) {
        sections.emplace_back();
        for (std::int64_t i = 0; i < s.EntryCount; ++i) {
            sections.back().push_back(table.EntryAt(s.FirstEntry + 8 * i));
        }
    }
    return sections;
}

// --resize: the input itself as a text or CSV file, or four bytes an edit
// (insert, remove or change an entry, or append a section) written out.
int ResizeRoad(const std::vector<std::uint8_t>& base, const SectionTable& table, std::uint8_t mode,
               const std::uint8_t* data, std::size_t size) {
    static const HeldFile none;
    static const BodyIndex names = BuildBodyIndex(none);
    if (IrregularLayout(table)) {
        return 0; // refused before any edit is read
    }
    EditSet edits(table, names, true);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto wanted = EntriesOf(table);
    std::vector<bool> touched(wanted.size() + 1, false);
    Problem read;
    if (mode == 0) {
        read = edits.ReadText("00.txt", 0, raw);
    } else if (mode == 1) {
        read = edits.ReadCsv("edits.csv", raw);
    } else {
        for (std::size_t at = 0; at + 4 <= size; at += 4) {
            const std::size_t k = (data[at] >> 2) % (wanted.size() + 1);
            if (k == wanted.size()) {
                wanted.emplace_back();
                touched.push_back(false);
            }
            touched[k] = true;
            auto& entries = wanted[k];
            const Entry made{static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8),
                             static_cast<std::uint16_t>(data[at + 1]),
                             static_cast<std::uint32_t>(data[at + 3]) << 24 | data[at + 2]};
            const std::size_t where = data[at + 1] % (entries.size() + 1);
            switch (data[at] & 3) {
            case 0:
            case 3:
                entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(where), made);
                break;
            case 1:
                if (entries.size() > 1) {
                    entries.erase(entries.begin() +
                                  static_cast<std::ptrdiff_t>(where % entries.size()));
                }
                break;
            default:
                if (!entries.empty()) {
                    entries[where % entries.size()].Value = made.Value;
                }
            }
            if (entries.empty()) {
                entries.push_back(made);
            }
        }
        if (mode == 2) {
            read = edits.ReadCsv("edits.csv", WholeCsv(wanted));
        } else {
            for (std::size_t k = 0; k < wanted.size() && !read.Failed(); ++k) {
                if (!touched[k]) {
                    continue;
                }
                std::string text;
                for (const Entry& e : wanted[k]) {
                    AppendLine(text, e, std::nullopt);
                }
                read = edits.ReadText(SectionFileName(static_cast<std::int32_t>(k), ".txt"),
                                      static_cast<std::int32_t>(k), text);
            }
        }
        Require(!read.Failed(), "whole sections in the tool's own forms are read");
    }
    if (read.Failed()) {
        Require(read.Message.find(" line ") != std::string::npos, "a refusal names its line");
        return 0;
    }
    const PackOutcome packed = ApplyEdits(base, edits);
    if (packed.Failure.Failed()) {
        Require(mode < 2, "whole sections in the tool's own forms are packed");
        return 0;
    }
    const CheckedTable out = CheckSectionTable(packed.Output);
    Require(out.Table() != nullptr, "a resized database is sound");
    Require(!IrregularLayout(*out.Table()), "a resized database is plain");
    const auto got = EntriesOf(*out.Table());
    if (mode >= 2) {
        Require(got.size() == wanted.size(), "every section is there");
        for (std::size_t k = 0; k < got.size(); ++k) {
            Require(got[k].size() == wanted[k].size(), "a section has its entries");
            for (std::size_t i = 0; i < got[k].size(); ++i) {
                Require(std::memcmp(&got[k][i], &wanted[k][i], sizeof(Entry)) == 0,
                        "each entry reads back as edited");
            }
        }
    }
    for (const auto& [k, given] : edits.Given()) {
        Require(static_cast<std::size_t>(k) < got.size(), "a given section is there");
        Require(got[static_cast<std::size_t>(k)].size() == given.Entries.size(),
                "a given section has its entries");
    }
    // Its own extraction, packed again, gives the same bytes.
    EditSet again(*out.Table(), names, true);
    Require(!again.ReadCsv("again.csv", WholeCsv(got)).Failed(), "the extraction is read");
    const PackOutcome repacked = ApplyEdits(packed.Output, again);
    Require(!repacked.Failure.Failed() && repacked.Output == packed.Output,
            "packing the extraction again gives the same bytes");
    Require(repacked.Changes.empty(), "and changes nothing");
    return 0;
}

} // namespace

namespace {

// Each JSON event and the line count it came at, as one text.
struct JsonEvents {
    const std::int64_t* Lines = nullptr;
    std::string Seen;

    bool Note(std::string_view event, std::string_view detail = {}) {
        Seen.append(event).append(detail).append("@").append(std::to_string(*Lines));
        Seen.push_back('\n');
        return true;
    }
    bool null() { return Note("null"); }
    bool boolean(bool v) { return Note(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return Note("i", std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return Note("u", std::to_string(v)); }
    bool number_float(double, const std::string& s) { return Note("f", s); }
    bool string(std::string& v) { return Note("s", v); }
    bool binary(nlohmann::json::binary_t&) { return Note("binary"); }
    bool key(std::string& k) { return Note("k", k); }
    bool start_object(std::size_t) { return Note("{"); }
    bool end_object() { return Note("}"); }
    bool start_array(std::size_t) { return Note("["); }
    bool end_array() { return Note("]"); }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) {
        Note("error ", std::to_string(at));
        Note(e.what());
        return false;
    }
};

// The quick scan that reads the JSON edits gives what nlohmann gives.
void RequireScanAsNlohmann(std::string_view text) {
    std::int64_t lines = 0;
    JsonEvents expected{&lines, {}};
    const json_scan::CountingIterator first(text.data(), &lines);
    const json_scan::CountingIterator last(text.data() + text.size(), &lines);
    const bool read = nlohmann::json::sax_parse(first, last, &expected);
    std::int64_t scannedLines = 0;
    JsonEvents scanned{&scannedLines, {}};
    Require(json_scan::Parse(text, scannedLines, scanned) == read,
            "the quick JSON scan reads what nlohmann reads");
    Require(scanned.Seen == expected.Seen, "the quick JSON scan gives nlohmann's events");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    if (data[1] < 0xF0 && data[1] % 6 == 2) {
        RequireScanAsNlohmann({reinterpret_cast<const char*>(data + 2), size - 2});
    }
    // The plain work the packing is held against: laying and checking the
    // base, making the edit files and reading them, all linear.
    const CpuTimer referenceTimer;
    const std::vector<std::uint8_t> base = Base(data[0]);
    const CheckedTable checked = CheckSectionTable(base);
    Require(checked.Table() != nullptr, "the bases are sound");
    const SectionTable& table = *checked.Table();
    const std::uint8_t* rest = data + 2;
    const std::size_t restSize = size - 2;
    if (data[1] >= 0xF0) {
        return ResizeRoad(base, table, data[1] & 3, rest, restSize);
    }
    static const HeldFile none;
    static const BodyIndex names = BuildBodyIndex(none);
    EditSet edits(table, names);
    const std::string_view raw(reinterpret_cast<const char*>(rest), restSize);

    // Half the inputs are the edit file itself; the other half choose
    // changes that are written out in one of the three forms.
    Problem read;
    const std::uint8_t mode = data[1] % 6;
    if (mode == 0) {
        read = edits.ReadText("00.txt", 0, raw);
    } else if (mode == 1) {
        read = edits.ReadCsv("edits.csv", raw);
    } else if (mode == 2) {
        read = edits.ReadJson("sections.json", raw);
    } else {
        const auto sections = Edited(table, rest, restSize);
        std::string csv = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
        std::string json = "{\"sections\":[";
        for (std::size_t k = 0; k < sections.size(); ++k) {
            std::string text;
            json += k == 0 ? "\n{\"index\":" : ",\n{\"index\":";
            json += std::to_string(k) + ",\"entries\":[";
            for (std::size_t i = 0; i < sections[k].size(); ++i) {
                const Entry& e = sections[k][i];
                AppendLine(text, e, std::nullopt);
                const std::int64_t offset =
                    table.Sections()[k].FirstEntry + 8 * static_cast<std::int64_t>(i);
                csv += std::to_string(k) + "," + std::to_string(i) + "," + std::to_string(offset) +
                       "," + HexOf(e.CodeA, 4) + "," + HexOf(e.CodeB, 4) + "," + HexOf(e.Value, 8) +
                       "," + HexOf(e.Value >> 24, 2) + "," + Decimal(e.Value & 0xFFFFFF) + ",\r\n";
                json += (i == 0 ? "\n{\"index\":" : ",\n{\"index\":") + std::to_string(i) +
                        ",\"code_a\":" + std::to_string(e.CodeA) +
                        ",\"code_b\":" + std::to_string(e.CodeB) +
                        ",\"value\":" + std::to_string(e.Value) + "}";
            }
            json += "\n]}";
            if (mode == 3) {
                read = edits.ReadText(SectionFileName(static_cast<std::int32_t>(k), ".txt"),
                                      static_cast<std::int32_t>(k), text);
                if (read.Failed()) {
                    break;
                }
            }
        }
        json += "\n]}\n";
        if (mode == 4) {
            read = edits.ReadCsv("edits.csv", csv);
        } else if (mode == 5) {
            read = edits.ReadJson("sections.json", json);
        }
        Require(!read.Failed(), "edits in the tool's own forms are read");
    }
    if (read.Failed()) {
        Require(read.Message.find(" line ") != std::string::npos, "a refusal names its line");
        return 0;
    }

    const double referenceSeconds = referenceTimer.Seconds();
    const CpuTimer timer;
    const PackOutcome packed = ApplyEdits(base, edits);
    RequireLinearTime(timer.Seconds(), referenceSeconds, size, "packing the edits");
    if (packed.Failure.Failed()) {
        Require(packed.Output.empty(), "a refused pack gives no bytes");
        return 0;
    }
    Require(packed.Output.size() == base.size(), "the output is the base's size");

    // The bytes each edit may change: its fields that differ from the base.
    const CheckedTable repacked = CheckSectionTable(packed.Output);
    Require(repacked.Table() != nullptr, "the output's table reads as the base's");
    std::vector<bool> editable(base.size(), false);
    const auto slots = edits.Slots();
    for (std::size_t k = 0; k < table.Sections().size(); ++k) {
        const Section& s = table.Sections()[k];
        for (std::int64_t i = 0; i < s.EntryCount && !slots.empty(); ++i) {
            const EditSet::Slot& slot =
                slots[static_cast<std::size_t>(edits.FirstOf(static_cast<std::int32_t>(k)) + i)];
            const std::int64_t offset = s.FirstEntry + 8 * i;
            const Entry before = table.EntryAt(offset);
            const Entry after = repacked.Table()->EntryAt(offset);
            const auto mark = [&](std::int64_t from, std::int64_t width) {
                for (std::int64_t b = from; b < from + width; ++b) {
                    editable[static_cast<std::size_t>(offset + b)] = true;
                }
            };
            if (slot.Given & EditSet::CodeA) {
                Require(after.CodeA == slot.Target.CodeA, "code_a reads back as edited");
                Require(slot.Target.CodeA != before.CodeA, "an edit differs from the base");
                mark(0, 2);
            }
            if (slot.Given & EditSet::CodeB) {
                Require(after.CodeB == slot.Target.CodeB, "code_b reads back as edited");
                Require(slot.Target.CodeB != before.CodeB, "an edit differs from the base");
                mark(2, 2);
            }
            if (slot.Given & EditSet::Low24) {
                Require((after.Value & 0xFFFFFF) == (slot.Target.Value & 0xFFFFFF),
                        "the low 24 bits read back as edited");
                if ((slot.Target.Value & 0xFFFFFF) != (before.Value & 0xFFFFFF)) {
                    mark(4, 3);
                }
            }
            if (slot.Given & EditSet::HighByte) {
                Require((after.Value >> 24) == (slot.Target.Value >> 24),
                        "the high byte reads back as edited");
                if ((slot.Target.Value >> 24) != (before.Value >> 24)) {
                    mark(7, 1);
                }
            }
        }
    }
    for (std::size_t b = 0; b < base.size(); ++b) {
        Require(editable[b] || packed.Output[b] == base[b], "no byte outside an edit changes");
    }
    return 0;
}
