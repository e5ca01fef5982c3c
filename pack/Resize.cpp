// With resize, the database laid anew from its sections: every byte that no
// field reads kept in place relative to what it follows, the table and the
// section starts worked out again.
#include "DatabaseWriter.h"
#include "EditParts.h"

#include <algorithm>
#include <limits>
#include <map>

namespace {

// Lays a database out again when whole sections are replaced or appended. ResizeEdits turns the
// edits into a list of changes and a map of new entry lists, and hands the map to RelaidBase,
// which settles every section's entry count. RelaidFrame then builds the frame around those
// counts, and the entries are written into the places the frame names. IrregularLayout reports the
// first section that breaks the order and offsets which RelaidFrame's subtractions rely on.
constexpr std::int64_t TableStart = 8;
// The largest size whose offsets still fit a signed 32-bit number; a database of exactly this many
// bytes is accepted.
constexpr std::int64_t MaxSize = std::numeric_limits<std::int32_t>::max();

// Four bytes for each section and four more: three sections end the table at 8 + 4 * 4 = 24.
std::int64_t TableEnd(std::int64_t sections) {
    return TableStart + 4 * (sections + 1);
}

std::string Irregular(std::int32_t section, const std::string& what, std::int64_t offset) {
    return "section " + std::to_string(section) + " " + what + " (at offset " +
           std::to_string(offset) + ")";
}

bool Alike(const Entry& a, const Entry& b) {
    return a.CodeA == b.CodeA && a.CodeB == b.CodeB && a.Value == b.Value;
}

} // namespace

// Gives the first irregularity in section order, or nullopt when there is none. The later checks
// on a section count on the earlier ones having passed.
std::optional<std::string> IrregularLayout(const SectionTable& table) {
    const std::int64_t tableEnd = TableEnd(table.SectionCount());
    for (const Section& s : table.Sections()) {
        // Asked of section 0 alone, since the positive lengths required below keep the later
        // sections behind it.
        if (s.Index == 0 && s.Start < tableEnd) {
            return Irregular(
                0, "starts inside the section table, which ends at " + std::to_string(tableEnd),
                s.Start);
        }
        if (s.Length <= 0) {
            return Irregular(s.Index,
                             "has length " + std::to_string(s.Length) +
                                 ": sections must follow one another in increasing order",
                             s.Start);
        }
        // RelaidFrame takes the bytes from 2 up to the entry area, so an offset below 2 would give
        // it a negative length. An offset equal to the length would leave no byte for an entry.
        if (s.EntryAreaOffset < 2 || s.EntryAreaOffset >= s.Length) {
            return Irregular(s.Index,
                             "has entry area offset " + std::to_string(s.EntryAreaOffset) +
                                 ", not from 2 to below its length " + std::to_string(s.Length),
                             s.Start);
        }
        // With length 30 and entry area offset 4, 26 bytes are left, which 8-byte entries do not
        // divide. Four entries would need 32, so the last would borrow 6 from what follows.
        if ((s.Length - s.EntryAreaOffset) % EntryBytes != 0) {
            const std::int64_t last = s.FirstEntry + EntryBytes * (s.EntryCount - 1);
            return Irregular(s.Index,
                             "has a last entry that borrows " +
                                 std::to_string(s.FirstEntry + EntryBytes * s.EntryCount -
                                                (s.Start + s.Length)) +
                                 " bytes from what follows",
                             last);
        }
    }
    return std::nullopt;
}

// Adds up the new table, the bytes after it and each section. Two sections with offset 4 and ten
// entries each, and nothing after the table, make 20 + 84 + 84 = 188 bytes.
std::optional<std::string> TooLarge(std::int64_t afterTable,
                                    std::span<const SectionSize> sections) {
    std::int64_t size = TableEnd(static_cast<std::int64_t>(sections.size())) + afterTable;
    for (const SectionSize& s : sections) {
        // Counted a section at a time, so that no sum can overflow.
        if (s.Entries > MaxSize / EntryBytes) {
            // One over the limit is enough to be refused below, without multiplying a count that
            // could overflow.
            size = MaxSize + 1;
            break;
        }
        size += s.EntryAreaOffset + EntryBytes * s.Entries;
        if (size > MaxSize) {
            break;
        }
    }
    if (size > MaxSize) {
        return "the new database would be 2 GiB or more, and its offsets would not fit their "
               "32 bits";
    }
    return std::nullopt;
}

// Takes one count for each section of the new database, base sections first, and needs a base with
// at least one section. The entries themselves are not written here: the caller fills them in at
// the frame's EntriesAt. When the size is refused, only Problem is set.
DatabaseFrame RelaidFrame(std::span<const std::uint8_t> bytes, const SectionTable& table,
                          std::span<const std::int64_t> counts, std::vector<std::uint8_t> zeroed) {
    const std::int32_t count = table.SectionCount();
    const auto total = static_cast<std::int32_t>(counts.size());
    // The bytes between the base's table and its first section. If three sections become four, the
    // table ends at 28 instead of 24 and these bytes move along with it.
    const std::int64_t afterTable = table.SectionAt(0).Start - TableEnd(count);
    std::vector<SectionSize> sizes;
    for (std::int32_t k = 0; k < total; ++k) {
        // An appended section has no base bytes to keep, so its entries begin right after its
        // first two bytes.
        sizes.push_back({k < count ? table.SectionAt(k).EntryAreaOffset : 2,
                         counts[static_cast<std::size_t>(k)]});
    }
    // Refused before anything is laid, so LayDatabaseFrame gets only sizes that 32-bit offsets can
    // hold.
    if (const auto problem = TooLarge(afterTable, sizes)) {
        DatabaseFrame refused;
        refused.Problem = *problem;
        return refused;
    }
    std::array<std::uint8_t, 3> afterTag{};
    // Bytes 5 to 7, the last three before the table, are carried over from the base.
    std::copy(bytes.begin() + 5, bytes.begin() + 8, afterTag.begin());
    std::vector<SectionFrame> frames(static_cast<std::size_t>(total));
    for (std::int32_t k = 0; k < total; ++k) {
        SectionFrame& frame = frames[static_cast<std::size_t>(k)];
        frame.EntryCount = counts[static_cast<std::size_t>(k)];
        if (k < count) {
            const Section s = table.SectionAt(k);
            // What lies between a section's first two bytes and its first entry. With the start at
            // 100 and the first entry at 106, that is the 4 bytes from 102. It is a view into the
            // base, not a copy.
            frame.Skipped = bytes.subspan(static_cast<std::size_t>(s.Start + 2),
                                          static_cast<std::size_t>(s.FirstEntry - s.Start - 2));
        }
    }
    return LayDatabaseFrame(afterTag, frames,
                            bytes.subspan(static_cast<std::size_t>(TableEnd(count)),
                                          static_cast<std::size_t>(afterTable)),
                            std::move(zeroed));
}

// Copies the entries as raw bytes, without decoding them. Section k must be in the base, and
// `into` must have room for all of its entries.
void CopyBaseEntries(std::span<const std::uint8_t> bytes, const SectionTable& table, std::int32_t k,
                     std::span<std::uint8_t> into) {
    const Section s = table.SectionAt(k);
    const auto from = bytes.subspan(static_cast<std::size_t>(s.FirstEntry),
                                    static_cast<std::size_t>(EntryBytes * s.EntryCount));
    std::copy(from.begin(), from.end(), into.begin());
}

// A section in `given` is replaced whole; any other keeps its base entries. On failure the result
// carries the problem and no bytes.
LaidDatabase RelaidBase(std::span<const std::uint8_t> bytes, const SectionTable& table,
                        std::map<std::int32_t, std::vector<Entry>> given) {
    const std::int32_t count = table.SectionCount();
    // The map is sorted, so its last key is the highest section: a base of 5 sections and a given
    // section 5 make 6.
    const std::int32_t total = given.empty() ? count : std::max(count, given.rbegin()->first + 1);
    std::vector<std::int64_t> counts;
    for (std::int32_t k = 0; k < total; ++k) {
        const auto it = given.find(k);
        // A section that is not given must be in the base, so appended sections may leave no gap;
        // ResizeEdits refuses one beforehand.
        counts.push_back(it != given.end() ? static_cast<std::int64_t>(it->second.size())
                                           : table.SectionAt(k).EntryCount);
    }
    DatabaseFrame frame = RelaidFrame(bytes, table, counts);
    if (frame.Failed()) {
        return {std::move(frame.Problem), {}};
    }
    const std::span<std::uint8_t> out(frame.Bytes);
    for (std::int32_t k = 0; k < total; ++k) {
        const auto at = static_cast<std::size_t>(frame.EntriesAt[static_cast<std::size_t>(k)]);
        const auto into = out.subspan(
            at, static_cast<std::size_t>(EntryBytes * counts[static_cast<std::size_t>(k)]));
        if (const auto it = given.find(k); it != given.end()) {
            // Each copy returns where the next entry goes; the room was measured from this same
            // list, so it is filled exactly.
            auto to = into.begin();
            for (const Entry& e : it->second) {
                const auto laid = LayEntry(e);
                to = std::copy(laid.begin(), laid.end(), to);
            }
        } else {
            CopyBaseEntries(bytes, table, k, into);
        }
    }
    return {{}, std::move(frame.Bytes)};
}

// Checks for gaps first, then records the changes, and lays the bytes last. A refusal returns only
// its message, without the changes gathered so far.
PackOutcome ResizeEdits(std::span<const std::uint8_t> bytes, const EditSet& edits) {
    const SectionTable& table = edits.Table();
    const std::int32_t count = table.SectionCount();
    const auto& given = edits.Given();
    const auto refuse = [](std::string message) {
        return PackOutcome{{std::move(message)}, {}, {}, 0};
    };

    // Sections are appended one after another: the first one missing.
    std::int32_t next = count;
    for (const auto& [k, section] : given) {
        if (k < count) {
            continue;
        }
        // Counts on the keys coming in ascending order. With a base of 4 sections and sections 4
        // and 6 given, 4 matches and moves `next` to 5, so 6 is refused and 5 is named as missing.
        if (k != next) {
            return refuse(
                edits::Located(edits.FileName(section.File), section.Lines.front(),
                               "section " + std::to_string(k) +
                                   " leaves a gap: no file gives section " + std::to_string(next) +
                                   " (the base has sections 0 to " + std::to_string(count - 1) +
                                   "; sections are appended in order, and none is removed)"));
        }
        ++next;
    }

    PackOutcome outcome;
    std::map<std::int32_t, std::vector<Entry>> sections;
    for (const auto& [key, section] : given) {
        // A copy: clang before 16 lets no lambda capture a structured binding.
        const std::int32_t k = key;
        // For an appended section this stays empty. None of its rows is paired, so baseEntry is
        // not called for it.
        const Section s = k < count ? table.SectionAt(k) : Section{};
        const auto baseEntry = [&](std::int64_t i) { return table.EntryAt(s.FirstEntry + 8 * i); };
        sections.emplace(k, section.Entries);
        // What changed, in the order diff shows it.
        const std::size_t before = outcome.Changes.size();
        const std::int64_t n = k < count ? s.EntryCount : 0;
        // The next base entry not yet accounted for, either by a pair or by a removal.
        std::int64_t i = 0;
        // A copy for the lambda: clang 14 cannot capture a structured binding.
        const std::int32_t number = k;
        const auto removeUpTo = [&](std::int64_t end) {
            for (; i < end; ++i) {
                outcome.Changes.push_back({number, i, baseEntry(i), {}, ChangeKind::Removed, -1});
            }
        };
        // Needs the paired positions to rise from row to row. With four base entries and From 0,
        // -1, 3, row 0 is compared with entry 0, row 1 is an insertion, entries 1 and 2 are
        // removed, and row 2 is compared with entry 3.
        for (std::size_t j = 0; j < section.Entries.size(); ++j) {
            const std::int64_t from = section.From[j];
            const Entry& after = section.Entries[j];
            const auto now = static_cast<std::int64_t>(j);
            if (from < 0) {
                outcome.Changes.push_back({k, now, {}, after, ChangeKind::Inserted, -1});
                continue;
            }
            removeUpTo(from);
            i = from + 1;
            // A pair may differ in codes or value; one that is alike leaves no change.
            if (!Alike(baseEntry(from), after)) {
                outcome.Changes.push_back(
                    {k, from, baseEntry(from), after, ChangeKind::Changed, now});
            }
        }
        // Base entries after the last paired row have nothing left to pair with, so they are
        // removals.
        removeUpTo(n);
        if (outcome.Changes.size() != before) {
            outcome.SectionsChanged += 1;
        }
    }
    LaidDatabase laid = RelaidBase(bytes, table, std::move(sections));
    if (laid.Failed()) {
        return refuse(laid.Problem);
    }
    outcome.Output = std::move(laid.Bytes);
    return outcome;
}
