#include "SectionFormat.h"

#include <algorithm>
#include <array>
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
    // The end of a bare run of a field's text from `from`: a comma, LF, or
    // CR LF; a CR alone is data.
    const auto bareEnd = [&](std::size_t from) {
        for (;;) {
            while (from < size && !EndsBareRun[static_cast<unsigned char>(data[from])]) {
                ++from;
            }
            if (from < size && data[from] == '\r' && !(from + 1 < size && data[from + 1] == '\n')) {
                ++from;
                continue;
            }
            return from;
        }
    };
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
                const std::size_t end = bareEnd(at_);
                record.buffer_.append(data + at_, end - at_);
                at_ = end;
            }
            if (buffered) {
                record.unquoted_.push_back(
                    {record.Fields.size(), bufferStart, record.buffer_.size() - bufferStart});
                record.Fields.emplace_back();
            }
        } else {
            const std::size_t end = bareEnd(at_);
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

std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        text.remove_prefix(Utf8Bom.size());
    }
    return text;
}
