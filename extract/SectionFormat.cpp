#include "SectionFormat.h"

#include <algorithm>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(HexDigitChars[(value >> shift) & 0xF]);
    }
}

} // namespace

std::string Hex(std::uint32_t value, int digits) {
    std::string text;
    AppendHex(text, value, digits);
    return text;
}

std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits) {
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

void AppendCsvHex(std::string& out, std::uint32_t value, int digits) {
    out.append(CsvHexPrefix);
    AppendHex(out, value, digits);
}

std::optional<std::uint32_t> ParseCsvHex(std::string_view text, std::size_t digits) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return ParseHex(text, digits);
}

std::string Thousandths(std::uint32_t low24) {
    const std::uint32_t fraction = low24 % 1000;
    std::string text = std::to_string(low24 / 1000);
    text.push_back('.');
    text.push_back(static_cast<char>('0' + fraction / 100));
    text.push_back(static_cast<char>('0' + fraction / 10 % 10));
    text.push_back(static_cast<char>('0' + fraction % 10));
    return text;
}

std::string ValueText(std::uint32_t value) {
    return Hex(value >> 24, 2) + " " + Thousandths(value & Low24Mask);
}

std::optional<std::uint32_t> ParseThousandths(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3)) {
        return std::nullopt;
    }
    const auto wholeValue = ParseIndex(whole);
    if (!wholeValue ||
        (!fraction.empty() && !std::all_of(fraction.begin(), fraction.end(), IsDigit))) {
        return std::nullopt;
    }
    std::int64_t thousandths = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    const std::int64_t value = *wholeValue * 1000 + thousandths;
    if (value > Low24Mask) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> ParseIndex(std::string_view text) {
    // Twelve digits cannot overflow, and no file holds more entries.
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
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
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendCsvRow(std::string& out, std::int32_t section, std::int64_t index, std::int64_t offset,
                  const Entry& entry, std::string_view name) {
    // Column by column in the header's order, so that the two cannot part.
    for (std::size_t c = 0; c < CsvColumnCount; ++c) {
        if (c > 0) {
            out.push_back(',');
        }
        switch (static_cast<CsvColumn>(c)) {
        case CsvColumn::Section:
            out.append(std::to_string(section));
            break;
        case CsvColumn::Index:
            out.append(std::to_string(index));
            break;
        case CsvColumn::Offset:
            out.append(std::to_string(offset));
            break;
        case CsvColumn::CodeA:
            AppendCsvHex(out, entry.CodeA, 4);
            break;
        case CsvColumn::CodeB:
            AppendCsvHex(out, entry.CodeB, 4);
            break;
        case CsvColumn::Value:
            AppendCsvHex(out, entry.Value, 8);
            break;
        case CsvColumn::HighByte:
            AppendCsvHex(out, entry.Value >> 24, 2);
            break;
        case CsvColumn::Decimal:
            out.append(Thousandths(entry.Value & Low24Mask));
            break;
        case CsvColumn::Name:
            AppendCsvField(out, name);
            break;
        }
    }
    out.append(CsvLineEnd);
}

CsvStep CsvReader::Next(CsvRecord& record) {
    record.Fields.assign(1, std::string());
    record.Line = line_;
    if (at_ >= text_.size()) {
        return {CsvStatus::End, {}};
    }
    while (at_ < text_.size()) {
        const char c = text_[at_];
        std::string& field = record.Fields.back();
        if (c == '"' && field.empty()) {
            ++at_;
            for (;;) {
                if (at_ >= text_.size()) {
                    return {CsvStatus::Broken, "a quoted field does not end"};
                }
                if (text_[at_] == '"') {
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                        field.push_back('"');
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    break;
                }
                if (text_[at_] == '\n') {
                    ++line_;
                }
                field.push_back(text_[at_++]);
            }
            if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\r' &&
                text_[at_] != '\n') {
                return {CsvStatus::Broken, "expected a comma or the line end after a quoted field"};
            }
        } else if (c == ',') {
            record.Fields.emplace_back();
            ++at_;
        } else if (c == '\n' || (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n')) {
            at_ += c == '\r' ? 2 : 1;
            ++line_;
            return {CsvStatus::Record, {}};
        } else {
            field.push_back(c);
            ++at_;
        }
    }
    return {CsvStatus::Record, {}};
}

std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        text.remove_prefix(Utf8Bom.size());
    }
    return text;
}
