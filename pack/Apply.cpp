#include "Pack.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

constexpr std::uint32_t Max24 = 0xFFFFFF;

// The bytes of each entry field, from the entry's start.
struct FieldBytes {
    const char* Name;
    std::int64_t From;
    std::int64_t Width;
};
constexpr FieldBytes EntryFields[] = {
    {"code_a", 0, 2}, {"code_b", 2, 2}, {"low 24 bits", 4, 3}, {"high byte", 7, 1}};

std::uint32_t FieldOf(const Entry& entry, std::size_t field) {
    switch (field) {
    case 0:
        return entry.CodeA;
    case 1:
        return entry.CodeB;
    case 2:
        return entry.Value & Max24;
    default:
        return entry.Value >> 24;
    }
}

std::uint8_t GivenBit(std::size_t field) {
    return field < 2 ? EditSet::Codes : field == 2 ? EditSet::Low24 : EditSet::HighByte;
}

Entry EntryIn(std::span<const std::uint8_t> bytes, std::int64_t offset) {
    const auto* p = bytes.data() + offset;
    return {static_cast<std::uint16_t>(p[0] | p[1] << 8),
            static_cast<std::uint16_t>(p[2] | p[3] << 8),
            static_cast<std::uint32_t>(p[4]) | static_cast<std::uint32_t>(p[5]) << 8 |
                static_cast<std::uint32_t>(p[6]) << 16 | static_cast<std::uint32_t>(p[7]) << 24};
}

void PutEntry(std::uint8_t* p, std::int64_t offset, const Entry& entry) {
    p += offset;
    const std::uint8_t laid[8] = {
        static_cast<std::uint8_t>(entry.CodeA),       static_cast<std::uint8_t>(entry.CodeA >> 8),
        static_cast<std::uint8_t>(entry.CodeB),       static_cast<std::uint8_t>(entry.CodeB >> 8),
        static_cast<std::uint8_t>(entry.Value),       static_cast<std::uint8_t>(entry.Value >> 8),
        static_cast<std::uint8_t>(entry.Value >> 16), static_cast<std::uint8_t>(entry.Value >> 24)};
    std::copy(laid, laid + 8, p);
}

std::string EntryName(std::int32_t section, std::int64_t index) {
    return "section " + std::to_string(section) + " entry " + std::to_string(index);
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string ValueText(std::uint32_t value) {
    const std::uint32_t low = value & Max24;
    const std::uint32_t fraction = low % 1000;
    std::string text = Hex(value >> 24, 2) + " " + std::to_string(low / 1000) + ".";
    text.push_back(static_cast<char>('0' + fraction / 100));
    text.push_back(static_cast<char>('0' + fraction / 10 % 10));
    text.push_back(static_cast<char>('0' + fraction % 10));
    return text;
}

} // namespace

std::string DescribeChange(const EntryChange& change) {
    std::vector<std::string> parts;
    if (change.Before.Value != change.After.Value) {
        parts.push_back("value " + ValueText(change.Before.Value) + " -> " +
                        ValueText(change.After.Value));
    }
    if (change.Before.CodeA != change.After.CodeA) {
        parts.push_back("code_a " + Hex(change.Before.CodeA, 4) + " -> " +
                        Hex(change.After.CodeA, 4));
    }
    if (change.Before.CodeB != change.After.CodeB) {
        parts.push_back("code_b " + Hex(change.Before.CodeB, 4) + " -> " +
                        Hex(change.After.CodeB, 4));
    }
    std::string text = EntryName(change.Section, change.Index);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text.append(i == 0 ? ": " : ", ");
        text.append(parts[i]);
    }
    return text;
}

PackOutcome ApplyEdits(std::span<const std::uint8_t> bytes, const EditSet& edits) {
    PackOutcome outcome;
    outcome.Output.assign(bytes.begin(), bytes.end());
    const SectionTable& table = edits.Table();
    const auto sections = table.Sections();
    const auto slots = edits.Slots();
    if (slots.empty()) {
        return outcome;
    }

    // The entries whose edit differs from the base.
    std::vector<std::int64_t> changed;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Section& section = sections[k];
        const std::int64_t first = edits.FirstOf(static_cast<std::int32_t>(k));
        for (std::int64_t i = 0; i < section.EntryCount; ++i) {
            const EditSet::Slot& slot = slots[static_cast<std::size_t>(first + i)];
            if (slot.Given != 0 &&
                (slot.Target.Value != EntryIn(bytes, section.FirstEntry + 8 * i).Value ||
                 slot.Target.CodeA != EntryIn(bytes, section.FirstEntry + 8 * i).CodeA ||
                 slot.Target.CodeB != EntryIn(bytes, section.FirstEntry + 8 * i).CodeB)) {
                changed.push_back(first + i);
            }
        }
    }
    if (changed.empty()) {
        return outcome;
    }

    // How many fields read each byte: the tag, the table entries read, each
    // entry area offset and each entry. A changed byte that only its own
    // entry reads is free to change; any other needs a closer look.
    std::vector<std::uint8_t> readers(bytes.size(), 0);
    const auto cover = [&](std::int64_t from, std::int64_t width) {
        for (std::int64_t b = from; b < from + width; ++b) {
            auto& n = readers[static_cast<std::size_t>(b)];
            n = static_cast<std::uint8_t>(std::min(n + 1, 255));
        }
    };
    cover(0, 5);
    cover(8, 4 * (static_cast<std::int64_t>(sections.size()) + 1));
    for (const Section& section : sections) {
        cover(section.Start, 2);
        cover(section.FirstEntry, 8 * section.EntryCount);
    }

    // Where each global entry lies.
    const auto sectionOf = [&](std::int64_t global) {
        const auto it = std::upper_bound(
            sections.begin(), sections.end(), global,
            [&](std::int64_t g, const Section& s) { return g < edits.FirstOf(s.Index); });
        return static_cast<std::size_t>(it - sections.begin() - 1);
    };
    std::unordered_map<std::int64_t, std::int64_t> sharedWriter; // byte -> global entry
    for (const std::int64_t global : changed) {
        const EditSet::Slot& slot = slots[static_cast<std::size_t>(global)];
        const Section& section = sections[sectionOf(global)];
        const std::int64_t offset =
            section.FirstEntry + 8 * (global - edits.FirstOf(section.Index));
        const Entry base = EntryIn(bytes, offset);
        std::uint8_t laid[8];
        PutEntry(laid, 0, slot.Target);
        // Only the fields that change are put: the others' bytes may be
        // another edit's too.
        for (std::size_t f = 0; f < 4; ++f) {
            if ((slot.Given & GivenBit(f)) == 0 || FieldOf(slot.Target, f) == FieldOf(base, f)) {
                continue;
            }
            for (std::int64_t b = EntryFields[f].From;
                 b < EntryFields[f].From + EntryFields[f].Width; ++b) {
                const std::int64_t at = offset + b;
                outcome.Output[static_cast<std::size_t>(at)] = laid[b];
                if (readers[static_cast<std::size_t>(at)] > 1) {
                    sharedWriter[at] = global;
                }
            }
        }
    }

    // Every shared byte that an edit wrote must read, for each field that
    // reads it, what that field should hold: the base for the tag, the table
    // and the entry area offsets, the edit or the base for an entry.
    const auto placeOf = [&](std::int64_t global) {
        const EditSet::Slot& slot = slots[static_cast<std::size_t>(global)];
        const Section& section = sections[sectionOf(global)];
        return EntryName(section.Index, global - edits.FirstOf(section.Index)) +
               (slot.Given != 0 ? " (" + edits.Place(slot) + ")" : std::string(" (not edited)"));
    };
    std::vector<std::int64_t> shared;
    for (const auto& [at, writer] : sharedWriter) {
        shared.push_back(at);
    }
    std::sort(shared.begin(), shared.end());
    for (const std::int64_t at : shared) {
        const std::int64_t writer = sharedWriter[at];
        const auto refuse = [&](const std::string& other) {
            return PackOutcome{{placeOf(writer) + " changes byte " + std::to_string(at) +
                                ", which " + other + " reads too: edit both alike or neither"},
                               {},
                               {},
                               0};
        };
        const bool byteChanged =
            outcome.Output[static_cast<std::size_t>(at)] != bytes[static_cast<std::size_t>(at)];
        if (byteChanged && at < 5) {
            return refuse("the tag");
        }
        const std::int64_t tableEntry = (at - 8) / 4;
        if (byteChanged && at >= 8 && tableEntry <= static_cast<std::int64_t>(sections.size())) {
            return refuse("the section table (entry " + std::to_string(tableEntry) + ")");
        }
        for (const Section& section : sections) {
            if (byteChanged && at >= section.Start && at < std::int64_t{section.Start} + 2) {
                return refuse("the entry area offset of section " + std::to_string(section.Index));
            }
            const std::int64_t from = at - section.FirstEntry;
            if (from < 0 || from >= 8 * section.EntryCount) {
                continue;
            }
            const std::int64_t index = from / 8;
            const std::int64_t global = edits.FirstOf(section.Index) + index;
            const std::size_t f = from % 8 < 2 ? 0 : from % 8 < 4 ? 1 : from % 8 < 7 ? 2 : 3;
            if (global == writer) {
                continue;
            }
            const EditSet::Slot& slot = slots[static_cast<std::size_t>(global)];
            const std::int64_t offset = section.FirstEntry + 8 * index;
            const Entry expected =
                (slot.Given & GivenBit(f)) != 0 ? slot.Target : EntryIn(bytes, offset);
            if (FieldOf(EntryIn(outcome.Output, offset), f) != FieldOf(expected, f)) {
                return refuse(placeOf(global) + " with its " + EntryFields[f].Name);
            }
        }
    }

    std::int32_t lastSection = -1;
    for (const std::int64_t global : changed) {
        const Section& section = sections[sectionOf(global)];
        const std::int64_t index = global - edits.FirstOf(section.Index);
        const std::int64_t offset = section.FirstEntry + 8 * index;
        outcome.Changes.push_back(
            {section.Index, index, EntryIn(bytes, offset), EntryIn(outcome.Output, offset)});
        if (section.Index != lastSection) {
            outcome.SectionsChanged += 1;
            lastSection = section.Index;
        }
    }
    return outcome;
}
