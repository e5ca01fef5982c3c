#include "SectionFormat.h"

#include "Fields.h"
#include "LineFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(HexDigitChars[(value >> shift) & 0xF]);
    }
}

// The bytes that may end a bare run of a CSV field: a comma, LF, and CR
// (when LF follows).
constexpr std::array<bool, 256> EndsBareRun = [] {
    std::array<bool, 256> ends{};
    ends[','] = ends['\n'] = ends['\r'] = true;
    return ends;
}();

[[gnu::always_inline]] inline char* Put(char* out, std::string_view text) {
    if (!text.empty()) { // an empty view may have no bytes behind it at all
        std::memcpy(out, text.data(), text.size());
    }
    return out + text.size();
}

// Decimal digits without padding, two at a time by the table, from the last.
char* PutDecimal(char* out, std::uint64_t value) {
    const auto& triples = line_format::Digits.Triple[1];
    std::size_t length = 1;
    for (std::uint64_t bound = 10; length < 20 && value >= bound; bound *= 10) {
        ++length;
    }
    char* at = out + length;
    while (value >= 100) {
        const std::uint64_t rest = value / 100;
        at -= 2;
        std::memcpy(at, triples[value - rest * 100] + 1, 2);
        value = rest;
    }
    if (value >= 10) {
        std::memcpy(at - 2, triples[value] + 1, 2);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return out + length;
}

char* PutThousandths(char* out, std::uint32_t low24) {
    const std::uint32_t whole = low24 / 1000;
    out = PutDecimal(out, whole);
    *out++ = '.';
    std::memcpy(out, line_format::Digits.Triple[1][low24 - whole * 1000], 3);
    return out + 3;
}

// `digits` (2, 4 or 8) uppercase hexadecimal digits.
char* PutHex(char* out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 2); shift >= 0; shift -= 8) {
        const std::uint16_t pair = line_format::HexDigits.Pairs[(value >> shift) & 0xFF];
        *out++ = static_cast<char>(pair);
        *out++ = static_cast<char>(pair >> 8);
    }
    return out;
}

// Eight bytes at a time: whether any byte of `word` is zero, or below `n`
// (at most 128). Exact for the question whether any is, not for which.
constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t Highs = 0x8080808080808080u;
constexpr std::uint64_t AnyBelow(std::uint64_t word, std::uint64_t n) {
    return (word - Ones * n) & ~word & Highs;
}
constexpr std::uint64_t AnyEqual(std::uint64_t word, std::uint64_t c) {
    return AnyBelow(word ^ (Ones * c), 1);
}

// Whether any byte of `text` makes `any(word)` true, a word at a time.
template <class Any> bool AnyByte(std::string_view text, Any any) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        if (any(word)) {
            return true;
        }
    }
    std::uint64_t word = 0;
    if (at < text.size()) {
        std::memcpy(&word, text.data() + at, text.size() - at);
        // The bytes past the end are made plain ones: 'A'.
        word |= ~std::uint64_t{0} << (8 * (text.size() - at)) & Ones * 'A';
        return any(word) != 0;
    }
    return false;
}

char* PutCsvField(char* out, std::string_view field) {
    const bool quoted = AnyByte(field, [](std::uint64_t w) {
        return AnyEqual(w, ',') | AnyEqual(w, '"') | AnyEqual(w, '\r') | AnyEqual(w, '\n');
    });
    if (!quoted) {
        return Put(out, field);
    }
    *out++ = '"';
    for (const char c : field) {
        if (c == '"') {
            *out++ = '"';
        }
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

// `"name":` for a member that is not the first.
char* PutMember(char* out, std::string_view name) {
    *out++ = ',';
    *out++ = '"';
    out = Put(out, name);
    *out++ = '"';
    *out++ = ':';
    return out;
}

// A JSON string as nlohmann's dump spells it: the short escapes where JSON
// has them, other control characters as \u00xx, and every other byte of
// valid UTF-8 as it stands.
char* PutJsonString(char* out, std::string_view text) {
    *out++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\') {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        switch (c) {
        case '"':
        case '\\':
            *out++ = c;
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\f':
            *out++ = 'f';
            break;
        case '\r':
            *out++ = 'r';
            break;
        default:
            out = Put(out, "u00");
            *out++ = "0123456789abcdef"[byte >> 4];
            *out++ = "0123456789abcdef"[byte & 0xF];
            break;
        }
    }
    *out++ = '"';
    return out;
}

char* PutJsonName(char* out, std::string_view name) {
    const bool escaped = AnyByte(name, [](std::uint64_t w) {
        return (w & Highs) | AnyBelow(w, 0x20) | AnyEqual(w, '"') | AnyEqual(w, '\\');
    });
    if (!escaped) {
        *out++ = '"';
        out = Put(out, name);
        *out++ = '"';
        return out;
    }
    if (IsUtf8(name)) {
        return PutJsonString(out, name);
    }
    // JSON text is Unicode: the readable form loses the bytes that are not
    // UTF-8, so the exact bytes go beside it.
    out = PutJsonString(out, ReplaceInvalidUtf8(name));
    out = PutMember(out, json_field::NameHex);
    *out++ = '"';
    for (const char c : name) {
        out = PutHex(out, static_cast<unsigned char>(c), 2);
    }
    *out++ = '"';
    return out;
}

} // namespace

std::string Hex(std::uint32_t value, int digits) {
    std::string text;
    AppendHex(text, value, digits);
    return text;
}

void AppendCsvHex(std::string& out, std::uint32_t value, int digits) {
    out.append(CsvHexPrefix);
    AppendHex(out, value, digits);
}

std::string Thousandths(std::uint32_t low24) {
    char text[16];
    return {text, PutThousandths(text, low24)};
}

std::string ValueText(std::uint32_t value) {
    return Hex(value >> 24, 2) + " " + Thousandths(value & Low24Mask);
}

std::optional<CsvColumn> CsvColumnNamed(std::string_view name) {
    const auto at = std::find(CsvColumnNames.begin(), CsvColumnNames.end(), name);
    if (at == CsvColumnNames.end()) {
        return std::nullopt;
    }
    return static_cast<CsvColumn>(at - CsvColumnNames.begin());
}

std::string_view CsvHeader() {
    static const std::string header = [] {
        std::string text;
        for (const std::string_view name : CsvColumnNames) {
            text.append(text.empty() ? "" : ",");
            text.append(name);
        }
        return text;
    }();
    return header;
}

void AppendCsvField(std::string& out, std::string_view field) {
    const std::size_t used = out.size();
    out.resize(used + 2 * field.size() + 2);
    char* const end = PutCsvField(out.data() + used, field);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void AppendCsvRow(std::string& out, std::int32_t section, std::int64_t index, std::int64_t offset,
                  const Entry& entry, std::string_view name) {
    const std::size_t used = out.size();
    out.resize(used + MaxCsvRow(name.size()));
    char* const end = PutCsvRow(out.data() + used, section, index, offset, entry, name);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

// The fields of a record from code_a to the decimal, and the comma after.
// Its hexadecimal fields a word at a time: "0xAAAA,0", "xBBBB,0x", the
// value's digits, then ",0xHH,".
[[gnu::always_inline]] inline char* PutRowEntry(char* out, const Entry& entry) {
    static_assert(CsvHexPrefix == "0x");
    constexpr auto At = [](char c, int byte) { return std::uint64_t{std::uint8_t(c)} << 8 * byte; };
    using line_format::HexChars;
    StoreWord(out, At('0', 0) | At('x', 1) | HexChars(entry.CodeA) << 16 | At(',', 6) | At('0', 7));
    StoreWord(out + 8,
              At('x', 0) | HexChars(entry.CodeB) << 8 | At(',', 5) | At('0', 6) | At('x', 7));
    StoreWord(out + 16, line_format::HexChars8(entry.Value));
    out = Put(out + 24, ",0x");
    out = PutHex(out, entry.Value >> 24, 2);
    *out++ = ',';
    out = PutThousandths(out, entry.Value & Low24Mask);
    *out++ = ',';
    return out;
}

// Every field of a record before the name, and the comma after the last.
[[gnu::always_inline]] inline char* PutRowStart(char* out, std::int32_t section, std::int64_t index,
                                                std::int64_t offset, const Entry& entry) {
    // In the header's order, which is that of CsvColumn.
    static_assert(
        static_cast<int>(CsvColumn::Section) == 0 && static_cast<int>(CsvColumn::Index) == 1 &&
        static_cast<int>(CsvColumn::Offset) == 2 && static_cast<int>(CsvColumn::CodeA) == 3 &&
        static_cast<int>(CsvColumn::CodeB) == 4 && static_cast<int>(CsvColumn::Value) == 5 &&
        static_cast<int>(CsvColumn::HighByte) == 6 && static_cast<int>(CsvColumn::Decimal) == 7 &&
        static_cast<int>(CsvColumn::Name) == 8 && CsvColumnCount == 9);
    out = PutDecimal(out, static_cast<std::uint32_t>(section));
    *out++ = ',';
    out = PutDecimal(out, static_cast<std::uint64_t>(index));
    *out++ = ',';
    out = PutDecimal(out, static_cast<std::uint64_t>(offset));
    *out++ = ',';
    return PutRowEntry(out, entry);
}

} // namespace

char* PutCsvRow(char* out, std::int32_t section, std::int64_t index, std::int64_t offset,
                const Entry& entry, std::string_view name) {
    out = PutRowStart(out, section, index, offset, entry);
    out = PutCsvField(out, name);
    return Put(out, CsvLineEnd);
}

char* PutCsvRowStart(char* out, std::int32_t section, std::int64_t index, std::int64_t offset,
                     const Entry& entry) {
    return PutRowStart(out, section, index, offset, entry);
}

char* PutCsvRowEntry(char* out, const Entry& entry) {
    return PutRowEntry(out, entry);
}

char* PutJsonEntry(char* out, std::optional<std::int32_t> section, std::int64_t index,
                   std::int64_t offset, const Entry& entry, std::optional<std::string_view> name) {
    namespace field = json_field;
    // Every member goes behind a comma; the first one's is the brace.
    char* const open = out;
    if (section) {
        out = PutDecimal(PutMember(out, field::Section), static_cast<std::uint32_t>(*section));
    }
    out = PutDecimal(PutMember(out, field::Index), static_cast<std::uint64_t>(index));
    out = PutDecimal(PutMember(out, field::Offset), static_cast<std::uint64_t>(offset));
    out = PutDecimal(PutMember(out, field::CodeA), entry.CodeA);
    out = PutDecimal(PutMember(out, field::CodeB), entry.CodeB);
    out = PutDecimal(PutMember(out, field::Value), entry.Value);
    out = PutDecimal(PutMember(out, field::HighByte), entry.Value >> 24);
    out = PutDecimal(PutMember(out, field::Low24), entry.Value & Low24Mask);
    out = PutMember(out, field::Decimal);
    *out++ = '"';
    out = PutThousandths(out, entry.Value & Low24Mask);
    *out++ = '"';
    out = PutMember(out, field::Name);
    out = name ? PutJsonName(out, *name) : Put(out, "null");
    *open = '{';
    *out++ = '}';
    return out;
}

CsvStep CsvReader::Next(CsvRecord& record) {
    record.Fields.clear();
    record.buffer_.clear();
    record.unquoted_.clear();
    record.Line = line_;
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    if (at_ >= size) {
        record.Fields.emplace_back();
        return {CsvStatus::End, {}};
    }
    // Counts the line ends inside a quoted field's run.
    const auto countLines = [&](std::size_t from, std::size_t to) {
        line_ += std::count(data + from, data + to, '\n');
    };
    for (;;) {
        if (at_ < size && data[at_] == '"') {
            // Held in the record's buffer once it is not one run of the text.
            bool buffered = false;
            const std::size_t start = ++at_;
            const std::size_t bufferStart = record.buffer_.size();
            for (;;) {
                const void* found = std::memchr(data + at_, '"', size - at_);
                if (found == nullptr) {
                    countLines(at_, size);
                    at_ = size;
                    return {CsvStatus::Broken, "a quoted field does not end"};
                }
                const std::size_t quote =
                    static_cast<std::size_t>(static_cast<const char*>(found) - data);
                countLines(at_, quote);
                if (quote + 1 < size && data[quote + 1] == '"') {
                    if (!buffered) {
                        buffered = true;
                        record.buffer_.append(data + start, quote + 1 - start);
                    } else {
                        record.buffer_.append(data + at_, quote + 1 - at_);
                    }
                    at_ = quote + 2;
                    continue;
                }
                if (buffered) {
                    record.buffer_.append(data + at_, quote - at_);
                }
                at_ = quote + 1;
                if (!buffered) {
                    record.Fields.emplace_back(data + start, quote - start);
                }
                break;
            }
            if (at_ < size && data[at_] != ',' && data[at_] != '\r' && data[at_] != '\n') {
                return {CsvStatus::Broken, "expected a comma or the line end after a quoted field"};
            }
            if (at_ < size && data[at_] == '\r' && !(at_ + 1 < size && data[at_ + 1] == '\n')) {
                // A CR alone after the closing quote is data, and so is what
                // follows it up to the field's end.
                if (!buffered) {
                    buffered = true;
                    record.Fields.pop_back();
                    record.buffer_.append(data + start, at_ - 1 - start);
                }
                const std::size_t end = BareEnd(at_);
                record.buffer_.append(data + at_, end - at_);
                at_ = end;
            }
            if (buffered) {
                record.unquoted_.push_back(
                    {record.Fields.size(), bufferStart, record.buffer_.size() - bufferStart});
                record.Fields.emplace_back();
            }
        } else {
            const std::size_t end = BareEnd(at_);
            record.Fields.emplace_back(data + at_, end - at_);
            at_ = end;
        }
        if (at_ >= size) {
            break;
        }
        if (data[at_] == ',') {
            ++at_;
            continue;
        }
        at_ += data[at_] == '\r' ? 2 : 1;
        ++line_;
        break;
    }
    for (const CsvRecord::Unquoted& field : record.unquoted_) {
        record.Fields[field.Field] =
            std::string_view(record.buffer_).substr(field.Start, field.Size);
    }
    return {CsvStatus::Record, {}};
}

std::size_t CsvReader::BareEnd(std::size_t from) const {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    for (;;) {
        // Eight bytes at a time while eight are left: the lowest byte that
        // AnyEqual flags is always one that is equal.
        for (; from + 8 <= size; from += 8) {
            const std::uint64_t word = LoadWord(data + from);
            const std::uint64_t ends =
                AnyEqual(word, ',') | AnyEqual(word, '\r') | AnyEqual(word, '\n');
            if (ends != 0) {
                from += static_cast<std::size_t>(std::countr_zero(ends)) / 8;
                break;
            }
        }
        while (from < size && !EndsBareRun[static_cast<unsigned char>(data[from])]) {
            ++from;
        }
        if (from < size && data[from] == '\r' && !(from + 1 < size && data[from + 1] == '\n')) {
            ++from;
            continue;
        }
        return from;
    }
}

bool CsvReader::SkipRecordAfter(std::size_t prefix, CsvRecord& scratch) {
    const std::size_t at = at_;
    const std::int64_t line = line_;
    at_ += prefix;
    if (at_ >= text_.size() || text_[at_] != '"') {
        // A bare field, the most common, as Next reads it: it ends the
        // record at the first LF (a CR before it is the line end's, any
        // other is data) unless a comma comes first.
        const char* const from = text_.data() + at_;
        const std::size_t rest = text_.size() - at_;
        const void* const lf = std::memchr(from, '\n', rest);
        const std::size_t length =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : rest;
        if (std::memchr(from, ',', length) != nullptr) {
            at_ = at;
            return false;
        }
        at_ += length;
        if (lf != nullptr) {
            ++at_;
            ++line_;
        }
        return true;
    }
    // At the text's end the last field is empty, as Next would read it.
    const CsvStep step = Next(scratch);
    if (step.Status == CsvStatus::End ||
        (step.Status == CsvStatus::Record && scratch.Fields.size() == 1)) {
        return true;
    }
    at_ = at;
    line_ = line;
    return false;
}

std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        text.remove_prefix(Utf8Bom.size());
    }
    return text;
}
