#include "DatabaseWriter.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t TableStart = 8;
constexpr std::int64_t MaxEntryAreaOffset = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t MaxSize = std::numeric_limits<std::int32_t>::max();

std::string SectionProblem(std::size_t k, const std::string& what) {
    return "section " + std::to_string(k) + " " + what;
}

// The bytes being laid, and which of them a field has laid already, so
// that sections sharing bytes must agree on each one.
class Canvas {
  public:
    explicit Canvas(std::int64_t size)
        : bytes_(static_cast<std::size_t>(size), 0), laid_(static_cast<std::size_t>(size), false) {}

    // False when a field laid before put another byte at one of these.
    [[nodiscard]] bool Lay(std::int64_t at, std::span<const std::uint8_t> field) {
        if (Clear(at)) {
            Put(at, field);
            return true;
        }
        for (std::size_t i = 0; i < field.size(); ++i) {
            const auto b = static_cast<std::size_t>(at) + i;
            if (laid_[b] && bytes_[b] != field[i]) {
                return false;
            }
            bytes_[b] = field[i];
            laid_[b] = true;
        }
        return true;
    }

    // For the header and the table, which are laid first and apart.
    void Put(std::int64_t at, std::span<const std::uint8_t> field) {
        std::copy(field.begin(), field.end(), bytes_.begin() + at);
        Mark(at, static_cast<std::int64_t>(field.size()));
    }

    // Whether nothing at or after `at` has been laid: fields laid in order
    // of their place, as a plain layout's are, need no byte-by-byte check.
    bool Clear(std::int64_t at) const { return at >= laidEnd_; }

    // The entries laid one after another from `at`, which Clear finds clear.
    void PutEntries(std::int64_t at, std::span<const Entry> entries) {
        auto out = bytes_.begin() + at;
        for (const Entry& entry : entries) {
            const auto laid = LayEntry(entry);
            out = std::copy(laid.begin(), laid.end(), out);
        }
        Mark(at, EntryBytes * static_cast<std::int64_t>(entries.size()));
    }

    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

  private:
    void Mark(std::int64_t at, std::int64_t count) {
        std::fill_n(laid_.begin() + at, count, true);
        laidEnd_ = std::max(laidEnd_, at + count);
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<bool> laid_;
    std::int64_t laidEnd_ = 0; // past the last byte laid
};

std::array<std::uint8_t, 4> LayI32(std::int64_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

} // namespace

std::array<std::uint8_t, EntryBytes> LayEntry(const Entry& entry) {
    return {
        static_cast<std::uint8_t>(entry.CodeA),       static_cast<std::uint8_t>(entry.CodeA >> 8),
        static_cast<std::uint8_t>(entry.CodeB),       static_cast<std::uint8_t>(entry.CodeB >> 8),
        static_cast<std::uint8_t>(entry.Value),       static_cast<std::uint8_t>(entry.Value >> 8),
        static_cast<std::uint8_t>(entry.Value >> 16), static_cast<std::uint8_t>(entry.Value >> 24)};
}

Entry ReadEntry(std::span<const std::uint8_t, EntryBytes> laid) {
    return {static_cast<std::uint16_t>(laid[0] | laid[1] << 8),
            static_cast<std::uint16_t>(laid[2] | laid[3] << 8),
            static_cast<std::uint32_t>(laid[4]) | static_cast<std::uint32_t>(laid[5]) << 8 |
                static_cast<std::uint32_t>(laid[6]) << 16 |
                static_cast<std::uint32_t>(laid[7]) << 24};
}

LaidDatabase LayDatabase(const DatabaseLayout& layout, std::span<const std::uint8_t> afterTable) {
    const auto& sections = layout.Sections;
    if (sections.empty()) {
        return {"a database has at least one section", {}};
    }
    // The table's entries, one per section and the size, come before any
    // section, so that no section's fields lie over the table.
    const std::int64_t tableEnd = TableStart + 4 * (static_cast<std::int64_t>(sections.size()) + 1);
    if (tableEnd > MaxSize) {
        return {"the table alone is 2 GiB or more", {}};
    }

    // Every start first: a section's entry count depends on the next one's.
    std::vector<std::int64_t> starts;
    starts.reserve(sections.size() + 1);
    std::int64_t end = tableEnd + static_cast<std::int64_t>(afterTable.size());
    if (end > MaxSize) {
        return {"the table alone is 2 GiB or more", {}};
    }
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const SectionLayout& section = sections[k];
        if (section.Entries.empty()) {
            return {SectionProblem(k, "has no entry; every section reads at least one"), {}};
        }
        const auto e = 2 + static_cast<std::int64_t>(section.Skipped.size());
        if (e > MaxEntryAreaOffset) {
            return {SectionProblem(k, "skips more bytes than a 16-bit entry area offset can"), {}};
        }
        const std::int64_t start = section.Start ? *section.Start : end;
        if (start < tableEnd) {
            return {SectionProblem(k, "starts at " + std::to_string(start) +
                                          ", before the table's end at " +
                                          std::to_string(tableEnd)),
                    {}};
        }
        starts.push_back(start);
        end = std::max(end,
                       start + e + EntryBytes * static_cast<std::int64_t>(section.Entries.size()));
        if (end > MaxSize) {
            return {SectionProblem(k, "ends 2 GiB or more into the file"), {}};
        }
    }
    starts.push_back(end); // the size, which ends the table

    for (std::size_t k = 0; k < sections.size(); ++k) {
        const auto e = 2 + static_cast<std::int64_t>(sections[k].Skipped.size());
        const std::int64_t span = starts[k + 1] - starts[k] - e;
        const std::int64_t read = span <= EntryBytes ? 1 : (span + EntryBytes - 1) / EntryBytes;
        const auto given = static_cast<std::int64_t>(sections[k].Entries.size());
        if (read != given) {
            return {SectionProblem(k, "reads " + std::to_string(read) +
                                          " entries up to the next start, not the " +
                                          std::to_string(given) + " given"),
                    {}};
        }
    }

    Canvas canvas(end);
    const std::uint8_t tag[8] = {
        'U', 'C', 'A', 'R', 0, layout.AfterTag[0], layout.AfterTag[1], layout.AfterTag[2]};
    canvas.Put(0, tag);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        canvas.Put(TableStart + 4 * static_cast<std::int64_t>(k), LayI32(starts[k]));
    }
    canvas.Put(tableEnd, afterTable);
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const SectionLayout& section = sections[k];
        const auto e = static_cast<std::uint16_t>(2 + section.Skipped.size());
        const std::uint8_t offset[2] = {static_cast<std::uint8_t>(e),
                                        static_cast<std::uint8_t>(e >> 8)};
        if (!canvas.Lay(starts[k], offset)) {
            return {SectionProblem(k, "lays its entry area offset over bytes laid otherwise"), {}};
        }
        if (!canvas.Lay(starts[k] + 2, section.Skipped)) {
            return {SectionProblem(k, "lays its skipped bytes over bytes laid otherwise"), {}};
        }
        if (canvas.Clear(starts[k] + e)) {
            canvas.PutEntries(starts[k] + e, section.Entries);
            continue;
        }
        for (std::size_t i = 0; i < section.Entries.size(); ++i) {
            const std::int64_t at = starts[k] + e + EntryBytes * static_cast<std::int64_t>(i);
            if (!canvas.Lay(at, LayEntry(section.Entries[i]))) {
                return {SectionProblem(k, "lays entry " + std::to_string(i) + " at offset " +
                                              std::to_string(at) + " over bytes laid otherwise"),
                        {}};
            }
        }
    }
    return {{}, canvas.Take()};
}
