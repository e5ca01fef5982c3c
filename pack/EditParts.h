// What the readers of each edit form share inside the packer: the row that
// each line or record gives, the count of rows per section, and the shape of
// a message.
#pragma once

#include "Pack.h"
#include "SectionFormat.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// One line or record, as its form gives it: the entry it names and every
// field that says something about its value and codes.
struct EditSet::Row {
    std::int32_t Section = 0;
    std::int64_t Index = 0;
    std::optional<std::int64_t> Offset;
    std::optional<std::uint32_t> Value;   // all 32 bits
    std::optional<std::uint32_t> High;    // the high byte
    std::optional<std::uint32_t> Low;     // the low 24 bits as a number
    std::optional<std::uint32_t> Decimal; // the low 24 bits as thousandths
    std::optional<std::uint32_t> CodeA;
    std::optional<std::uint32_t> CodeB;
    // A text line's name or codes, as written; only with resize, while its
    // file is held.
    std::string_view Label;
    bool Text = false;
};

// A row's value and code fields, which say what it gives, in 20 bytes
// where their optionals take 40: for rows held by the hundred thousand.
// Every form's reader bounds the codes to 16 bits and the high byte to 8.
// One more bit is the holder's own.
class EditSet::PackedFields {
  public:
    PackedFields() = default;
    PackedFields(const Row& row, bool flag) : has_(flag ? Flag : 0) {
        const auto keep = [&](const std::optional<std::uint32_t>& field, auto& to,
                              std::uint8_t bit) {
            if (field) {
                to = static_cast<std::remove_reference_t<decltype(to)>>(*field);
                has_ |= bit;
            }
        };
        keep(row.Value, value_, HasValue);
        keep(row.High, high_, HasHigh);
        keep(row.Low, low_, HasLow);
        keep(row.Decimal, decimal_, HasDecimal);
        keep(row.CodeA, codeA_, HasCodeA);
        keep(row.CodeB, codeB_, HasCodeB);
    }

    bool Flagged() const { return (has_ & Flag) != 0; }
    // The fields into `row`, each given or not as it was.
    void Into(Row& row) const {
        const auto given = [&](std::uint32_t field, std::uint8_t bit) {
            return (has_ & bit) != 0 ? std::optional<std::uint32_t>(field) : std::nullopt;
        };
        row.Value = given(value_, HasValue);
        row.High = given(high_, HasHigh);
        row.Low = given(low_, HasLow);
        row.Decimal = given(decimal_, HasDecimal);
        row.CodeA = given(codeA_, HasCodeA);
        row.CodeB = given(codeB_, HasCodeB);
    }

  private:
    enum : std::uint8_t {
        HasValue = 1,
        HasHigh = 2,
        HasLow = 4,
        HasDecimal = 8,
        HasCodeA = 16,
        HasCodeB = 32,
        Flag = 64,
    };
    std::uint32_t value_ = 0, low_ = 0, decimal_ = 0;
    std::uint16_t codeA_ = 0, codeB_ = 0;
    std::uint8_t high_ = 0;
    std::uint8_t has_ = 0;
};

// A row kept with resize until its file ends, in 40 bytes where a Row
// takes over 100: with a million of them held at once, the bytes are the
// cost. The index and the offset say nothing with resize and are not kept;
// an edit file, under 2 GiB, has fewer than 2^32 lines.
struct EditSet::Pending {
    const char* LabelData = nullptr;
    PackedFields Given; // flagged for a text line
    std::uint32_t LabelSize = 0;
    std::int32_t Section = 0;
    std::uint32_t Line = 0;

    Pending(const Row& row, std::int64_t line)
        : LabelData(row.Label.data()), Given(row, row.Text),
          LabelSize(static_cast<std::uint32_t>(row.Label.size())), Section(row.Section),
          Line(static_cast<std::uint32_t>(line)) {}

    bool Text() const { return Given.Flagged(); }

    Row Fields() const {
        Row row;
        row.Section = Section;
        Given.Into(row);
        row.Label = std::string_view(LabelData, LabelSize);
        row.Text = Text();
        return row;
    }
};

inline void EditSet::NoteLine(std::size_t global, std::uint32_t line) {
    lines_[global] = line;
    linesFrom_ = std::min(linesFrom_, global);
    linesTo_ = std::max(linesTo_, global + 1);
}

inline Problem EditSet::KeepAsBase(std::uint32_t file, std::int64_t line, std::int32_t section,
                                   std::int64_t index) {
    // Spelt out for the common case: a plain base, the slots made, a line
    // within bounds and an entry not yet given by this file.
    if (lines_ && line <= std::numeric_limits<std::uint32_t>::max() && file < MaxFiles) {
        const auto global =
            static_cast<std::size_t>(first_[static_cast<std::size_t>(section)] + index);
        if (lines_[global] == 0) {
            NoteLine(global, static_cast<std::uint32_t>(line));
            return {};
        }
    }
    if (Problem problem = CheckPlace(file, line); problem.Failed()) {
        return problem;
    }
    return Keep(file, line, section, index, 0, {});
}

namespace edits {

// "FILE line N: what".
inline std::string Located(const std::string& file, std::int64_t line, const std::string& what) {
    return file + " line " + std::to_string(line) + ": " + what;
}

// The text in quotes, cut after 40 characters.
inline std::string Quoted(std::string_view text) {
    constexpr std::size_t Shown = 40;
    std::string shown(text.substr(0, Shown));
    if (text.size() > Shown) {
        shown += "...";
    }
    return "'" + shown + "'";
}

inline constexpr const char* DecimalExpected =
    "expected the low 24 bits as a decimal with at most three places, 0.000 to 16777.215";

// Whether the first line of `text` is a whole JSON object with a "section"
// member: a line of JSON Lines, which no JSON document's first line is as
// tolvane-extract writes it.
bool StartsWithJsonLine(std::string_view text);

} // namespace edits

// How many rows each section got from one file, and the line of the last.
class EditSet::Counts {
  public:
    Counts() = default;
    // The run's pointer is into its own map.
    Counts(const Counts&) = delete;
    Counts& operator=(const Counts&) = delete;
    void Add(std::int32_t section, std::int64_t line) {
        // Rows come a section at a time: the map is looked up once a run.
        if (last_ == nullptr || section != lastSection_) {
            last_ = &seen_[section];
            lastSection_ = section;
        }
        last_->first += 1;
        last_->second = line;
    }
    bool Empty() const { return seen_.empty(); }
    // A section given in part is an error at its last line.
    Problem Check(const SectionTable& table, const std::string& file) const {
        for (const auto& [section, seen] : seen_) {
            const std::int64_t count =
                table.Sections()[static_cast<std::size_t>(section)].EntryCount;
            if (seen.first != count) {
                return {edits::Located(
                    file, seen.second,
                    "section " + std::to_string(section) + " has " + std::to_string(count) +
                        " entries in the base, the file gives " + std::to_string(seen.first) +
                        " (use --resize to add or remove entries)")};
            }
        }
        return {};
    }

  private:
    std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> seen_;
    std::pair<std::int64_t, std::int64_t>* last_ = nullptr;
    std::int32_t lastSection_ = 0;
};
