// --format csv, json and jsonl: the entries of the sections, with the same
// fields as the section files, for spreadsheets and scripts.
#pragma once

#include "BodyList.h"
#include "Extraction.h"
#include "HeldFile.h"
#include "Options.h"

#include <cstdint>
#include <span>
#include <string>

struct ExportTarget {
    Format OutputFormat = Format::Csv;      // csv, json or jsonl
    std::string OutputDir;                  // ends in a separator, or is empty
    bool ToStandardOutput = false;          // one stream on stdout instead of files
    std::span<const SectionRange> Sections; // empty: all of them
};

// CSV: "00.csv", "01.csv", ... in the output folder, one per section, each
// with a header row; on standard output one header and every section.
// JSON: one document, "sections.json". JSON Lines: one entry per line,
// "sections.jsonl". A damaged database is rejected before any file exists,
// with the extraction's message; create and write failures give its
// messages too. The sections asked for are taken to be in the database.
RunOutcome Export(const ExportTarget& target, const HeldFile& SourceData, const HeldFile& BodyText);

// The same over a table checked already and a body list indexed already.
RunOutcome Export(const ExportTarget& target, const SectionTable& table, const BodyIndex& index);

// Every section into files in `outputDir`, as --format csv and --format json
// write them.
RunOutcome ExportCsv(const std::string& outputDir, const HeldFile& SourceData,
                     const HeldFile& BodyText);
RunOutcome ExportJson(const std::string& outputDir, const HeldFile& SourceData,
                      const HeldFile& BodyText);
