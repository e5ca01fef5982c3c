#include "SourceFile.h"

#include <cstring>

namespace {

constexpr std::int64_t TableStart = 8;
constexpr std::int64_t EntrySize = 8;

std::int64_t TableEntryOffset(std::int64_t k) {
    return TableStart + 4 * k;
}

// Section k from its table entry, the next one and its entry area offset.
Section MakeSection(std::int32_t k, std::int32_t start, std::int32_t end,
                    std::int16_t entryAreaOffset) {
    Section section;
    section.Index = k;
    section.Start = start;
    section.Length = static_cast<std::int64_t>(end) - start;
    section.EntryAreaOffset = entryAreaOffset;
    section.FirstEntry = static_cast<std::int64_t>(start) + entryAreaOffset;
    // The first entry is read whatever the length; each further one while
    // it begins below the section's end.
    const std::int64_t span = section.Length - entryAreaOffset;
    section.EntryCount = span <= EntrySize ? 1 : (span + EntrySize - 1) / EntrySize;
    return section;
}

} // namespace

// Builds the table section by section; the one place that may fill it.
class TableBuilder {
  public:
    static CheckedTable Check(std::span<const std::uint8_t> bytes);
};

CheckedTable TableBuilder::Check(std::span<const std::uint8_t> bytes) {
    const ByteReader reader(bytes);
    SectionTable table(bytes);
    for (std::int32_t k = 0;; ++k) {
        const auto start = reader.I32At(TableEntryOffset(k));
        if (!start) {
            return CheckedTable(Damage{k, DamageKind::TableEntry, TableEntryOffset(k)});
        }
        // Section 0 always exists; a later one only while its start is below
        // the size, compared as signed numbers, so a negative start is a
        // section.
        if (k > 0 && *start >= reader.Size()) {
            return CheckedTable(std::move(table));
        }
        const auto end = reader.I32At(TableEntryOffset(std::int64_t{k} + 1));
        if (!end) {
            return CheckedTable(
                Damage{k, DamageKind::TableEntry, TableEntryOffset(std::int64_t{k} + 1)});
        }
        const auto entryAreaOffset = reader.I16At(*start);
        if (!entryAreaOffset) {
            return CheckedTable(Damage{k, DamageKind::EntryAreaOffset, *start});
        }

        const Section section = MakeSection(k, *start, *end, *entryAreaOffset);

        if (!reader.Contains(section.FirstEntry, EntrySize)) {
            return CheckedTable(Damage{k, DamageKind::Entry, section.FirstEntry});
        }
        const std::int64_t last = section.FirstEntry + EntrySize * (section.EntryCount - 1);
        if (!reader.Contains(last, EntrySize)) {
            // Name the first entry that does not fit, not the last one.
            const std::int64_t fitting = (reader.Size() - section.FirstEntry) / EntrySize;
            return CheckedTable(
                Damage{k, DamageKind::Entry, section.FirstEntry + EntrySize * fitting});
        }
        table.count_ = k + 1;
        table.entries_ += section.EntryCount;
    }
}

Section SectionTable::SectionAt(std::int32_t k) const {
    // The check has read every one of these fields, so none is missing.
    const ByteReader reader(bytes_);
    const std::int32_t start = reader.I32At(TableEntryOffset(k)).value_or(0);
    return MakeSection(k, start, reader.I32At(TableEntryOffset(std::int64_t{k} + 1)).value_or(0),
                       reader.I16At(start).value_or(0));
}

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

CheckedTable CheckSectionTable(std::span<const std::uint8_t> bytes) {
    return TableBuilder::Check(bytes);
}

LoadOutcome LoadSource(const std::string& path, HeldFile& SourceData) {
    LoadOutcome outcome = LoadHeldFile(path, SourceData);
    if (outcome.Status != LoadStatus::Loaded) {
        return outcome;
    }
    return CheckSourceTag(path, SourceData);
}

LoadOutcome CheckSourceTag(const std::string& path, HeldFile& SourceData) {
    // The tag is "UCAR" and its terminating zero; the zero behind the data
    // must not stand in for it, so a four-byte "UCAR" fails.
    static constexpr std::uint8_t Tag[5] = {'U', 'C', 'A', 'R', 0};
    if (SourceData.Size < 5 || std::memcmp(SourceData.Data.get(), Tag, sizeof Tag) != 0) {
        SourceData.Release();
        return {LoadStatus::Failed, path + " - Unknown File Type"};
    }
    return {LoadStatus::Loaded, {}};
}
