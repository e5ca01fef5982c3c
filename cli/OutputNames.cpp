/*
 * Picks a file name by format, using the section number only for text and CSV, then joins it to
 * the folder.
 */
#include "OutputNames.h"

#include "LineFormat.h"
#include "Paths.h"
#include "SectionFormat.h"

std::string OutputFileName(Format format, std::int32_t k) {
    switch (format) {
    case Format::Text:
        return SectionFileName(k, SectionTextExtension);
    case Format::Csv:
        return SectionFileName(k, CsvExtension);
    case Format::Jsonl:
        return std::string(JsonLinesFileName);
    case Format::Json:
        break;
    }
    // Json lands here, and so would a Format value with no case of its own.
    return std::string(JsonFileName);
}

std::string OutputFileFor(Format format, const std::string& outputDir, std::int32_t k) {
    return vcl::JoinPath(outputDir, OutputFileName(format, k));
}
