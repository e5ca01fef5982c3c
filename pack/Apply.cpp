#include "DatabaseWriter.h"
#include "Pack.h"
#include "SectionFormat.h"
#include "SysUtils.h"

#include <algorithm>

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
    constexpr std::uint8_t Bits[] = {EditSet::CodeA, EditSet::CodeB, EditSet::Low24,
                                     EditSet::HighByte};
    return Bits[field];
}

// The entry at `offset`, which the checked table has shown to lie inside.
Entry EntryIn(std::span<const std::uint8_t> bytes, std::int64_t offset) {
    return ReadEntry(bytes.subspan(static_cast<std::size_t>(offset)).first<EntryBytes>());
}

std::string EntryName(std::int32_t section, std::int64_t index) {
    return "section " + std::to_string(section) + " entry " + std::to_string(index);
}

// The value as the text lines show it, without their padding: "05 12.345".
} // namespace

std::string DescribeChange(const EntryChange& change, const BodyIndex* names) {
    const auto nameOf = [&](const Entry& e) -> std::optional<std::string_view> {
        return names != nullptr ? LookupBodyName(*names, e.CodeA, e.CodeB) : std::nullopt;
    };
    if (change.Kind != ChangeKind::Changed) {
        // The entry as its text line shows it.
        const bool inserted = change.Kind == ChangeKind::Inserted;
        const Entry& e = inserted ? change.After : change.Before;
        const auto name = nameOf(e);
        return EntryName(change.Section, change.Index) + (inserted ? " inserted: " : " removed: ") +
               ValueText(e.Value) + " " +
               (name ? std::string(*name) : Hex(e.CodeB, 4) + " " + Hex(e.CodeA, 4));
    }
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
    std::vector<std::string> notes;
    if (change.Now >= 0 && change.Now != change.Index) {
        notes.push_back("now " + std::to_string(change.Now));
    }
    if (const auto name = nameOf(change.Before)) {
        notes.emplace_back(*name);
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        text.append(i == 0 ? " (" : ", ");
        text.append(notes[i]);
        text.append(i + 1 == notes.size() ? ")" : "");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text.append(i == 0 ? ": " : ", ");
        text.append(parts[i]);
    }
    return text;
}

PackOutcome ApplyEdits(std::span<const std::uint8_t> bytes, const EditSet& edits,
                       UnchangedBase unchanged) {
    if (edits.Resizing()) {
        return ResizeEdits(bytes, edits);
    }
    PackOutcome outcome;
    if (edits.Changed().empty() && unchanged == UnchangedBase::LeftInPlace) {
        outcome.BaseAsItIs = true;
        return outcome;
    }
    outcome.Output.reserve(bytes.size());
    vcl::AdviseLargePages({outcome.Output.data(), bytes.size()});
    outcome.Output.assign(bytes.begin(), bytes.end());
    const SectionTable& table = edits.Table();
    const auto sections = table.Sections();
    const auto slots = edits.Slots();

    // The entries with an edit (a field that differs from the base), in
    // their order in the base.
    std::vector<std::int64_t> changed(edits.Changed().begin(), edits.Changed().end());
    if (changed.empty()) {
        return outcome;
    }
    std::sort(changed.begin(), changed.end());

    // How many fields read each byte: the tag, the table entries read, each
    // entry area offset and each entry. A changed byte that only its own
    // entry reads is free to change; any other needs a closer look. In a
    // plain layout every byte has one reader at most, and none is counted.
    const bool mayShare = edits.SharedBytes();
    std::vector<std::uint8_t> readers(mayShare ? bytes.size() : 0, 0);
    const auto cover = [&](std::int64_t from, std::int64_t width) {
        for (std::int64_t b = from; b < from + width; ++b) {
            auto& n = readers[static_cast<std::size_t>(b)];
            n = static_cast<std::uint8_t>(std::min(n + 1, 255));
        }
    };
    if (mayShare) {
        cover(0, 5);
        cover(8, 4 * (static_cast<std::int64_t>(sections.size()) + 1));
        for (const Section& section : sections) {
            cover(section.Start, 2);
            cover(section.FirstEntry, 8 * section.EntryCount);
        }
    }

    // Where each global entry lies.
    const auto sectionOf = [&](std::int64_t global) {
        const auto it = std::upper_bound(
            sections.begin(), sections.end(), global,
            [&](std::int64_t g, const Section& s) { return g < edits.FirstOf(s.Index); });
        return static_cast<std::size_t>(it - sections.begin() - 1);
    };
    // Each shared byte an edit writes, with the last edit that writes it.
    std::vector<std::pair<std::int64_t, std::int64_t>> written; // byte, global entry
    for (const std::int64_t global : changed) {
        const EditSet::Slot& slot = slots[static_cast<std::size_t>(global)];
        const Section& section = sections[sectionOf(global)];
        const std::int64_t offset =
            section.FirstEntry + 8 * (global - edits.FirstOf(section.Index));
        const Entry base = EntryIn(bytes, offset);
        const auto laid = LayEntry(slot.Target);
        // Only the fields that change are put: the others' bytes may be
        // another edit's too.
        for (std::size_t f = 0; f < 4; ++f) {
            if ((slot.Given & GivenBit(f)) == 0 || FieldOf(slot.Target, f) == FieldOf(base, f)) {
                continue;
            }
            for (std::int64_t b = EntryFields[f].From;
                 b < EntryFields[f].From + EntryFields[f].Width; ++b) {
                const std::int64_t at = offset + b;
                outcome.Output[static_cast<std::size_t>(at)] = laid[static_cast<std::size_t>(b)];
                if (mayShare && readers[static_cast<std::size_t>(at)] > 1) {
                    written.emplace_back(at, global);
                }
            }
        }
    }
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::int64_t> shared;       // ascending
    std::vector<std::int64_t> sharedWriter; // by shared byte
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (i + 1 < written.size() && written[i + 1].first == written[i].first) {
            continue; // a later edit wrote it again
        }
        shared.push_back(written[i].first);
        sharedWriter.push_back(written[i].second);
    }

    // The sections' fields that read each shared byte, found a section at a
    // time so that a byte's check visits its own readers and no others: in
    // section order, a section's entry area offset before its entry, as the
    // refusal names the first of them.
    struct Reader {
        std::size_t Byte; // into shared
        std::int32_t Section;
        std::int64_t Index;  // the entry, or -1 for the entry area offset
        std::int64_t Offset; // where that field begins
    };
    std::vector<Reader> found;
    const auto collect = [&](std::int32_t section, std::int64_t from, std::int64_t width,
                             bool entries) {
        auto it = std::lower_bound(shared.begin(), shared.end(), from);
        for (; it != shared.end() && *it < from + width; ++it) {
            const std::int64_t index = entries ? (*it - from) / 8 : -1;
            found.push_back({static_cast<std::size_t>(it - shared.begin()), section, index,
                             entries ? from + 8 * index : from});
        }
    };
    for (const Section& section : sections) {
        collect(section.Index, section.Start, 2, false);
        collect(section.Index, section.FirstEntry, 8 * section.EntryCount, true);
    }
    // Grouped by byte, each group keeping the order found.
    std::vector<std::size_t> firstReader(shared.size() + 1, 0);
    for (const Reader& reader : found) {
        firstReader[reader.Byte + 1] += 1;
    }
    for (std::size_t i = 0; i < shared.size(); ++i) {
        firstReader[i + 1] += firstReader[i];
    }
    std::vector<Reader> byByte(found.size());
    {
        std::vector<std::size_t> next(firstReader.begin(), firstReader.end() - 1);
        for (const Reader& reader : found) {
            byByte[next[reader.Byte]++] = reader;
        }
    }

    // Every shared byte that an edit wrote must read, for each field that
    // reads it, what that field should hold: the base for the tag, the table
    // and the entry area offsets, the edit or the base for an entry.
    const auto placeOf = [&](std::int64_t global) {
        const Section& section = sections[sectionOf(global)];
        const auto place = edits.PlaceOf(static_cast<std::size_t>(global));
        return EntryName(section.Index, global - edits.FirstOf(section.Index)) +
               (place ? " (" + *place + ")" : std::string(" (not edited)"));
    };
    for (std::size_t i = 0; i < shared.size(); ++i) {
        const std::int64_t at = shared[i];
        const std::int64_t writer = sharedWriter[i];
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
        for (std::size_t r = firstReader[i]; r < firstReader[i + 1]; ++r) {
            const Reader& reader = byByte[r];
            if (reader.Index < 0) {
                if (byteChanged) {
                    return refuse("the entry area offset of section " +
                                  std::to_string(reader.Section));
                }
                continue;
            }
            const std::int64_t global = edits.FirstOf(reader.Section) + reader.Index;
            if (global == writer) {
                continue;
            }
            const std::int64_t offset = reader.Offset;
            const std::int64_t from = at - offset;
            const std::size_t f = from < 2 ? 0 : from < 4 ? 1 : from < 7 ? 2 : 3;
            const EditSet::Slot& slot = slots[static_cast<std::size_t>(global)];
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
