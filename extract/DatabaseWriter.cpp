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
    // `zeroed`: zero bytes made ahead, of any size, to lay into.
    // `tracked` false: every field is laid after the last, so no byte's
    // check is ever needed.
    explicit Canvas(std::int64_t size, std::vector<std::uint8_t> zeroed = {}, bool tracked = true)
        : bytes_(std::move(zeroed)), laid_(tracked ? static_cast<std::size_t>(size) : 0, false) {
        bytes_.resize(static_cast<std::size_t>(size), 0);
    }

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
        if (!laid_.empty()) {
            std::fill(laid_.begin() + at, laid_.begin() + at + count, true);
        }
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

namespace {

// A section as far as its place goes.
struct Shape {
    std::optional<std::int32_t> Start;
    std::span<const std::uint8_t> Skipped;
    std::int64_t Count = 0;
};

// Every start first, the file's size last: a section's entry count depends
// on the next one's start. Empty, or the reason no database gives `shapes`
// back.
std::string PlaceSections(std::span<const Shape> shapes, std::int64_t afterTable,
                          std::vector<std::int64_t>& starts) {
    if (shapes.empty()) {
        return "a database has at least one section";
    }
    // The table's entries, one per section and the size, come before any
    // section, so that no section's fields lie over the table.
    const std::int64_t tableEnd = TableStart + 4 * (static_cast<std::int64_t>(shapes.size()) + 1);
    if (tableEnd > MaxSize) {
        return "the table alone is 2 GiB or more";
    }
    starts.reserve(shapes.size() + 1);
    std::int64_t end = tableEnd + afterTable;
    if (end > MaxSize) {
        return "the table alone is 2 GiB or more";
    }
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const Shape& shape = shapes[k];
        if (shape.Count == 0) {
            return SectionProblem(k, "has no entry; every section reads at least one");
        }
        const auto e = 2 + static_cast<std::int64_t>(shape.Skipped.size());
        if (e > MaxEntryAreaOffset) {
            return SectionProblem(k, "skips more bytes than a 16-bit entry area offset can");
        }
        const std::int64_t start = shape.Start ? *shape.Start : end;
        if (start < tableEnd) {
            return SectionProblem(k, "starts at " + std::to_string(start) +
                                         ", before the table's end at " + std::to_string(tableEnd));
        }
        starts.push_back(start);
        end = std::max(end, start + e + EntryBytes * shape.Count);
        if (end > MaxSize) {
            return SectionProblem(k, "ends 2 GiB or more into the file");
        }
    }
    starts.push_back(end); // the size, which ends the table

    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const auto e = 2 + static_cast<std::int64_t>(shapes[k].Skipped.size());
        const std::int64_t span = starts[k + 1] - starts[k] - e;
        const std::int64_t read = span <= EntryBytes ? 1 : (span + EntryBytes - 1) / EntryBytes;
        if (read != shapes[k].Count) {
            return SectionProblem(k, "reads " + std::to_string(read) +
                                         " entries up to the next start, not the " +
                                         std::to_string(shapes[k].Count) + " given");
        }
    }
    return {};
}

// The header, the table and the bytes after it.
void LayHead(Canvas& canvas, const std::array<std::uint8_t, 3>& afterTag,
             std::span<const std::int64_t> starts, std::span<const std::uint8_t> afterTable) {
    const std::uint8_t tag[8] = {'U', 'C', 'A', 'R', 0, afterTag[0], afterTag[1], afterTag[2]};
    canvas.Put(0, tag);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        canvas.Put(TableStart + 4 * static_cast<std::int64_t>(k), LayI32(starts[k]));
    }
    canvas.Put(TableStart + 4 * static_cast<std::int64_t>(starts.size()), afterTable);
}

// A section's entry area offset and skipped bytes; empty, or the problem.
std::string LaySectionHead(Canvas& canvas, std::size_t k, std::int64_t start,
                           std::span<const std::uint8_t> skipped) {
    const auto e = static_cast<std::uint16_t>(2 + skipped.size());
    const std::uint8_t offset[2] = {static_cast<std::uint8_t>(e),
                                    static_cast<std::uint8_t>(e >> 8)};
    if (!canvas.Lay(start, offset)) {
        return SectionProblem(k, "lays its entry area offset over bytes laid otherwise");
    }
    if (!canvas.Lay(start + 2, skipped)) {
        return SectionProblem(k, "lays its skipped bytes over bytes laid otherwise");
    }
    return {};
}

} // namespace

LaidDatabase LayDatabase(const DatabaseLayout& layout, std::span<const std::uint8_t> afterTable) {
    const auto& sections = layout.Sections;
    std::vector<Shape> shapes;
    shapes.reserve(sections.size());
    for (const SectionLayout& section : sections) {
        shapes.push_back(
            {section.Start, section.Skipped, static_cast<std::int64_t>(section.Entries.size())});
    }
    std::vector<std::int64_t> starts;
    if (std::string problem =
            PlaceSections(shapes, static_cast<std::int64_t>(afterTable.size()), starts);
        !problem.empty()) {
        return {std::move(problem), {}};
    }

    Canvas canvas(starts.back());
    LayHead(canvas, layout.AfterTag, starts, afterTable);
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const SectionLayout& section = sections[k];
        if (std::string problem = LaySectionHead(canvas, k, starts[k], section.Skipped);
            !problem.empty()) {
            return {std::move(problem), {}};
        }
        const auto e = static_cast<std::int64_t>(2 + section.Skipped.size());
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

DatabaseFrame LayDatabaseFrame(const std::array<std::uint8_t, 3>& afterTag,
                               std::span<const SectionFrame> sections,
                               std::span<const std::uint8_t> afterTable,
                               std::vector<std::uint8_t> zeroed) {
    std::vector<Shape> shapes;
    shapes.reserve(sections.size());
    for (const SectionFrame& section : sections) {
        shapes.push_back({std::nullopt, section.Skipped, section.EntryCount});
    }
    DatabaseFrame frame;
    std::vector<std::int64_t> starts;
    frame.Problem = PlaceSections(shapes, static_cast<std::int64_t>(afterTable.size()), starts);
    if (frame.Failed()) {
        return frame;
    }
    Canvas canvas(starts.back(), std::move(zeroed), false);
    LayHead(canvas, afterTag, starts, afterTable);
    for (std::size_t k = 0; k < sections.size(); ++k) {
        // One after another, so nothing is laid twice.
        (void)LaySectionHead(canvas, k, starts[k], sections[k].Skipped);
        frame.EntriesAt.push_back(starts[k] + 2 +
                                  static_cast<std::int64_t>(sections[k].Skipped.size()));
    }
    frame.Bytes = canvas.Take();
    return frame;
}
