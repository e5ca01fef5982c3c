// The rows of the exports against independent spellings, nlohmann's dump for
// JSON and printf for CSV: one row at a time for awkward names, and whole
// exports of long and many short sections, which helper threads make.
#include "BodyList.h"
#include "Export.h"
#include "Fields.h"
#include "Fixtures.h"
#include "OutputNames.h"
#include "SectionFormat.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An entry's object as nlohmann dumps it, "section" first when given.
std::string DumpedEntry(std::optional<std::int32_t> section, std::int64_t index,
                        std::int64_t offset, const Entry& entry,
                        std::optional<std::string_view> name) {
    // The ordered variant keeps the keys as they are inserted, where nlohmann::json would sort
    // them. The assignments below therefore fix the order that the writer has to match.
    nlohmann::ordered_json row;
    if (section) {
        row["section"] = *section;
    }
    row["index"] = index;
    row["offset"] = offset;
    row["code_a"] = entry.CodeA;
    row["code_b"] = entry.CodeB;
    row["value"] = entry.Value;
    row["high_byte"] = entry.Value >> 24;
    row["low_24"] = entry.Value & 0xFFFFFF;
    // The low 24 bits in thousandths, with the fraction padded to three digits: 12005 gives "12",
    // ".", "00" and "5", so 12.005. A remainder below 1000 has one to three digits, so the
    // subtraction cannot wrap.
    row["decimal"] = std::to_string((entry.Value & 0xFFFFFF) / 1000) + "." +
                     std::string(3 - std::to_string((entry.Value & 0xFFFFFF) % 1000).size(), '0') +
                     std::to_string((entry.Value & 0xFFFFFF) % 1000);
    // No name at all becomes null, while an empty name stays an empty string.
    if (!name) {
        row["name"] = nullptr;
    } else if (IsUtf8(*name)) {
        row["name"] = std::string(*name);
    } else {
        // A JSON string cannot carry broken UTF-8, so the repaired text is joined by the raw bytes
        // in hex, and nothing of the name is lost.
        row["name"] = ReplaceInvalidUtf8(*name);
        row["name_hex"] = HexBytes(*name);
    }
    return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PrintedCsvRow(std::int32_t section, std::int64_t index, std::int64_t offset,
                          const Entry& entry, std::string_view name) {
    // The longest possible row needs 94 characters before the name, so it fits with its
    // terminator.
    char fixed[160];
    const std::uint32_t low = entry.Value & 0xFFFFFF;
    // The casts make each argument the exact type its format asks for; std::int64_t may be long,
    // which %lld does not accept.
    std::snprintf(fixed, sizeof fixed, "%d,%lld,%lld,0x%04X,0x%04X,0x%08X,0x%02X,%u.%03u,",
                  static_cast<int>(section), static_cast<long long>(index),
                  static_cast<long long>(offset), static_cast<unsigned>(entry.CodeA),
                  static_cast<unsigned>(entry.CodeB), static_cast<unsigned>(entry.Value),
                  static_cast<unsigned>(entry.Value >> 24), low / 1000, low % 1000);
    std::string field(name);
    if (field.find_first_of(",\"\r\n") != std::string::npos) {
        // Inner quotes are doubled before the outer pair goes on, or the outer ones would be
        // doubled as well: a"b becomes "a""b".
        field = Replace(field, "\"", "\"\"");
        field.insert(field.begin(), '"');
        field.push_back('"');
    }
    return fixed + field + "\r\n";
}

// Names that every path of the writers meets: each byte alone, each byte
// that needs quoting or escaping at each place of names of 1 to 17 bytes
// (the checks go eight bytes at a time), and UTF-8 whole and broken.
std::vector<std::string> AwkwardNames() {
    std::vector<std::string> names = {"",
                                      "plain name",
                                      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x97",
                                      "Caf\xE9",
                                      "\xC0\xAF overlong",
                                      "\xED\xA0\x80 surrogate",
                                      "cut \xE2\x82",
                                      "\xF4\x90\x80\x80 too high",
                                      std::string(300, '"') + std::string(300, '\\'),
                                      std::string(100, '\x01') + "\xFF"};
    // Starts at 1, so the zero byte is left out of the names.
    for (int b = 1; b < 256; ++b) {
        names.emplace_back(1, static_cast<char>(b));
    }
    for (const char special :
         {',', '"', '\r', '\n', '\\', '\x01', '\x1F', '\x7F', '\x80', '\xC3'}) {
        // Up to 17 bytes covers a name shorter than one block of eight, one and two full blocks,
        // and a single byte left over after two.
        for (std::size_t length = 1; length <= 17; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string name(length, 'n');
                name[at] = special;
                names.push_back(name);
            }
        }
    }
    return names;
}

TEST(Rows, EntriesAreSpeltAsNlohmannDumpsThemAndRecordsAsPrintfPrintsThem) {
    // The extremes of each field, and fractions at their edge: 0x00F423FF is 15999999 and prints
    // as 15999.999, and 999 prints as 0.999.
    const Entry entries[] = {{0, 0, 0},
                             {0xFFFF, 0xFFFF, 0xFFFFFFFF},
                             {0x0012, 0x0340, 0x05FFFFFF},
                             {0xABCD, 0x0001, 0x00F423FF},
                             {1, 2, 999}};
    // Pairs of index and offset. The last index needs more than 32 bits, and the last offset is
    // the largest 32-bit number.
    const std::int64_t places[][2] = {{0, 0}, {9, 99}, {123456789012, 4294967295}};
    std::size_t n = 0;
    for (const std::string& name : AwkwardNames()) {
        // Five entries and three places have no common factor, so the names run through all
        // fifteen pairings.
        const Entry& entry = entries[n % std::size(entries)];
        const std::int64_t index = places[n % std::size(places)][0];
        const std::int64_t offset = places[n % std::size(places)][1];
        const auto section = static_cast<std::int32_t>(n % 3 == 0 ? 2147483647 : n);
        ++n;
        // Exactly as long as the bound promises for this name. PutJsonEntry gets a bare pointer
        // and returns the end of what it wrote, so the bound has to hold for every variant below;
        // bytes left from a longer row lie past that end and are not compared.
        std::string row(MaxJsonEntry(name.size()), '\0');
        for (const std::optional<std::int32_t> in :
             {std::optional<std::int32_t>(), std::optional(section)}) {
            for (const bool named : {true, false}) {
                const std::optional<std::string_view> given =
                    named ? std::optional<std::string_view>(name) : std::nullopt;
                char* const end = PutJsonEntry(row.data(), in, index, offset, entry, given);
                EXPECT_EQ(std::string(row.data(), end),
                          DumpedEntry(in, index, offset, entry, given))
                    << "name " << HexBytes(name);
            }
        }
        // Text already present must survive the append. Its five characters are taken off again
        // before the size is held against MaxCsvRow.
        std::string csv = "head,";
        AppendCsvRow(csv, section, index, offset, entry, name);
        EXPECT_EQ(csv, "head," + PrintedCsvRow(section, index, offset, entry, name))
            << "name " << HexBytes(name);
        ASSERT_LE(csv.size() - 5, MaxCsvRow(name.size()));
    }
}

// Long sections are made a piece at a time by helper threads, and short ones
// several to a piece: every export must still hold every entry once, in
// order, between the frames, whatever the pieces are.
TEST(Rows, ExportsOfLongAndManyShortSectionsComeOutWholeAndInOrder) {
    const std::vector<std::string> awkward = AwkwardNames();
    std::string text;
    std::map<std::uint32_t, std::string> names;
    for (std::uint32_t a = 0; a < 3000; a += 2) { // odd codes stay unnamed
        // The second code follows from the first, so a random entry below matches a key whenever
        // its first code is even and was given a name. For a = 2 the key is 0x00025A58.
        const std::uint32_t key = a << 16 | (a ^ 0x5A5A);
        const std::string& name = awkward[a / 2 % awkward.size()];
        // A line ends at CR or LF and a key has a name only after a blank.
        if (name.find_first_of("\r\n") != std::string::npos ||
            name.find('\0') != std::string::npos) {
            continue;
        }
        char line[16];
        std::snprintf(line, sizeof line, "%04X %04X ", key >> 16, key & 0xFFFF);
        text += line + name + "\r\n";
        names.emplace(key, name);
    }
    // Sections 1 and 3 are the long ones. The sizes that follow run from 0 to 40 over and over,
    // which makes 305 sections in all.
    std::vector<std::size_t> sizes = {1, 50000, 0, 70001, 3};
    for (std::size_t k = 0; k < 300; ++k) {
        sizes.push_back(k % 41);
    }
    // A fixed seed gives the same data on every run. The shift drops the low bits, which repeat
    // soonest in a generator of this kind.
    std::uint32_t random = 12345;
    const auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return random >> 8;
    };
    std::vector<Bytes> sectionBytes;
    for (const std::size_t size : sizes) {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < size; ++i) {
            const auto a = static_cast<std::uint16_t>(next() % 3000);
            // The two calls around the bar may run in either order. That does no harm, because the
            // expected rows are built from entries read back from the table.
            entries.push_back({a, static_cast<std::uint16_t>(a ^ 0x5A5A), next() << 8 | next()});
        }
        sectionBytes.push_back(SectionBytes(2, entries));
    }
    const HeldFile db = Hold(Database(sectionBytes));
    const HeldFile body = Hold(text);
    const CheckedTable checked = CheckSectionTable(db.Bytes());
    ASSERT_NE(checked.Table(), nullptr);
    const SectionTable& table = *checked.Table();
    const BodyIndex index = BuildBodyIndex(body);
    // The view points into the map's own strings, so names must stay unchanged while it is in use.
    const auto nameOf = [&](const Entry& e) -> std::optional<std::string_view> {
        const auto found = names.find(std::uint32_t{e.CodeA} << 16 | e.CodeB);
        return found == names.end() ? std::nullopt : std::optional<std::string_view>(found->second);
    };
    // Every section but 2 and 7, so that the chosen ones are not all.
    const std::vector<SectionRange> chosen = {{0, 1}, {3, 6}, {8, 1000}};
    std::vector<std::string> csv;
    std::string json =
        "{\"version\":1,\"size\":" + std::to_string(table.Size()) + ",\"sections\":[";
    std::string jsonl;
    std::int64_t count = 0;
    for (const Section& section : table.Sections()) {
        // The last chosen range reaches to 1000, well past the last section, so a range may end
        // beyond the table.
        if (!SectionChosen(chosen, section.Index)) {
            continue;
        }
        // A section holds at least one entry, borrowing the bytes after it.
        std::vector<Entry> entries;
        for (std::int64_t i = 0; i < section.EntryCount; ++i) {
            entries.push_back(table.EntryAt(section.FirstEntry + 8 * i));
        }
        std::string rows = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
        // Only the first chosen section directly follows the opening bracket; after that the text
        // ends in a brace, and a comma is needed.
        json += std::string(count == 0 && json.back() == '[' ? "\n" : ",\n") +
                "{\"index\":" + std::to_string(section.Index) +
                ",\"start\":" + std::to_string(section.Start) +
                ",\"length\":" + std::to_string(section.Length) +
                ",\"entry_area_offset\":2,\"entry_count\":" + std::to_string(entries.size()) +
                ",\"entries\":[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto number = static_cast<std::int64_t>(i);
            const std::int64_t offset = section.FirstEntry + 8 * number;
            // An unnamed entry has an empty last field in CSV, where JSON has null.
            rows += PrintedCsvRow(section.Index, number, offset, entries[i],
                                  nameOf(entries[i]).value_or(""));
            json += (i == 0 ? "\n" : ",\n") +
                    DumpedEntry(std::nullopt, number, offset, entries[i], nameOf(entries[i]));
            jsonl +=
                DumpedEntry(section.Index, number, offset, entries[i], nameOf(entries[i])) + "\n";
        }
        json += "\n]}";
        csv.push_back(std::move(rows));
        count += static_cast<std::int64_t>(entries.size());
    }
    json += "\n]}\n";

    TempDir out;
    const std::string dir = out.Dir();
    for (const Format format : {Format::Csv, Format::Json, Format::Jsonl}) {
        const RunOutcome run = Export({format, dir, false, chosen}, table, index);
        ASSERT_EQ(run.Status, RunStatus::Completed) << run.Message;
        // Headers and JSON frames are not counted, so all three formats report the same number.
        EXPECT_EQ(run.LinesWritten, count);
    }
    // Not EXPECT_EQ: a difference in megabytes of text would drown the log.
    EXPECT_TRUE(ReadFile(out.File("sections.json")) == json) << "sections.json differs";
    EXPECT_TRUE(ReadFile(out.File("sections.jsonl")) == jsonl) << "sections.jsonl differs";
    std::size_t k = 0;
    for (const Section& section : table.Sections()) {
        if (SectionChosen(chosen, section.Index)) {
            const std::string file = OutputFileName(Format::Csv, section.Index);
            // The index k moves on for chosen sections only, in step with how csv was filled.
            EXPECT_TRUE(ReadFile(out.File(file)) == csv[k++]) << file << " differs";
        }
    }
    // One CSV file for each chosen section plus the two JSON files; a file for section 2 or 7, or
    // a leftover, would raise the count.
    EXPECT_EQ(ListDir(out.Path()).size(), csv.size() + 2);
}

} // namespace
