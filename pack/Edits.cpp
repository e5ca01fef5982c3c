/*
 * Reads edit files in three forms, section text, CSV and JSON, and merges them into one table of
 * changes against the base. ReadPath tells the form from the file name, loads the file and calls
 * its reader; a folder is read as a sorted run of such files. A reader registers its file with
 * AddFile, turns each line, record or entry object into a Row and passes it to Accept, which
 * checks it against the base and merges it into slots_. Counts then makes sure that a section the
 * file mentions is given whole. The first Problem ends the reading, and rows accepted before it
 * stay in slots_.
 */
#include "LineFormat.h"
#include "Pack.h"
#include "Paths.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

// Both the mask for the low 24 bits and their largest value, 16777215, written as the decimal
// 16777.215.
constexpr std::uint32_t Max24 = 0xFFFFFF;
// Quoted in the message about a wrong field count. ReadCsv knows a header by its first field
// alone.
constexpr std::string_view CsvHeader =
    "section,index,offset,code_a,code_b,value,high_byte,decimal,name";
constexpr std::size_t CsvColumns = 9;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no digit, so that 0 stays a proper result.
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

// One to `digits` hexadecimal digits, either case: a spreadsheet may drop
// the leading zeros.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits) {
    // The length limit also rules out overflow: the callers ask for at most 8 digits, which fill
    // 32 bits exactly. "5" and "05" both give 5.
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

// Takes digits alone: a sign, a space or empty text gives no number. Twelve digits keep the value
// below 10^12, so neither the loop here nor the multiplication by 1000 in ParseDecimal can
// overflow 64 bits. Callers that need 32 bits check that themselves.
std::optional<std::int64_t> ParseIndex(std::string_view text) {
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

// The thousandths of "12.345" exactly; "12.3" and "12" too, which a
// spreadsheet makes of "12.300" and "12.000". Empty when it is no such
// decimal or does not fit 24 bits.
std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    // "12.3" splits into 12 and "3", which is padded to 300 and gives 12300. The whole part is
    // required and a point must have one to three digits after it, so ".5", "12." and "1.2345" are
    // refused. "16777.215" is the largest that passes.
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
        // Missing places count as 0, so "3", "30" and "300" all give 300 thousandths. Whole
        // numbers throughout avoid the rounding that a floating-point value would bring.
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    const std::int64_t value = *wholeValue * 1000 + thousandths;
    if (value > Max24) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Cuts long text so that a broken file cannot fill the message with one huge field.
std::string Quoted(std::string_view text) {
    constexpr std::size_t Shown = 40;
    std::string shown(text.substr(0, Shown));
    if (text.size() > Shown) {
        shown += "...";
    }
    return "'" + shown + "'";
}

std::string Located(const std::string& file, std::int64_t line, const std::string& what) {
    return file + " line " + std::to_string(line) + ": " + what;
}

const char* const DecimalExpected =
    "expected the low 24 bits as a decimal with at most three places, 0.000 to 16777.215";

} // namespace

// One line or record, as its form gives it: the entry it names and every
// field that says something about its value and codes.
struct EditSet::Row {
    // Both are signed and start out unchecked; Accept compares them with the base before they
    // index anything.
    std::int32_t Section = 0;
    std::int64_t Index = 0;
    // An empty optional means that the form did not say, which differs from a field that repeats
    // the base. The offset changes nothing; it is there to be checked.
    std::optional<std::int64_t> Offset;
    std::optional<std::uint32_t> Value;   // all 32 bits
    std::optional<std::uint32_t> High;    // the high byte
    std::optional<std::uint32_t> Low;     // the low 24 bits as a number
    std::optional<std::uint32_t> Decimal; // the low 24 bits as thousandths
    // These take effect as a pair: Accept ignores one that comes without the other.
    std::optional<std::uint32_t> CodeA;
    std::optional<std::uint32_t> CodeB;
};

// How many rows each section got from one file, and the line of the last.
class EditSet::Counts {
  public:
    void Add(std::int32_t section, std::int64_t line) {
        // A section's first row creates its pair as zeroes. The line is overwritten each time, so
        // it ends as the line of the section's last row.
        auto& seen = seen_[section];
        seen.first += 1;
        seen.second = line;
    }
    // A section given in part is an error at its last line.
    Problem Check(const SectionTable& table, const std::string& file) const {
        // Sections that the file does not mention are left alone. The map is ordered, so of
        // several incomplete sections the lowest is reported. The sections index the base's table
        // directly, which is why readers call Add after Accept has passed the row.
        for (const auto& [section, seen] : seen_) {
            const std::int64_t count =
                table.Sections()[static_cast<std::size_t>(section)].EntryCount;
            if (seen.first != count) {
                return {Located(
                    file, seen.second,
                    "section " + std::to_string(section) + " has " + std::to_string(count) +
                        " entries in the base, the file gives " + std::to_string(seen.first) +
                        " (adding and removing entries is not supported)")};
            }
        }
        return {};
    }

  private:
    std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> seen_;
};

EditSet::EditSet(const SectionTable& table, const BodyIndex& names) : table_(table), names_(names) {
    // Finds the number of each section's first entry when all entries are counted through:
    // sections of 4, 2 and 6 entries give 0, 4 and 6, so entry 1 of section 1 is slot 5.
    std::int64_t first = 0;
    for (const Section& section : table.Sections()) {
        first_.push_back(first);
        first += section.EntryCount;
    }
}

std::string EditSet::Place(const Slot& slot) const {
    return files_[slot.File] + " line " + std::to_string(slot.Line);
}

// The number returned is an index into files_. Slots store it in place of the name, and Accept
// uses it to tell a repeat within one file from an edit made by another.
std::uint32_t EditSet::AddFile(const std::string& name) {
    files_.push_back(name);
    return static_cast<std::uint32_t>(files_.size() - 1);
}

// Checks one row against the base, works out what it sets and merges that into the entry's slot.
// All checks come before the slot is written, so a refused row leaves it as it was.
Problem EditSet::Accept(std::uint32_t file, std::int64_t line, const Row& row) {
    const auto sections = table_.Sections();
    const std::string& name = files_[file];
    if (row.Section < 0 || static_cast<std::size_t>(row.Section) >= sections.size()) {
        return {Located(name, line,
                        "section " + std::to_string(row.Section) +
                            " is not in the base, which has sections 0 to " +
                            std::to_string(sections.size() - 1))};
    }
    const Section& section = sections[static_cast<std::size_t>(row.Section)];
    if (row.Index < 0 || row.Index >= section.EntryCount) {
        return {Located(name, line,
                        "section " + std::to_string(row.Section) + " has " +
                            std::to_string(section.EntryCount) + " entries in the base, entry " +
                            std::to_string(row.Index) +
                            " is not one of them (adding and removing entries is not supported)")};
    }
    // Entries are 8 bytes apart: with the first at 200, index 2 must be at 216. A row that states
    // another offset was not made from this layout.
    const std::int64_t offset = section.FirstEntry + 8 * row.Index;
    if (row.Offset && *row.Offset != offset) {
        return {Located(name, line,
                        "expected offset " + std::to_string(offset) + " for section " +
                            std::to_string(row.Section) + " entry " + std::to_string(row.Index) +
                            ", found " + std::to_string(*row.Offset))};
    }
    const Entry base = table_.EntryAt(offset);

    // Each part of the value may be given by more than one field; the ones
    // that differ from the base are the edit, and must agree.
    struct Candidate {
        const char* Field;
        std::optional<std::uint32_t> Part;
    };
    std::string disagreement;
    // Settles one part of the value from the fields that speak of it. Take a base of 05003039,
    // whose low bits are 12345. A CSV row with the value unchanged and the decimal edited to
    // 12.500 gives the candidates 12345 and 12500; the first equals the base and is skipped, so
    // the target is 12500 and the entry becomes 050030D4. This lets a user edit one column and
    // leave the other.
    const auto resolve = [&](std::uint32_t basePart, std::initializer_list<Candidate> candidates,
                             std::optional<std::uint32_t>& target) {
        const Candidate* changed = nullptr;
        for (const Candidate& c : candidates) {
            if (!c.Part) {
                continue;
            }
            // A field that repeats the base still marks the part as given. Another file that gives
            // the same part a different value is then refused further down.
            if (!target) {
                target = basePart;
            }
            if (*c.Part == basePart) {
                continue;
            }
            // Two fields may both differ from the base if they agree. `changed` points into the
            // candidate list, which lives until this call returns.
            if (changed != nullptr && *changed->Part != *c.Part) {
                disagreement = std::string(changed->Field) + " and " + c.Field +
                               " change the same bits to different values";
                return;
            }
            if (changed == nullptr) {
                changed = &c;
                target = *c.Part;
            }
        }
    };
    std::optional<std::uint32_t> high;
    std::optional<std::uint32_t> low;
    const auto highOf = [](std::optional<std::uint32_t> v) {
        return v ? std::optional<std::uint32_t>(*v >> 24) : std::nullopt;
    };
    const auto lowOf = [](std::optional<std::uint32_t> v) {
        return v ? std::optional<std::uint32_t>(*v & Max24) : std::nullopt;
    };
    // The value field feeds both parts, split at bit 24, so it can agree with high_byte in one
    // call and clash with decimal in the other.
    resolve(base.Value >> 24, {{"value", highOf(row.Value)}, {"high_byte", row.High}}, high);
    resolve(base.Value & Max24,
            {{"value", lowOf(row.Value)}, {"low_24", row.Low}, {"decimal", row.Decimal}}, low);
    // Checked once after both calls; if both parts disagree, the low bits' message has replaced
    // the high byte's.
    if (!disagreement.empty()) {
        return {Located(name, line, disagreement)};
    }

    // Starts from the base, so that the parts not given hold the base's bits. Given records which
    // parts the row speaks for.
    Slot incoming;
    incoming.Target = base;
    incoming.File = file;
    incoming.Line = line;
    if (high) {
        // With base 05003039 and a high byte of 06, the low bits are kept and the new byte is put
        // above them: 06003039.
        incoming.Given |= HighByte;
        incoming.Target.Value = (incoming.Target.Value & Max24) | *high << 24;
    }
    if (low) {
        incoming.Given |= Low24;
        incoming.Target.Value = (incoming.Target.Value & ~Max24) | *low;
    }
    // One flag stands for both codes, so they are set, compared and merged together.
    if (row.CodeA && row.CodeB) {
        incoming.Given |= Codes;
        incoming.Target.CodeA = static_cast<std::uint16_t>(*row.CodeA);
        incoming.Target.CodeB = static_cast<std::uint16_t>(*row.CodeB);
    }

    // Made with the first row that passes the checks, with one slot for each entry of the base. A
    // Given of 0 means that no row has set anything there yet.
    if (slots_.empty()) {
        slots_.resize(static_cast<std::size_t>(table_.EntryCount()));
    }
    Slot& slot =
        slots_[static_cast<std::size_t>(first_[static_cast<std::size_t>(row.Section)] + row.Index)];
    const std::string entry =
        "section " + std::to_string(row.Section) + " entry " + std::to_string(row.Index);
    if (slot.Given != 0) {
        // Within one file a second row for an entry is refused even if it says the same, and the
        // message points to the first.
        if (slot.File == file) {
            return {Located(name, line,
                            entry + " is given twice, first on line " + std::to_string(slot.Line))};
        }
        // Compares just the parts that both rows give. If an earlier file gave the codes and this
        // row gives the value, `both` is 0 and they combine; if both give the high byte, the bytes
        // must be equal.
        const std::uint8_t both = slot.Given & incoming.Given;
        const bool differ =
            ((both & HighByte) && (slot.Target.Value >> 24) != (incoming.Target.Value >> 24)) ||
            ((both & Low24) && (slot.Target.Value & Max24) != (incoming.Target.Value & Max24)) ||
            ((both & Codes) && (slot.Target.CodeA != incoming.Target.CodeA ||
                                slot.Target.CodeB != incoming.Target.CodeB));
        if (differ) {
            return {Located(name, line, entry + " is set differently in " + Place(slot))};
        }
        // Each takes what the other leaves out; the first place is kept.
        if (incoming.Given & HighByte) {
            // Takes the top 8 bits from the new row and keeps the slot's low 24; the next step
            // does the reverse.
            slot.Target.Value = (slot.Target.Value & Max24) | (incoming.Target.Value & ~Max24);
        }
        if (incoming.Given & Low24) {
            slot.Target.Value = (slot.Target.Value & ~Max24) | (incoming.Target.Value & Max24);
        }
        if (incoming.Given & Codes) {
            slot.Target.CodeA = incoming.Target.CodeA;
            slot.Target.CodeB = incoming.Target.CodeB;
        }
        slot.Given |= incoming.Given;
        return {};
    }
    slot = incoming;
    return {};
}

Problem EditSet::ReadText(const std::string& name, std::int32_t section, std::string_view text) {
    const std::uint32_t file = AddFile(name);
    Counts counts;
    std::int64_t line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view content =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // A final line end moves `at` to the end of the text and stops the loop, so it does not
        // count as one more empty line.
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++line;
        // Accepts files saved with Windows line ends; the '\r' would otherwise become part of the
        // name or the last code.
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }
        Row row;
        row.Section = section;
        row.Index = line - 1;
        // "HH", spaces, the decimal, one space, the name or "BBBB AAAA".
        const std::size_t space = content.find(' ');
        // Without any space substr takes the whole line, and the test below refuses it even if it
        // is valid hexadecimal.
        row.High = ParseHex(content.substr(0, space), 2);
        if (space == std::string_view::npos || !row.High) {
            return {Located(name, line,
                            "expected the high byte as two hexadecimal digits and a space, found " +
                                Quoted(content))};
        }
        // Any number of spaces may pad the decimal. If nothing follows them, `start` is the line's
        // end and ParseDecimal gets empty text, which ends in the message below.
        std::size_t start = content.find_first_not_of(' ', space);
        if (start == std::string_view::npos) {
            start = content.size();
        }
        const std::size_t numberEnd = std::min(content.find(' ', start), content.size());
        row.Decimal = ParseDecimal(content.substr(start, numberEnd - start));
        if (!row.Decimal) {
            return {Located(name, line,
                            std::string(DecimalExpected) + ", found " +
                                Quoted(content.substr(start, numberEnd - start)))};
        }
        // Exactly one space is dropped here. One more would stay at the front of `rest` and make
        // the first code empty.
        const std::string_view rest =
            numberEnd < content.size() ? content.substr(numberEnd + 1) : std::string_view();
        // The codes stand where the body list had no name; a name hides them.
        bool showsCodes = true;
        const auto sections = table_.Sections();
        // Guards the read from the base, as Accept has not seen this row yet. Beyond the section's
        // end the codes are expected, and Accept then refuses the row by its index.
        if (section >= 0 && static_cast<std::size_t>(section) < sections.size() &&
            row.Index < sections[static_cast<std::size_t>(section)].EntryCount) {
            const Entry base = table_.EntryAt(
                sections[static_cast<std::size_t>(section)].FirstEntry + 8 * row.Index);
            // Whether the line ends in a name is judged by the base's codes and the body list, not
            // by the text. With a name, `rest` is not read and the codes stay unset, so editing
            // the name has no effect on the entry.
            showsCodes = !LookupBodyName(names_, base.CodeA, base.CodeB).has_value();
        }
        if (showsCodes) {
            // CodeB first, as the line shows them.
            const std::size_t gap = rest.find(' ');
            row.CodeB = ParseHex(rest.substr(0, gap), 4);
            row.CodeA =
                gap == std::string_view::npos ? std::nullopt : ParseHex(rest.substr(gap + 1), 4);
            if (!row.CodeA || !row.CodeB) {
                return {Located(name, line,
                                "expected the codes as BBBB AAAA (four hexadecimal digits each), "
                                "found " +
                                    Quoted(rest) +
                                    "; a file made with a body list needs it given again")};
            }
        }
        if (const Problem problem = Accept(file, line, row); problem.Failed()) {
            return problem;
        }
        counts.Add(section, line);
    }
    // No line means that the loop did not run and Counts has nothing to check, so an empty file
    // must be refused here. For a section outside the base a made-up row is passed to Accept, to
    // get the same message as a file with lines would.
    if (line == 0) {
        const auto sections = table_.Sections();
        if (section < 0 || static_cast<std::size_t>(section) >= sections.size()) {
            Row row;
            row.Section = section;
            return Accept(file, 1, row);
        }
        return {Located(name, 1,
                        "the file is empty; section " + std::to_string(section) + " has " +
                            std::to_string(sections[static_cast<std::size_t>(section)].EntryCount) +
                            " entries in the base")};
    }
    // Finds a file that is too short; one that is too long has already failed in Accept at its
    // first extra line.
    return counts.Check(table_, name);
}

// Reads CSV records one at a time, first splitting a record into fields and then parsing all of
// them. Each record names its own section and index, so rows may come in any order and one file
// may cover several sections.
Problem EditSet::ReadCsv(const std::string& name, std::string_view text) {
    const std::uint32_t file = AddFile(name);
    Counts counts;
    std::int64_t line = 1; // where the next record starts
    std::size_t at = 0;
    std::vector<std::string> fields;
    while (at < text.size()) {
        // One record, RFC 4180: quoted fields may hold commas, quotes and line ends.
        const std::int64_t recordLine = line;
        fields.assign(1, std::string());
        bool ended = false;
        while (at < text.size() && !ended) {
            const char c = text[at];
            // A quote opens a quoted field only while the field is still empty; later on it is an
            // ordinary character, so 5" stays as written.
            if (c == '"' && fields.back().empty()) {
                ++at;
                for (;;) {
                    if (at >= text.size()) {
                        return {Located(name, recordLine, "a quoted field does not end")};
                    }
                    if (text[at] == '"') {
                        // Two quotes stand for one: "a ""b"", c" is the single field a "b", c, and
                        // its comma does not split it.
                        if (at + 1 < text.size() && text[at + 1] == '"') {
                            fields.back().push_back('"');
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    if (text[at] == '\n') {
                        ++line;
                    }
                    fields.back().push_back(text[at++]);
                }
                // At this point the field must be over, so text straight after the closing quote
                // is refused rather than joined on.
                if (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
                    return {Located(name, recordLine,
                                    "expected a comma or the line end after a quoted field")};
                }
            } else if (c == ',') {
                fields.emplace_back();
                // The new empty field is added at the comma, so a record that ends in a comma has
                // an empty last field and still counts nine.
                ++at;
            } else if (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
                at += c == '\r' ? 2 : 1;
                ++line;
                ended = true;
            } else {
                fields.back().push_back(c);
                ++at;
            }
        }
        // The header, wherever files were joined, and blank lines are no entries.
        if ((fields.size() == 1 && fields[0].empty()) || fields[0] == "section") {
            continue;
        }
        if (fields.size() != CsvColumns) {
            return {Located(name, recordLine,
                            "expected " + std::to_string(CsvColumns) + " fields (" +
                                std::string(CsvHeader) + "), found " +
                                std::to_string(fields.size()))};
        }
        Row row;
        // All columns are parsed before any is judged; the chain below then reports the leftmost
        // bad one. The ninth, the name, is counted but not read.
        const auto section = ParseIndex(fields[0]);
        const auto index = ParseIndex(fields[1]);
        row.Offset = ParseIndex(fields[2]);
        row.CodeA = ParseHex(fields[3], 4);
        row.CodeB = ParseHex(fields[4], 4);
        row.Value = ParseHex(fields[5], 8);
        row.High = ParseHex(fields[6], 2);
        row.Decimal = ParseDecimal(fields[7]);
        const char* expected = nullptr;
        std::size_t column = 0;
        // ParseIndex allows twelve digits, so the section is bounded here before it is narrowed to
        // 32 bits. The index stays at 64 bits and is left to Accept.
        if (!section || *section > INT32_MAX) {
            expected = "expected section as a section number", column = 0;
        } else if (!index) {
            expected = "expected index as an entry number", column = 1;
        } else if (!row.Offset) {
            expected = "expected offset as a decimal number", column = 2;
        } else if (!row.CodeA) {
            expected = "expected code_a as four hexadecimal digits", column = 3;
        } else if (!row.CodeB) {
            expected = "expected code_b as four hexadecimal digits", column = 4;
        } else if (!row.Value) {
            expected = "expected value as eight hexadecimal digits", column = 5;
        } else if (!row.High) {
            expected = "expected high_byte as two hexadecimal digits", column = 6;
        } else if (!row.Decimal) {
            expected = DecimalExpected, column = 7;
        }
        if (expected != nullptr) {
            return {Located(name, recordLine,
                            std::string(expected) + ", found " + Quoted(fields[column]))};
        }
        row.Section = static_cast<std::int32_t>(*section);
        row.Index = *index;
        if (const Problem problem = Accept(file, recordLine, row); problem.Failed()) {
            return problem;
        }
        counts.Add(row.Section, recordLine);
    }
    return counts.Check(table_, name);
}

namespace {

// Counts the line ends that the JSON reader has passed, so that each object
// can be named by the line it starts on.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The count lives outside the iterator because the parser takes its iterators by value. A copy
    // adds to the same count, which stays right as long as a single copy is advanced.
    CountingIterator(const char* at, std::int64_t* lines) : at_(at), lines_(lines) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        // A line end counts once it has been passed, so the count plus 1 is the line of the
        // current position.
        if (*at_ == '\n') {
            ++*lines_;
        }
        ++at_;
        return *this;
    }
    // Goes through the prefix form, so that a line end is counted here as well.
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    std::int64_t* lines_;
};

const char* const EntryExpected =
    "expected an entry object with an \"index\"; code_a and code_b (both or neither) up to "
    "65535, high_byte up to 255, value and low_24 within 32 and 24 bits, decimal as text such "
    "as \"12.345\"";

} // namespace

// The document read as it streams past, one entry at a time, so that a
// large one is never held whole: what lies outside "sections", the section
// objects' "index" and "entries" and the entries' fields are all it keeps.
class EditSet::JsonReader {
  public:
    // Keeps a reference to the set and a pointer to the line count that CountingIterator advances;
    // both must outlive the reader.
    JsonReader(EditSet& set, std::uint32_t file, const std::int64_t* lines)
        : set_(set), file_(file), lines_(lines) {}

    bool null() { return Scalar(std::nullopt, false); }
    bool boolean(bool) { return Scalar(std::nullopt, false); }
    // Negative numbers arrive here. They are passed on as no number, so a field that needs one
    // fails while an unknown key is still ignored.
    bool number_integer(std::int64_t v) {
        return v >= 0 ? Scalar(static_cast<std::uint64_t>(v), false) : Scalar(std::nullopt, false);
    }
    bool number_unsigned(std::uint64_t v) { return Scalar(v, false); }
    // A number with a fraction or exponent is no whole number, so 3.0 is refused as an index, and
    // a decimal must be given as text.
    bool number_float(double, const std::string&) { return Scalar(std::nullopt, false); }
    bool string(std::string& v) {
        // Kept for ParseDecimal, which Scalar calls when the key is "decimal".
        text_ = v;
        return Scalar(std::nullopt, true);
    }
    bool binary(nlohmann::json::binary_t&) { return Scalar(std::nullopt, false); }
    bool key(std::string& k) {
        // A key belongs to the innermost open object, and replaces the key before it. That object
        // has pushed its frame by now, so frames_ is not empty.
        frames_.back().Key = k;
        return true;
    }
    // Decides from the enclosing frame what the new object is. Every path that goes on pushes one
    // frame, since end_object pops one whatever its kind.
    bool start_object(std::size_t) {
        // The parser has just passed the '{', so this is the line the object starts on.
        const std::int64_t line = *lines_ + 1;
        if (frames_.empty()) {
            frames_.push_back({Kind::Root, {}});
            return true;
        }
        switch (Place()) {
        // Starts clean, so that an index or rows from the section before cannot carry over.
        case Kind::Sections:
            section_ = SectionState{};
            section_.Line = line;
            frames_.push_back({Kind::Section, {}});
            return true;
        case Kind::Entries:
            entry_ = Row{};
            entryLine_ = line;
            entryBad_ = false;
            haveIndex_ = false;
            frames_.push_back({Kind::Entry, {}});
            return true;
        case Kind::Entry:
            // An object where a known field wants a plain value spoils the entry; under an unknown
            // key it is skipped. The entry is refused at its end, with the line where it starts.
            entryBad_ = entryBad_ || IsEntryField(frames_.back().Key);
            break;
        case Kind::Section:
            if (frames_.back().Key == "index" || frames_.back().Key == "entries") {
                return Fail(section_.Line, SectionExpected);
            }
            break;
        default:
            break;
        }
        // Inside a Skip frame, objects and arrays push further Skip frames, so ignored content of
        // any depth is still matched end for end.
        frames_.push_back({Kind::Skip, {}});
        return true;
    }
    // Arrays have a meaning in two places, "sections" at the root and "entries" in a section.
    // Elsewhere they are an error where something definite is expected, and are skipped otherwise.
    bool start_array(std::size_t) {
        if (frames_.empty()) {
            return Fail(1, RootExpected);
        }
        const Kind place = Place();
        if (place == Kind::Root && frames_.back().Key == "sections") {
            sawSections_ = true;
            frames_.push_back({Kind::Sections, {}});
            return true;
        }
        if (place == Kind::Section && frames_.back().Key == "entries") {
            section_.HaveEntries = true;
            frames_.push_back({Kind::Entries, {}});
            return true;
        }
        if (place == Kind::Section && frames_.back().Key == "index") {
            return Fail(section_.Line, SectionExpected);
        }
        if (place == Kind::Entry) {
            entryBad_ = entryBad_ || IsEntryField(frames_.back().Key);
        }
        if (place == Kind::Sections || place == Kind::Entries) {
            return Fail(*lines_ + 1, place == Kind::Sections ? "expected a section object"
                                                             : "expected entry objects");
        }
        frames_.push_back({Kind::Skip, {}});
        return true;
    }
    bool end_array() {
        frames_.pop_back();
        return true;
    }
    bool end_object() {
        const Kind kind = frames_.back().Kind;
        frames_.pop_back();
        if (kind == Kind::Entry) {
            // Checked at the end because the fields may come in any order. The codes must be both
            // there or both absent, since Accept would ignore a single one.
            if (entryBad_ || !haveIndex_ || entry_.CodeA.has_value() != entry_.CodeB.has_value()) {
                return Fail(entryLine_, EntryExpected);
            }
            // Held back until the section closes, because its "index" may stand after its
            // "entries".
            section_.Rows.emplace_back(entry_, entryLine_);
        } else if (kind == Kind::Section) {
            if (!section_.Index || !section_.HaveEntries) {
                return Fail(section_.Line, SectionExpected);
            }
            for (auto& [row, line] : section_.Rows) {
                // Now that the section's number is known, the rows get it and go to Accept in the
                // order of the file. Returning false stops the parser at the first refusal.
                row.Section = static_cast<std::int32_t>(*section_.Index);
                if (Problem p = set_.Accept(file_, line, row); p.Failed()) {
                    problem_ = std::move(p);
                    return false;
                }
                counts_.Add(row.Section, line);
            }
            section_.Rows.clear();
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return Fail(*lines_ + 1, std::string("not a JSON document: ") + e.what());
    }

    Problem Finish() {
        // A problem met while parsing comes first: after an early stop the missing "sections" or
        // the short counts would be mere consequences.
        if (problem_.Failed()) {
            return std::move(problem_);
        }
        if (!sawSections_) {
            return {Located(set_.files_[file_], 1, RootExpected)};
        }
        return counts_.Check(set_.table_, set_.files_[file_]);
    }

  private:
    enum class Kind { Root, Sections, Section, Entries, Entry, Skip };
    struct Frame {
        enum Kind Kind;
        std::string Key;
    };
    struct SectionState {
        // Empty until an "index" has been read, which tells a missing one from section 0.
        std::optional<std::uint64_t> Index;
        bool HaveEntries = false;
        std::int64_t Line = 0;
        std::vector<std::pair<Row, std::int64_t>> Rows;
    };
    static constexpr const char* RootExpected = "expected an object with a \"sections\" array";
    static constexpr const char* SectionExpected =
        "expected a section object with an \"index\" and an \"entries\" array";

    Kind Place() const { return frames_.back().Kind; }

    // The fields read; anything else in an entry is passed over.
    static bool IsEntryField(const std::string& key) {
        for (const char* field :
             {"index", "offset", "code_a", "code_b", "value", "high_byte", "low_24", "decimal"}) {
            if (key == field) {
                return true;
            }
        }
        return false;
    }

    bool Fail(std::int64_t line, const std::string& what) {
        // Keeps the first problem, and returns false so that a callback can pass it straight on to
        // stop the parser.
        if (!problem_.Failed()) {
            problem_ = {Located(set_.files_[file_], line, what)};
        }
        return false;
    }

    // A value that is not an object or an array, where it stands.
    bool Scalar(std::optional<std::uint64_t> number, bool isText) {
        // The whole document is a single value such as 5 or null.
        if (frames_.empty()) {
            return Fail(1, RootExpected);
        }
        const Kind place = Place();
        const std::string& key = frames_.back().Key;
        if (place == Kind::Sections) {
            return Fail(*lines_ + 1, "expected a section object");
        }
        if (place == Kind::Entries) {
            return Fail(*lines_ + 1, "expected entry objects");
        }
        if (place == Kind::Section) {
            if (key == "index") {
                // Bounded here because end_object narrows it to 32 bits.
                if (!number || *number > INT32_MAX) {
                    return Fail(section_.Line, SectionExpected);
                }
                section_.Index = number;
            } else if (key == "entries") {
                return Fail(section_.Line, SectionExpected);
            }
            return true;
        }
        // Plain values at the root or inside skipped content have no meaning here.
        if (place != Kind::Entry) {
            return true;
        }
        // Stores a whole number up to `limit`; for high_byte 255 passes and 256 marks the entry as
        // bad. Parsing goes on, so the message comes once, at the entry's end.
        const auto whole = [&](std::uint64_t limit, std::optional<std::uint32_t>& field) {
            if (!number || *number > limit) {
                entryBad_ = true;
            } else {
                field = static_cast<std::uint32_t>(*number);
            }
        };
        // whole() fills 32-bit fields while the Row holds these two in 64 bits, so they go through
        // locals.
        std::optional<std::uint32_t> index;
        std::optional<std::uint32_t> offset;
        if (key == "index") {
            whole(INT32_MAX, index);
            haveIndex_ = index.has_value();
            entry_.Index = index.value_or(0);
        } else if (key == "offset") {
            whole(INT32_MAX, offset);
            if (offset) {
                entry_.Offset = *offset;
            }
        } else if (key == "code_a") {
            whole(0xFFFF, entry_.CodeA);
        } else if (key == "code_b") {
            whole(0xFFFF, entry_.CodeB);
        } else if (key == "value") {
            whole(0xFFFFFFFF, entry_.Value);
        } else if (key == "high_byte") {
            whole(0xFF, entry_.High);
        } else if (key == "low_24") {
            whole(Max24, entry_.Low);
        } else if (key == "decimal") {
            // A JSON number is refused even if it looks right. text_ is used only when this value
            // is a string, as it may still hold an earlier one.
            entry_.Decimal = isText ? ParseDecimal(text_) : std::nullopt;
            entryBad_ = entryBad_ || !entry_.Decimal;
        }
        return true;
    }

    EditSet& set_;
    std::uint32_t file_;
    const std::int64_t* lines_;
    std::vector<Frame> frames_;
    SectionState section_;
    Row entry_;
    std::int64_t entryLine_ = 0;
    bool entryBad_ = false;
    bool haveIndex_ = false;
    bool sawSections_ = false;
    std::string text_;
    Counts counts_;
    Problem problem_;
};

Problem EditSet::ReadJson(const std::string& name, std::string_view text) {
    const std::uint32_t file = AddFile(name);
    // Declared before the reader and the iterators, which all point to it.
    std::int64_t lines = 0;
    JsonReader reader(*this, file, &lines);
    const CountingIterator first(text.data(), &lines);
    // Both ends share the count, but `last` is there for comparison and is not advanced.
    const CountingIterator last(text.data() + text.size(), &lines);
    const bool read = nlohmann::json::sax_parse(first, last, &reader);
    Problem problem = reader.Finish();
    // A safeguard for a parser that stops without having left a problem behind.
    if (!read && !problem.Failed()) {
        problem = {Located(name, lines + 1, "not a JSON document")};
    }
    return problem;
}

namespace {

enum class EditForm { Text, Csv, JsonDocument, None };

// The form a file's name says, and for NN.txt the section.
EditForm FormOf(const std::string& fileName, std::int32_t& section) {
    const auto endsWith = [&](std::string_view tail) {
        return fileName.size() >= tail.size() &&
               fileName.compare(fileName.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(".json")) {
        return EditForm::JsonDocument;
    }
    if (endsWith(".csv")) {
        return EditForm::Csv;
    }
    if (endsWith(SectionTextExtension)) {
        const std::string stem = fileName.substr(0, fileName.size() - SectionTextExtension.size());
        const auto k = ParseIndex(stem);
        // The number is turned back into a name and must match, so a section has one accepted
        // spelling. `section` is written in this branch alone.
        if (k && *k <= INT32_MAX &&
            SectionFileName(static_cast<std::int32_t>(*k), SectionTextExtension) == fileName) {
            section = static_cast<std::int32_t>(*k);
            return EditForm::Text;
        }
    }
    return EditForm::None;
}

// The section files that a folder is read for, by name.
bool TakenFromFolder(const std::string& fileName) {
    // A .json or .csv of any name can be given by its path, but in a folder only the fixed names
    // count, so other files lying there are not taken for edits.
    std::int32_t section = 0;
    const EditForm form = FormOf(fileName, section);
    if (form == EditForm::JsonDocument) {
        return fileName == "sections.json";
    }
    if (form == EditForm::Csv) {
        // Drops the four characters of ".csv", then asks for the section's exact file name as
        // FormOf does for text.
        const auto k = ParseIndex(fileName.substr(0, fileName.size() - 4));
        return k && *k <= INT32_MAX &&
               SectionFileName(static_cast<std::int32_t>(*k), ".csv") == fileName;
    }
    return form == EditForm::Text;
}

} // namespace

// Reads one path: a folder file by file through this same method, or a single file by the form its
// name gives.
Problem EditSet::ReadPath(const std::string& path) {
    std::error_code error;
    // A path that does not exist is no folder either, so it goes on and fails below, by its name
    // or in loading.
    if (std::filesystem::is_directory(std::filesystem::u8path(path), error)) {
        std::vector<std::string> names;
        std::filesystem::directory_iterator it(std::filesystem::u8path(path), error);
        // increment() with an error code does not throw; a failure ends the loop and is tested
        // after it. That test comes before the one for no names, as the list may then be
        // incomplete.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const std::u8string wide = it->path().filename().u8string();
            const std::string fileName(wide.begin(), wide.end());
            if (TakenFromFolder(fileName)) {
                names.push_back(fileName);
            }
        }
        if (error) {
            return {path + " - Folder Read Error"};
        }
        if (names.empty()) {
            return {path + " - no section files (NN.txt, NN.csv, sections.json) in the folder"};
        }
        // In order of sections, so that messages come the same way each time.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            // By length first, so 99.txt comes before 100.txt; names of equal length go in text
            // order.
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const std::string& fileName : names) {
            if (const Problem problem = ReadPath(vcl::JoinPath(path, fileName)); problem.Failed()) {
                return problem;
            }
        }
        return {};
    }
    std::int32_t section = 0;
    const EditForm form = FormOf(std::string(vcl::FileNameOf(path)), section);
    if (form == EditForm::None) {
        return {path + " - not an edit file: expected NN.txt, a .csv or a .json file"};
    }
    // `text` below points into this buffer, so it must stay until the reader returns. Slots keep
    // numbers and not text, so nothing needs it afterwards.
    HeldFile held;
    const LoadOutcome load = LoadHeldFile(path, held);
    if (load.Status != LoadStatus::Loaded) {
        return {load.Message};
    }
    const auto bytes = held.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (form) {
    case EditForm::Text:
        return ReadText(path, section, text);
    case EditForm::Csv:
        return ReadCsv(path, text);
    case EditForm::JsonDocument:
    // Refused above already; listed so that the switch names all the forms.
    case EditForm::None:
        break;
    }
    return ReadJson(path, text);
}
