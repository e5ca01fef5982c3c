// The database laid out from its sections: the one place that puts the
// little-endian header, table, entry area offsets and entries into bytes,
// the way CheckSectionTable reads them back.
#pragma once

#include "SourceFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr std::int64_t EntryBytes = 8;

// One entry as the database holds it, and back.
std::array<std::uint8_t, EntryBytes> LayEntry(const Entry& entry);
Entry ReadEntry(std::span<const std::uint8_t, EntryBytes> laid);

// One section as it is to be read back: its entry area offset is 2 plus the
// skipped bytes, which follow the offset itself; then its entries, at least
// one.
struct SectionLayout {
    // Where it starts; none: right after every byte laid so far. A start
    // given lets sections share bytes: every byte that two sections lay
    // must be laid alike.
    std::optional<std::int32_t> Start;
    std::vector<std::uint8_t> Skipped;
    std::vector<Entry> Entries;
};

struct DatabaseLayout {
    std::array<std::uint8_t, 3> AfterTag{}; // bytes 5 to 7, never read
    std::vector<SectionLayout> Sections;
};

struct [[nodiscard]] LaidDatabase {
    std::string Problem; // empty when the layout was laid
    std::vector<std::uint8_t> Bytes;
    bool Failed() const { return !Problem.empty(); }
};

// The database whose checked table gives back exactly `layout`'s sections,
// with the starts and entries given, in a file that ends right after the
// last byte laid (the table's last entry, the size, ends the table). Bytes
// that no field lays are zero. A layout that no database can give back (no
// section, a section without entries, an offset beyond 16 bits, a start in
// the table or before 0, an entry count that the next start does not give,
// two fields that lay one byte differently, 2 GiB or more) is refused.
// `afterTable` (never read) lies between the table's end and a first
// section whose start is not given.
LaidDatabase LayDatabase(const DatabaseLayout& layout,
                         std::span<const std::uint8_t> afterTable = {});

// A database whose sections lie one after another, each right after the one
// before, laid but for its entries: the caller lays section k's EntryCount
// entries from EntriesAt[k] (LayEntry, 8 bytes each), as many threads as it
// likes, into Bytes, which is zero there. Refused as LayDatabase refuses.
// `zeroed`, zero bytes of any size that a caller had made ahead (filling
// fresh pages is slow), becomes Bytes.
struct SectionFrame {
    std::span<const std::uint8_t> Skipped;
    std::int64_t EntryCount = 0;
};

struct [[nodiscard]] DatabaseFrame {
    std::string Problem; // empty when the frame was laid
    std::vector<std::uint8_t> Bytes;
    std::vector<std::int64_t> EntriesAt;
    bool Failed() const { return !Problem.empty(); }
};

DatabaseFrame LayDatabaseFrame(const std::array<std::uint8_t, 3>& afterTag,
                               std::span<const SectionFrame> sections,
                               std::span<const std::uint8_t> afterTable = {},
                               std::vector<std::uint8_t> zeroed = {});
