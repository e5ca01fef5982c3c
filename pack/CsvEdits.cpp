// The CSV form: any file with the export's header, its columns found by
// their names, so that a program that moves them or adds its own (pandas'
// row numbers, a notes column) cannot make one field be read as another.
#include "EditParts.h"
#include "Words.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

using edits::DecimalExpected;
using edits::Located;
using edits::Quoted;

namespace {

// Where each of the export's columns stands in one header.
struct Layout {
    std::int64_t Line = 0;
    std::size_t Width = 0;
    std::array<std::optional<std::size_t>, CsvColumnCount> At{};

    std::string_view Field(const CsvRecord& record, CsvColumn column) const {
        return record.Fields[*At[static_cast<std::size_t>(column)]];
    }
};

// "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string Joined(const std::vector<std::string_view>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += i == 0 ? "" : ",";
        text += fields[i];
    }
    return text;
}

std::string HeaderExpected() {
    return "the header row (" + std::string(CsvHeader()) + ")";
}

// A record whose section column holds the column's name: a header again,
// where files were joined. No entry's section is a name.
bool IsHeaderAgain(const CsvRecord& record, const Layout& layout) {
    const std::size_t at = *layout.At[static_cast<std::size_t>(CsvColumn::Section)];
    return at < record.Fields.size() && record.Fields[at] == CsvColumnName(CsvColumn::Section);
}

// Whether a header has the export's own columns in the export's order.
bool IsExportLayout(const Layout& layout) {
    if (layout.Width != CsvColumnCount) {
        return false;
    }
    for (std::size_t c = 0; c < CsvColumnCount; ++c) {
        if (layout.At[c] != c) {
            return false;
        }
    }
    return true;
}

// The number whose digits stand at `at` before a comma, `at` moved past
// the comma; none when the text there is not so.
std::optional<std::int64_t> NumberBeforeComma(std::string_view text, std::size_t& at) {
    const std::size_t from = at;
    while (at < text.size() && at - from <= 12 && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    if (at >= text.size() || text[at] != ',') {
        return std::nullopt;
    }
    return ParseIndex(text.substr(from, at++ - from));
}

// Whether `text` begins with `bytes`, compared a word at a time.
bool BeginsWith(std::string_view text, std::string_view bytes) {
    if (text.size() < bytes.size()) {
        return false;
    }
    if (bytes.size() < 8) {
        return text.substr(0, bytes.size()) == bytes;
    }
    // The last word overlaps the one before it where the size is no
    // multiple of eight.
    const std::size_t last = bytes.size() - 8;
    for (std::size_t at = 0; at < last; at += 8) {
        if (LoadWord(text.data() + at) != LoadWord(bytes.data() + at)) {
            return false;
        }
    }
    return LoadWord(text.data() + last) == LoadWord(bytes.data() + last);
}

// Adds `n` (below 10) to the decimal digits `digits` in place; false, and
// the digits spoilt, when the sum needs one more.
bool CountOn(char* digits, std::size_t size, int n) {
    for (std::size_t i = size; i-- > 0;) {
        const int digit = digits[i] - '0' + n;
        if (digit < 10) {
            digits[i] = static_cast<char>('0' + digit);
            return true;
        }
        digits[i] = static_cast<char>('0' + digit - 10);
        n = 1;
    }
    return false;
}

// The start of the record that the export writes for one entry after
// another of a section (PutCsvRowStart): the index and the offset in front
// counted on in place, the entry's own fields put anew.
class ExportedStarts {
  public:
    explicit ExportedStarts(const SectionTable& table) : table_(table) { section_.Index = -1; }

    // For entry `index` of `section`, which lies in the base.
    std::string_view Of(const Section& section, std::int64_t index) {
        section_ = section;
        index_ = index;
        const std::int64_t offset = section.FirstEntry + 8 * index;
        char* const end =
            PutCsvRowStart(text_.data(), section.Index, index, offset, table_.EntryAt(offset));
        const std::string_view start(text_.data(), static_cast<std::size_t>(end - text_.data()));
        indexAt_ = start.find(',') + 1;
        offsetAt_ = start.find(',', indexAt_) + 1;
        entryAt_ = start.find(',', offsetAt_) + 1;
        return start;
    }
    // For the entry after the last one, or none past the section's end.
    std::optional<std::string_view> Next() {
        if (index_ < 0 || index_ + 1 >= section_.EntryCount) {
            return std::nullopt;
        }
        if (!CountOn(text_.data() + indexAt_, offsetAt_ - 1 - indexAt_, 1) ||
            !CountOn(text_.data() + offsetAt_, entryAt_ - 1 - offsetAt_, 8)) {
            return Of(section_, index_ + 1);
        }
        ++index_;
        char* const end = PutCsvRowEntry(text_.data() + entryAt_,
                                         table_.EntryAt(section_.FirstEntry + 8 * index_));
        return std::string_view(text_.data(), static_cast<std::size_t>(end - text_.data()));
    }
    const Section& Of() const { return section_; }
    std::int64_t Index() const { return index_; }
    // None of Next until Of again.
    void Forget() { index_ = -1; }

  private:
    const SectionTable& table_;
    std::array<char, MaxCsvRow(0)> text_{};
    Section section_;
    std::int64_t index_ = -1;
    std::size_t indexAt_ = 0, offsetAt_ = 0, entryAt_ = 0;
};

struct HeaderRead {
    std::string Problem;
    Layout Columns;
};

// The columns of a header; those not the export's are added to `ignored`
// as "N (no name)" or "N \"notes\"".
HeaderRead ReadHeader(const CsvRecord& record, std::vector<std::string>& ignored) {
    HeaderRead read;
    Layout& layout = read.Columns;
    layout.Line = record.Line;
    layout.Width = record.Fields.size();
    bool anyKnown = false;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < record.Fields.size(); ++i) {
        const std::string_view name = record.Fields[i];
        const auto column = CsvColumnNamed(name);
        if (!column) {
            unknown.push_back(std::to_string(i + 1) +
                              (name.empty() ? " (no name)" : " \"" + std::string(name) + "\""));
            continue;
        }
        auto& at = layout.At[static_cast<std::size_t>(*column)];
        if (at) {
            read.Problem = std::string(name) + " is the name of columns " +
                           std::to_string(*at + 1) + " and " + std::to_string(i + 1);
            return read;
        }
        at = i;
        anyKnown = true;
    }
    if (!anyKnown) {
        read.Problem =
            "expected " + HeaderExpected() + " first, found " + Quoted(Joined(record.Fields));
        return read;
    }
    // The name is never written back; every other column is read.
    std::vector<std::string> missing;
    for (std::size_t c = 0; c < CsvColumnCount; ++c) {
        if (!layout.At[c] && static_cast<CsvColumn>(c) != CsvColumn::Name) {
            missing.emplace_back(CsvColumnNames[c]);
        }
    }
    if (!missing.empty()) {
        read.Problem = std::string(missing.size() == 1 ? "the column " : "the columns ") +
                       Listed(missing) + (missing.size() == 1 ? " is" : " are") +
                       " missing (the export writes " + std::string(CsvHeader()) + ")";
        return read;
    }
    for (const std::string& column : unknown) {
        if (std::find(ignored.begin(), ignored.end(), column) == ignored.end()) {
            ignored.push_back(column);
        }
    }
    return read;
}

} // namespace

Problem EditSet::ReadCsv(const std::string& name, std::string_view text) {
    const std::uint32_t file = AddFile(name);
    Counts counts;
    ExpectRows(text);
    CsvReader reader(WithoutBom(text));
    CsvRecord record;
    std::optional<Layout> layout;
    std::vector<std::string> ignored;
    std::int64_t ignoredLine = 0;
    // Most rows of an export give their entry as the base has it, spelt as
    // the export spells it: such a row is told by comparing its bytes with
    // the record the export writes for that entry, its fields unread.
    bool exportLayout = false;
    ExportedStarts exported(table_);
    CsvRecord nameField;
    // The line of the row, when it is such a row: then passed over. The
    // entry after the last such row is tried first, as the export writes
    // them in order; else the one the row's first two fields name.
    std::int64_t givenLine = 0;
    const auto asExported = [&] {
        const std::string_view ahead = reader.Ahead();
        std::optional<std::string_view> start = exported.Next();
        if (!start || !BeginsWith(ahead, *start)) {
            std::size_t at = 0;
            const auto k = NumberBeforeComma(ahead, at);
            const auto i = k ? NumberBeforeComma(ahead, at) : std::nullopt;
            if (!i || *k >= table_.SectionCount()) {
                return false;
            }
            const Section section = exported.Of().Index == *k
                                        ? exported.Of()
                                        : table_.SectionAt(static_cast<std::int32_t>(*k));
            if (*i >= section.EntryCount) {
                return false;
            }
            start = exported.Of(section, *i);
            if (!BeginsWith(ahead, *start)) {
                exported.Forget();
                return false;
            }
        }
        givenLine = reader.Line();
        if (!reader.SkipRecordAfter(start->size(), nameField)) {
            exported.Forget();
            return false;
        }
        return true;
    };
    for (;;) {
        if (exportLayout && asExported()) {
            const std::int32_t section = exported.Of().Index;
            if (Problem problem = KeepAsBase(file, givenLine, section, exported.Index());
                problem.Failed()) {
                return problem;
            }
            counts.Add(section, givenLine);
            continue;
        }
        const CsvStep step = reader.Next(record);
        if (step.Status == CsvStatus::Broken) {
            return {Located(name, record.Line, std::string(step.Problem))};
        }
        if (step.Status == CsvStatus::End) {
            break;
        }
        if (record.Fields.size() == 1 && record.Fields[0].empty()) {
            continue; // a blank line
        }
        if (!layout || IsHeaderAgain(record, *layout)) {
            const std::size_t before = ignored.size();
            HeaderRead header = ReadHeader(record, ignored);
            if (!header.Problem.empty()) {
                return {Located(name, record.Line, header.Problem)};
            }
            if (before == 0 && !ignored.empty()) {
                ignoredLine = record.Line;
            }
            layout = header.Columns;
            exportLayout = !resize_ && IsExportLayout(*layout);
            continue;
        }
        if (record.Fields.size() != layout->Width) {
            return {Located(name, record.Line,
                            "expected " + std::to_string(layout->Width) +
                                " fields, as the header on line " + std::to_string(layout->Line) +
                                " has, found " + std::to_string(record.Fields.size()))};
        }
        const auto field = [&](CsvColumn column) { return layout->Field(record, column); };
        Row row;
        const auto section = ParseIndex(field(CsvColumn::Section));
        const auto index = ParseIndex(field(CsvColumn::Index));
        row.Offset = ParseIndex(field(CsvColumn::Offset));
        row.CodeA = ParseCsvHex(field(CsvColumn::CodeA), 4);
        row.CodeB = ParseCsvHex(field(CsvColumn::CodeB), 4);
        row.Value = ParseCsvHex(field(CsvColumn::Value), 8);
        row.High = ParseCsvHex(field(CsvColumn::HighByte), 2);
        row.Decimal = ParseThousandths(field(CsvColumn::Decimal));
        // The first field that does not read, in the export's order.
        const std::pair<bool, const char*> checks[] = {
            {section && *section <= INT32_MAX, " as a section number"},
            // With resize the order of the rows places them: these may be
            // left blank.
            {index.has_value() || (resize_ && field(CsvColumn::Index).empty()),
             " as an entry number"},
            {row.Offset.has_value() || (resize_ && field(CsvColumn::Offset).empty()),
             " as a decimal number"},
            {row.CodeA.has_value(), " as four hexadecimal digits"},
            {row.CodeB.has_value(), " as four hexadecimal digits"},
            {row.Value.has_value(), " as eight hexadecimal digits"},
            {row.High.has_value(), " as two hexadecimal digits"},
            {row.Decimal.has_value(), nullptr},
        };
        for (std::size_t c = 0; c < std::size(checks); ++c) {
            if (!checks[c].first) {
                const auto column = static_cast<CsvColumn>(c);
                const std::string expected =
                    checks[c].second == nullptr
                        ? std::string(DecimalExpected)
                        : "expected " + std::string(CsvColumnName(column)) + checks[c].second;
                return {Located(name, record.Line, expected + ", found " + Quoted(field(column)))};
            }
        }
        row.Section = static_cast<std::int32_t>(*section);
        row.Index = index.value_or(0);
        if (const Problem problem = Accept(file, record.Line, row); problem.Failed()) {
            return problem;
        }
        counts.Add(row.Section, record.Line);
    }
    if (!layout) {
        return {Located(name, 1, "the file is empty; expected " + HeaderExpected())};
    }
    if (Problem problem = EndFile(file, counts); problem.Failed()) {
        return problem;
    }
    if (!ignored.empty()) {
        warnings_.push_back(
            Located(name, ignoredLine,
                    std::string(ignored.size() == 1 ? "ignoring column " : "ignoring columns ") +
                        Listed(ignored) +
                        (ignored.size() == 1 ? ", which is not a column of the export"
                                             : ", which are not columns of the export")));
    }
    return {};
}
