// A second, plain reading of the database and the body list, written apart
// from the core so that the fuzz targets and the tests can hold the core's
// results against it. It follows the reading rules step by step, formats the
// decimal with printf and tests every position of the text for a key: slow,
// but simple enough to trust.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The name for the pair, by a search of the whole text (up to its first zero
// byte), or none.
std::optional<std::string> ReferenceLookup(std::string_view text, std::uint16_t codeA,
                                           std::uint16_t codeB);

// Every key of the text with the name behind its first occurrence, found by
// testing each position in turn: the same answers as ReferenceLookup, for
// callers that look up too many keys to search the text for each. The names
// are views of `text`, which must outlive the object.
class ReferenceNames {
  public:
    explicit ReferenceNames(std::string_view text);
    std::optional<std::string_view> Find(std::uint16_t codeA, std::uint16_t codeB) const;
    const std::map<std::uint32_t, std::string_view>& All() const { return names_; }

  private:
    std::map<std::uint32_t, std::string_view> names_; // CodeA << 16 | CodeB
};

struct ReferenceEntry {
    std::int64_t Offset = 0;
    std::uint16_t CodeA = 0;
    std::uint16_t CodeB = 0;
    std::uint32_t Value = 0;
};

struct ReferenceSection {
    std::int64_t Index = 0;
    std::int64_t Start = 0;
    std::int64_t Length = 0;
    std::int64_t EntryAreaOffset = 0;
    std::vector<ReferenceEntry> Entries;
};

// The sections of a sound database, or the message for the first field read
// outside the file ("Damaged database - section K lies outside the file
// (WHAT at offset N)") and no sections.
struct ReferenceReading {
    std::vector<ReferenceSection> Sections;
    std::optional<std::string> Damage;
};

ReferenceReading ReferenceRead(std::span<const std::uint8_t> db);

// "%02lld.txt"
std::string ReferenceFileName(std::int64_t k);

// One section file's lines, names from `names` (or none).
std::string ReferenceSectionText(const ReferenceSection& section, const ReferenceNames* names);

// File name -> contents of every section file, or none when any read falls
// outside the data. `body` is the body list's text, or none.
std::optional<std::map<std::string, std::string>>
ReferenceExtract(std::span<const std::uint8_t> db, std::optional<std::string_view> body);
