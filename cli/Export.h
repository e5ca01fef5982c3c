// --format csv and --format json: the entries of every section, with the
// same fields as the section files, for spreadsheets and scripts.
#pragma once

#include "Extraction.h"
#include "HeldFile.h"

#include <string>

// "00.csv", "01.csv", ... in `outputDir`, one per section, each with a header
// row. A damaged database is rejected before any file exists, with the
// extraction's message; create and write failures give its messages too.
RunOutcome ExportCsv(const std::string& outputDir, const HeldFile& SourceData,
                     const HeldFile& BodyText);

// One document, "sections.json" in `outputDir`, for the whole database.
RunOutcome ExportJson(const std::string& outputDir, const HeldFile& SourceData,
                      const HeldFile& BodyText);
