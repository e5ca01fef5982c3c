/*
 * Prints the chosen rows of a section table as aligned columns or as one JSON document. The
 * PrintInfo that takes a loaded file checks the table first, so damage is returned as a message
 * before anything is printed; the other one picks the form by InfoJson. In both forms the section
 * and entry totals cover the chosen sections only, while the size is the whole table's.
 */
#include "Info.h"

#include "Extraction.h"
#include "Fields.h"
#include "Json.h"
#include "OutputNames.h"
#include "SourceFile.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace {

// Written by length, so a percent sign in a file name is plain text. The result is dropped here; a
// failed write remains visible in the stream's error flag.
void Print(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// The file column: what the same extraction would write, or "-" for the
// stream on standard output.
std::string FileFor(const Options& options, std::int32_t k) {
    return options.ToStandardOutput ? std::string(StandardStream)
                                    : OutputFileFor(options.OutputFormat, options.OutputDir, k);
}

void PrintText(std::FILE* out, const SectionTable& table, const Options& options) {
    // The cells are made once; the widths come from all of them, so the
    // columns stay aligned.
    constexpr std::size_t Columns = 6;
    using Row = std::array<std::string, Columns>;
    const Row heads{"section", "start", "length", "E", "entries", "file"};
    std::vector<Row> rows;
    rows.reserve(table.Sections().size());
    std::array<std::size_t, Columns> widths{};
    for (std::size_t c = 0; c < Columns; ++c) {
        // Starting from the heads keeps a column at least as wide as its title: "entries" takes 7
        // places even when every count has one digit.
        widths[c] = heads[c].size();
    }
    std::int64_t entries = 0;
    for (const Section& s : table.Sections()) {
        if (!SectionChosen(options.Sections, s.Index)) {
            continue;
        }
        entries += s.EntryCount;
        Row row{std::to_string(s.Index),      std::to_string(s.Start),
                std::to_string(s.Length),     std::to_string(s.EntryAreaOffset),
                std::to_string(s.EntryCount), FileFor(options, s.Index)};
        for (std::size_t c = 0; c < Columns; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
        rows.push_back(std::move(row));
    }

    const auto printRow = [&](const Row& row) {
        std::string line;
        for (std::size_t c = 0; c < Columns; ++c) {
            const std::string_view cell = row[c];
            if (c + 1 == Columns) {
                line.append(cell); // the file name, left-aligned and unpadded
            } else {
                // Right-aligns the cell: "42" under "entries" gets 7 - 2 = 5 spaces in front. The
                // subtraction cannot wrap below zero, because every row printed was measured for
                // widths first.
                line.append(widths[c] - cell.size(), ' ');
                line.append(cell);
                line.append("  ");
            }
        }
        line.push_back('\n');
        Print(out, line);
    };
    printRow(heads);
    for (const Row& row : rows) {
        printRow(row);
    }
    const auto sections = static_cast<std::int64_t>(rows.size());
    // Only a count of exactly 1 takes the singular, so an empty choice reads "0 sections, 0
    // entries".
    Print(out, std::to_string(sections) + (sections == 1 ? " section, " : " sections, ") +
                   std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ") +
                   std::to_string(table.Size()) + " bytes\n");
}

// The table is walked twice because the totals stand in front of the sections in the document and
// must be known before the first one is printed.
void PrintJson(std::FILE* out, const SectionTable& table, const Options& options) {
    std::size_t sections = 0;
    std::int64_t entries = 0;
    for (const Section& section : table.Sections()) {
        if (SectionChosen(options.Sections, section.Index)) {
            sections += 1;
            entries += section.EntryCount;
        }
    }
    nlohmann::ordered_json head;
    head["size"] = table.Size();
    head["section_count"] = sections;
    head["entry_count"] = entries;
    // Must stay the last member: OpenFrame cuts the final "]}" from the dump, so the text ends in
    // "sections":[ and the rows can follow.
    head["sections"] = nlohmann::ordered_json::array();
    // The sections are written one per line.
    Print(out, OpenFrame(head) + "\n");
    bool first = true;
    for (const Section& section : table.Sections()) {
        if (!SectionChosen(options.Sections, section.Index)) {
            continue;
        }
        nlohmann::ordered_json row = SectionJson(section);
        // A path may hold bytes that are not UTF-8, which JSON strings cannot carry. The text form
        // prints the same path unchanged.
        row["file"] = ReplaceInvalidUtf8(FileFor(options, section.Index));
        Print(out, (first ? "" : ",\n") + Dump(row));
        first = false;
    }
    // Closes the array and the object left open above. With no section chosen the array is simply
    // empty and the document still parses.
    Print(out, "\n]}\n");
}

} // namespace

InfoOutcome PrintInfo(std::FILE* out, const HeldFile& SourceData, const Options& options) {
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return {false, DamageMessage(*damage)};
    }
    PrintInfo(out, *checked.Table(), options);
    return {true, {}};
}

void PrintInfo(std::FILE* out, const SectionTable& table, const Options& options) {
    if (options.InfoJson) {
        PrintJson(out, table, options);
    } else {
        PrintText(out, table, options);
    }
}
