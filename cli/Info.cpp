#include "Info.h"

#include "Extraction.h"
#include "Fields.h"
#include "Json.h"
#include "SourceFile.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace {

void Print(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

void PrintText(std::FILE* out, const ByteReader& reader, const Options& options) {
    // Widths come from a first walk, so the columns stay aligned without
    // holding the whole table.
    constexpr std::size_t Columns = 6;
    const std::array<std::string_view, Columns> heads{"section", "start",   "length",
                                                      "E",       "entries", "file"};
    const auto cells = [&](const Section& s) {
        return std::array<std::string, Columns>{
            std::to_string(s.Index),
            std::to_string(s.Start),
            std::to_string(s.Length),
            std::to_string(s.EntryAreaOffset),
            std::to_string(s.EntryCount),
            OutputFileFor(options.format, options.outputDir, s.Index)};
    };
    std::array<std::size_t, Columns> widths{};
    for (std::size_t c = 0; c < Columns; ++c) {
        widths[c] = heads[c].size();
    }
    Section section;
    Damage unused;
    std::int64_t sections = 0;
    std::int64_t entries = 0;
    for (std::int32_t k = 0; ReadSection(reader, k, section, unused) == SectionRead::Found; ++k) {
        const auto row = cells(section);
        for (std::size_t c = 0; c < Columns; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
        sections += 1;
        entries += section.EntryCount;
    }

    const auto printRow = [&](const auto& row) {
        std::string line;
        for (std::size_t c = 0; c < Columns; ++c) {
            const std::string_view cell = row[c];
            if (c + 1 == Columns) {
                line.append(cell); // the file name, left-aligned and unpadded
            } else {
                line.append(widths[c] - cell.size(), ' ');
                line.append(cell);
                line.append("  ");
            }
        }
        line.push_back('\n');
        Print(out, line);
    };
    printRow(heads);
    for (std::int32_t k = 0; ReadSection(reader, k, section, unused) == SectionRead::Found; ++k) {
        printRow(cells(section));
    }
    Print(out, std::to_string(sections) + (sections == 1 ? " section, " : " sections, ") +
                   std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ") +
                   std::to_string(reader.Size()) + " bytes\n");
}

void PrintJson(std::FILE* out, const ByteReader& reader, const Options& options) {
    Section section;
    Damage unused;
    std::int64_t sections = 0;
    std::int64_t entries = 0;
    for (std::int32_t k = 0; ReadSection(reader, k, section, unused) == SectionRead::Found; ++k) {
        sections += 1;
        entries += section.EntryCount;
    }
    nlohmann::ordered_json head;
    head["size"] = reader.Size();
    head["section_count"] = sections;
    head["entry_count"] = entries;
    head["sections"] = nlohmann::ordered_json::array();
    // The sections are written one per line as they are read.
    Print(out, OpenFrame(head) + "\n");
    for (std::int32_t k = 0; ReadSection(reader, k, section, unused) == SectionRead::Found; ++k) {
        nlohmann::ordered_json row = SectionJson(section);
        row["file"] = ReplaceInvalidUtf8(OutputFileFor(options.format, options.outputDir, k));
        Print(out, (k == 0 ? "" : ",\n") + Dump(row));
    }
    Print(out, "\n]}\n");
}

} // namespace

std::string OutputFileFor(Format format, const std::string& outputDir, std::int32_t k) {
    switch (format) {
    case Format::Text:
        return outputDir + SectionFileName(k);
    case Format::Csv: {
        std::string name = SectionFileName(k);
        name.replace(name.size() - 4, 4, ".csv");
        return outputDir + name;
    }
    case Format::Json:
        break;
    }
    return outputDir + "sections.json";
}

InfoOutcome PrintInfo(std::FILE* out, const HeldFile& SourceData, const Options& options) {
    const ByteReader reader(SourceData.Bytes());
    if (const auto damage = FindDamage(reader)) {
        return {false, *damage};
    }
    if (options.infoJson) {
        PrintJson(out, reader, options);
    } else {
        PrintText(out, reader, options);
    }
    return {true, {}};
}
