// How the section files spell what they hold, for both directions: the CSV
// columns and the JSON field names, the hexadecimal and thousandths forms,
// and CSV records. Each writer sits beside its parser, so that what the
// exports write is what tolvane-pack reads back.
#pragma once

#include "SourceFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The part of a value that the files show as thousandths.
inline constexpr std::uint32_t Low24Mask = 0xFFFFFF;

// ---- Hexadecimal ---------------------------------------------------------

inline constexpr char HexDigitChars[] = "0123456789ABCDEF";

// Uppercase, zero-padded to `digits` (1 to 8), as the section files and the
// body keys write them: Hex(0x12, 4) is "0012".
std::string Hex(std::uint32_t value, int digits);

// One to `digits` hexadecimal digits, either case: a spreadsheet may drop
// the leading zeros. Empty when the text is anything else.
inline std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits);

// The CSV's hexadecimal fields carry this in front, so that no reader that
// guesses types (pandas, spreadsheets) takes "0030" for 30 or "1E50" for
// 1e50.
inline constexpr std::string_view CsvHexPrefix = "0x";

// "0x" and Hex(value, digits).
void AppendCsvHex(std::string& out, std::uint32_t value, int digits);

// A CSV hexadecimal field: with "0x" (or "0X"), as the export writes it, or
// the bare digits of an older export or a hand-made file.
inline std::optional<std::uint32_t> ParseCsvHex(std::string_view text, std::size_t digits);

// ---- Numbers ---------------------------------------------------------------

// The low 24 bits as the files show them, without the padding of the text
// lines: N / 1000, a point, N mod 1000 in three digits ("12.345", "0.000").
std::string Thousandths(std::uint32_t low24);

// A whole value as messages show it: the high byte in hex, then its low 24
// bits ("05 12.345").
std::string ValueText(std::uint32_t value);

// "12.345" back to 12345 exactly; "12.3" and "12" too, which a spreadsheet
// makes of "12.300" and "12.000". Empty when it is no such decimal or does
// not fit 24 bits (above 16777.215).
inline std::optional<std::uint32_t> ParseThousandths(std::string_view text);

// A section or entry number: one to twelve decimal digits, nothing else.
inline std::optional<std::int64_t> ParseIndex(std::string_view text);

// ---- CSV -----------------------------------------------------------------

enum class CsvColumn : std::uint8_t {
    Section,
    Index,
    Offset,
    CodeA,
    CodeB,
    Value,
    HighByte,
    Decimal,
    Name
};
inline constexpr std::size_t CsvColumnCount = 9;

// The columns in the order the export writes them, by their header names.
inline constexpr std::array<std::string_view, CsvColumnCount> CsvColumnNames = {
    "section", "index", "offset", "code_a", "code_b", "value", "high_byte", "decimal", "name"};

inline constexpr std::string_view CsvColumnName(CsvColumn column) {
    return CsvColumnNames[static_cast<std::size_t>(column)];
}

// The column of a header name, or none.
std::optional<CsvColumn> CsvColumnNamed(std::string_view name);

// The header row, the names joined by commas, without a line end.
std::string_view CsvHeader();

// Every record the export writes ends so, as RFC 4180 has it.
inline constexpr std::string_view CsvLineEnd = "\r\n";

// One CSV field: quoted, with inner quotes doubled, when it holds a comma,
// a quote, CR or LF; otherwise as it stands.
void AppendCsvField(std::string& out, std::string_view field);

// One entry's record, its fields in the header's order, and the line end.
void AppendCsvRow(std::string& out, std::int32_t section, std::int64_t index, std::int64_t offset,
                  const Entry& entry, std::string_view name);

// The most bytes a record takes whose name is `nameLength` bytes long: every
// byte of the name a quote doubled, and the widest numbers.
inline constexpr std::size_t MaxCsvRow(std::size_t nameLength) {
    return 128 + 2 * nameLength;
}

// AppendCsvRow's record put at `out`, which has room for
// MaxCsvRow(name.size()); returns its end.
char* PutCsvRow(char* out, std::int32_t section, std::int64_t index, std::int64_t offset,
                const Entry& entry, std::string_view name);

// The start of the record PutCsvRow puts: every field before the name, and
// the comma after the last. At most MaxCsvRow(0) bytes; returns its end.
char* PutCsvRowStart(char* out, std::int32_t section, std::int64_t index, std::int64_t offset,
                     const Entry& entry);
// Its last part: the fields from code_a to the decimal, and the comma after.
char* PutCsvRowEntry(char* out, const Entry& entry);

// One record's fields, each a view into the text or, for a quoted field
// that is not its text's own bytes (doubled quotes), into the record's own
// buffer: they hold until the record is read into again. Reused from record
// to record, it keeps its room, so that reading a file allocates nothing
// per field.
struct CsvRecord {
    std::vector<std::string_view> Fields; // a blank line is one empty field
    std::int64_t Line = 0;                // the line it starts on, from 1

  private:
    friend class CsvReader;
    struct Unquoted {
        std::size_t Field, Start, Size;
    };
    std::string buffer_;
    std::vector<Unquoted> unquoted_;
};

enum class CsvStatus { Record, End, Broken };

struct [[nodiscard]] CsvStep {
    CsvStatus Status = CsvStatus::End;
    std::string_view Problem; // when Broken: what is wrong, at the record's line
};

// The records of a CSV text one at a time (RFC 4180: quoted fields hold
// commas, doubled quotes and line ends; records end in CR LF or LF). A CR
// that no LF follows is part of its field.
class CsvReader {
  public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    CsvStep Next(CsvRecord& record);

    // For a caller that knows a record by its bytes: the text from where
    // the next record begins, and the line it begins on.
    std::string_view Ahead() const { return text_.substr(at_); }
    std::int64_t Line() const { return line_; }
    // Passes over the next record, whose first `prefix` bytes (no quote, no
    // line end, a comma last) the caller has read, when one field more ends
    // it; `scratch` is room for reading that field when it is quoted.
    // Otherwise nothing is passed over, and Next reads the record as ever.
    bool SkipRecordAfter(std::size_t prefix, CsvRecord& scratch);

  private:
    // The end of a bare run of a field's text from `from`: a comma, LF, or
    // CR LF; a CR alone is data.
    std::size_t BareEnd(std::size_t from) const;

    std::string_view text_;
    std::size_t at_ = 0;
    std::int64_t line_ = 1;
};

// ---- JSON and JSON Lines -------------------------------------------------

// The member names of sections.json and sections.jsonl. The document is
// {"version", "size", "sections": [{section members, "entries": [entry
// members...]}...]}; a line of JSON Lines is "section" and an entry's members.
namespace json_field {
inline constexpr std::string_view Version = "version";
inline constexpr std::string_view Size = "size";
inline constexpr std::string_view Sections = "sections";
inline constexpr std::string_view Entries = "entries";
// A section's, and an entry's index within its section.
inline constexpr std::string_view Index = "index";
inline constexpr std::string_view Start = "start";
inline constexpr std::string_view Length = "length";
inline constexpr std::string_view EntryAreaOffset = "entry_area_offset";
inline constexpr std::string_view EntryCount = "entry_count";
// A line of JSON Lines: the entry's section.
inline constexpr std::string_view Section = "section";
inline constexpr std::string_view Offset = "offset";
inline constexpr std::string_view CodeA = "code_a";
inline constexpr std::string_view CodeB = "code_b";
inline constexpr std::string_view Value = "value";
inline constexpr std::string_view HighByte = "high_byte";
inline constexpr std::string_view Low24 = "low_24";
inline constexpr std::string_view Decimal = "decimal";
inline constexpr std::string_view Name = "name";
// Beside a name that is not UTF-8: its bytes as hexadecimal pairs.
inline constexpr std::string_view NameHex = "name_hex";
} // namespace json_field

// The most bytes PutJsonEntry takes for a name `nameLength` bytes long: each
// byte of it escaped as \u00XX, or in hexadecimal beside its readable form.
inline constexpr std::size_t MaxJsonEntry(std::size_t nameLength) {
    return 256 + 8 * nameLength;
}

// One entry's object, as nlohmann's dump without indent writes it: the
// members in the order above, "section" first when `section` is given (a
// line of JSON Lines), "name" null when there is none. A name that is not
// UTF-8 has its broken pieces replaced by U+FFFD and its bytes in "name_hex"
// beside it. Put at `out`, which has room for MaxJsonEntry(name's length);
// returns its end.
char* PutJsonEntry(char* out, std::optional<std::int32_t> section, std::int64_t index,
                   std::int64_t offset, const Entry& entry, std::optional<std::string_view> name);

// ---- Every form ----------------------------------------------------------

// The names of the export's files: NN.csv (SectionFileName with this
// extension), and the one file of each JSON form.
inline constexpr std::string_view CsvExtension = ".csv";
inline constexpr std::string_view JsonFileName = "sections.json";
inline constexpr std::string_view JsonLinesFileName = "sections.jsonl";

// What Windows programs put in front of UTF-8 text; the readers pass over it.
inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::string_view WithoutBom(std::string_view text);

// ---- The parsers' bodies -------------------------------------------------

// Inline: the packer calls them for every field of a million-row file.
namespace section_format_detail {

// Each byte's hexadecimal digit, or -1.
inline constexpr std::array<std::int8_t, 256> HexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    for (int c = 0; c < 256; ++c) {
        digits[static_cast<std::size_t>(c)] =
            static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                            : -1);
    }
    return digits;
}();

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace section_format_detail

inline std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits) {
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int d = section_format_detail::HexDigits[static_cast<unsigned char>(c)];
        if (d < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

inline std::optional<std::uint32_t> ParseCsvHex(std::string_view text, std::size_t digits) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return ParseHex(text, digits);
}

inline std::optional<std::int64_t> ParseIndex(std::string_view text) {
    // Twelve digits cannot overflow, and no file holds more entries.
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (!section_format_detail::IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

inline std::optional<std::uint32_t> ParseThousandths(std::string_view text) {
    // The whole part as ParseIndex takes it, up to the first point.
    const std::size_t size = text.size();
    std::size_t at = 0;
    std::int64_t value = 0;
    for (; at < size && text[at] != '.'; ++at) {
        if (at == 12 || !section_format_detail::IsDigit(text[at])) {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - '0');
    }
    if (at == 0) {
        return std::nullopt;
    }
    // One to three places after a point, each a digit; none without one.
    const std::size_t places = at < size ? size - at - 1 : 0;
    if (at < size && (places == 0 || places > 3)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        int digit = 0;
        if (i < places) {
            const char c = text[at + 1 + i];
            if (!section_format_detail::IsDigit(c)) {
                return std::nullopt;
            }
            digit = c - '0';
        }
        value = value * 10 + digit;
    }
    if (value > Low24Mask) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}
