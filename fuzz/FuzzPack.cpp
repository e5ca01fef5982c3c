// Edits made of arbitrary bytes packed into small databases whose entries
// borrow and overlap: the packer must never crash, and what it writes must
// differ from the base only in the edited fields, each of which reads back
// as its edit says.
#include "BodyList.h"
#include "LineFormat.h"
#include "Pack.h"
#include "SourceFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_pack: %s\n", what);
        std::abort();
    }
}

void Put16(Bytes& db, std::uint32_t v) {
    db.push_back(static_cast<std::uint8_t>(v));
    db.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& db, std::uint32_t v) {
    Put16(db, v & 0xFFFF);
    Put16(db, v >> 16);
}

Bytes Base(std::uint8_t choice) {
    Bytes db = {'U', 'C', 'A', 'R', 0, 0, 0, 0};
    switch (choice % 4) {
    case 0: // two plain sections
        Put32(db, 20), Put32(db, 30), Put32(db, 48);
        Put16(db, 2), Put32(db, 0x03400012), Put32(db, 0x05003039);
        Put16(db, 2), Put32(db, 0x00020001), Put32(db, 0);
        Put32(db, 0x00FFBEEF), Put32(db, 0x7FFFFFFF);
        break;
    case 1: // section 0's last entry borrows section 1's E and its entry's codes
        Put32(db, 20), Put32(db, 32), Put32(db, 42);
        Put16(db, 2), Put32(db, 0x00020001), Put32(db, 0x03000004);
        Put16(db, 5), Put16(db, 2), Put32(db, 0x00080007), Put32(db, 9);
        break;
    case 2: // two sections at the same start read one entry
        Put32(db, 20), Put32(db, 20), Put32(db, 30);
        Put16(db, 2), Put32(db, 0x00020001), Put32(db, 3);
        break;
    default: // a borrowed value that lies in bytes the next section skips
        Put32(db, 20), Put32(db, 32), Put32(db, 50);
        Put16(db, 2), Put32(db, 0x00020001), Put32(db, 3);
        Put16(db, 5), Put16(db, 10), Put32(db, 0x22221111), Put32(db, 0x33333333);
        Put32(db, 0x00080007), Put32(db, 9);
        break;
    }
    return db;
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
std::vector<std::vector<Entry>> Edited(const SectionTable& table, const std::uint8_t* data,
                                       std::size_t size) {
    std::vector<std::vector<Entry>> sections;
    for (const Section& s : table.Sections()) {
        std::vector<Entry> entries;
        for (std::int64_t i = 0; i < s.EntryCount; ++i) {
            entries.push_back(table.EntryAt(s.FirstEntry + 8 * i));
        }
        sections.push_back(entries);
    }
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        auto& entries = sections[data[at] % sections.size()];
        Entry& e = entries[data[at + 1] % entries.size()];
        const std::uint8_t what = data[at + 2];
        const std::uint32_t v = static_cast<std::uint32_t>(data[at + 3]) |
                                static_cast<std::uint32_t>(data[at + 4]) << 8 |
                                static_cast<std::uint32_t>(data[at + 5]) << 16 |
                                static_cast<std::uint32_t>(data[at + 6]) << 24;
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
    }
    return sections;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const Bytes base = Base(data[0]);
    const CheckedTable checked = CheckSectionTable(base);
    Require(checked.Table() != nullptr, "the bases are sound");
    const SectionTable& table = *checked.Table();
    const HeldFile none;
    const BodyIndex names = BuildBodyIndex(none);
    EditSet edits(table, names);
    const std::uint8_t* rest = data + 2;
    const std::size_t restSize = size - 2;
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

    const PackOutcome packed = ApplyEdits(base, edits);
    if (packed.Failure.Failed()) {
        Require(packed.Output.empty(), "a refused pack gives no bytes");
        return 0;
    }
    Require(packed.Output.size() == base.size(), "the output is the base's size");

    // The bytes each edit may change: its fields that differ from the base.
    std::vector<bool> editable(base.size(), false);
    const auto slots = edits.Slots();
    for (std::size_t k = 0; k < table.Sections().size(); ++k) {
        const Section& s = table.Sections()[k];
        for (std::int64_t i = 0; i < s.EntryCount && !slots.empty(); ++i) {
            const EditSet::Slot& slot =
                slots[static_cast<std::size_t>(edits.FirstOf(static_cast<std::int32_t>(k)) + i)];
            const std::int64_t offset = s.FirstEntry + 8 * i;
            const Entry before = table.EntryAt(offset);
            const Entry after = CheckSectionTable(packed.Output).Table()->EntryAt(offset);
            const auto mark = [&](std::int64_t from, std::int64_t width) {
                for (std::int64_t b = from; b < from + width; ++b) {
                    editable[static_cast<std::size_t>(offset + b)] = true;
                }
            };
            if (slot.Given & EditSet::Codes) {
                Require(after.CodeA == slot.Target.CodeA && after.CodeB == slot.Target.CodeB,
                        "the codes read back as edited");
                if (slot.Target.CodeA != before.CodeA) {
                    mark(0, 2);
                }
                if (slot.Target.CodeB != before.CodeB) {
                    mark(2, 2);
                }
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
