#include "SourceFile.h"

#include <cstring>

namespace {

constexpr std::int64_t TableStart = 8;
constexpr std::int64_t EntrySize = 8;

std::int64_t TableEntryOffset(std::int64_t k) {
    return TableStart + 4 * k;
}

} // namespace

SectionRead ReadSection(const ByteReader& reader, std::int32_t k, Section& section,
                        Damage& damage) {
    const auto start = reader.I32At(TableEntryOffset(k));
    if (!start) {
        damage = {k, DamageKind::TableEntry, TableEntryOffset(k)};
        return SectionRead::Damaged;
    }
    // Section 0 always exists; a later one only while its start is below the
    // size, compared as signed numbers, so a negative start is a section.
    if (k > 0 && *start >= reader.Size()) {
        return SectionRead::End;
    }
    const auto end = reader.I32At(TableEntryOffset(std::int64_t{k} + 1));
    if (!end) {
        damage = {k, DamageKind::TableEntry, TableEntryOffset(std::int64_t{k} + 1)};
        return SectionRead::Damaged;
    }
    const auto entryAreaOffset = reader.I16At(*start);
    if (!entryAreaOffset) {
        damage = {k, DamageKind::EntryAreaOffset, *start};
        return SectionRead::Damaged;
    }

    section.Index = k;
    section.Start = *start;
    section.Length = static_cast<std::int64_t>(*end) - *start;
    section.EntryAreaOffset = *entryAreaOffset;
    section.FirstEntry = static_cast<std::int64_t>(*start) + *entryAreaOffset;
    // The first entry is read whatever the length; each further one while it
    // begins below the section's end.
    const std::int64_t span = section.Length - *entryAreaOffset;
    section.EntryCount = span <= EntrySize ? 1 : (span + EntrySize - 1) / EntrySize;

    if (!reader.Contains(section.FirstEntry, EntrySize)) {
        damage = {k, DamageKind::Entry, section.FirstEntry};
        return SectionRead::Damaged;
    }
    const std::int64_t last = section.FirstEntry + EntrySize * (section.EntryCount - 1);
    if (!reader.Contains(last, EntrySize)) {
        // Name the first entry that does not fit, not the last one.
        const std::int64_t fitting = (reader.Size() - section.FirstEntry) / EntrySize;
        damage = {k, DamageKind::Entry, section.FirstEntry + EntrySize * fitting};
        return SectionRead::Damaged;
    }
    return SectionRead::Found;
}

namespace {

std::string DamageMessage(const Damage& damage) {
    std::string what;
    switch (damage.What) {
    case DamageKind::TableEntry:
        what = "table entry";
        break;
    case DamageKind::EntryAreaOffset:
        what = "entry area offset";
        break;
    case DamageKind::Entry:
        what = "entry";
        break;
    }
    return "Damaged database - section " + std::to_string(damage.Section) +
           " lies outside the file (" + what + " at offset " + std::to_string(damage.Offset) + ")";
}

} // namespace

std::optional<std::string> FindDamage(const ByteReader& reader) {
    Section section;
    Damage damage;
    for (std::int32_t k = 0;; ++k) {
        const SectionRead read = ReadSection(reader, k, section, damage);
        if (read == SectionRead::End) {
            return std::nullopt;
        }
        if (read == SectionRead::Damaged) {
            return DamageMessage(damage);
        }
    }
}

LoadOutcome LoadSource(const std::string& path, HeldFile& SourceData) {
    LoadOutcome outcome = LoadHeldFile(path, SourceData);
    if (outcome.Status != LoadStatus::Loaded) {
        return outcome;
    }
    // The tag is "UCAR" and its terminating zero; the zero behind the data
    // must not stand in for it, so a four-byte "UCAR" fails.
    static constexpr std::uint8_t Tag[5] = {'U', 'C', 'A', 'R', 0};
    if (SourceData.Size < 5 || std::memcmp(SourceData.Data.get(), Tag, sizeof Tag) != 0) {
        SourceData.Release();
        return {LoadStatus::Failed, path + " - Unknown File Type"};
    }
    return outcome;
}
