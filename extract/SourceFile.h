// The used-car database: its loading, and the reading of its section table.
#pragma once

#include "ByteReader.h"
#include "HeldFile.h"

#include <cstdint>
#include <optional>
#include <string>

struct Entry {
    std::uint16_t CodeA = 0;
    std::uint16_t CodeB = 0;
    std::uint32_t Value = 0;
};

struct Section {
    std::int32_t Index = 0;
    std::int32_t Start = 0;           // S = T[k]
    std::int64_t Length = 0;          // L = T[k + 1] - S; may be zero or negative
    std::int16_t EntryAreaOffset = 0; // E, counted from S
    std::int64_t FirstEntry = 0;      // S + E
    std::int64_t EntryCount = 0;      // max(1, ceil((L - E) / 8))
};

enum class DamageKind { TableEntry, EntryAreaOffset, Entry };

struct Damage {
    std::int32_t Section = 0;
    DamageKind What = DamageKind::TableEntry;
    std::int64_t Offset = 0; // where the field that lies outside would begin
};

enum class SectionRead { Found, End, Damaged };

// Reads section k of the database in `reader`. Found fills `section`, Damaged
// fills `damage`, End means the table ended before k.
SectionRead ReadSection(const ByteReader& reader, std::int32_t k, Section& section, Damage& damage);

// The message for the first field that the extraction would read outside
// the data, "Damaged database - section K lies outside the file (WHAT at
// offset N)"; none when everything it reads lies inside.
std::optional<std::string> FindDamage(const ByteReader& reader);

// Reads the entry at `offset`; false when it does not lie inside the data.
// Here, so that the extraction's loop over entries can inline it.
inline bool EntryAt(const ByteReader& reader, std::int64_t offset, Entry& entry) {
    const auto word = reader.U64At(offset);
    if (!word) {
        return false;
    }
    entry = {static_cast<std::uint16_t>(*word), static_cast<std::uint16_t>(*word >> 16),
             static_cast<std::uint32_t>(*word >> 32)};
    return true;
}

// Loads the database at `path` into `SourceData` and checks its tag.
LoadOutcome LoadSource(const std::string& path, HeldFile& SourceData);
