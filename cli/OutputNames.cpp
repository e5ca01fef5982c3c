#include "OutputNames.h"

#include "LineFormat.h"
#include "Paths.h"

std::string OutputFileName(Format format, std::int32_t k) {
    switch (format) {
    case Format::Text:
        return SectionFileName(k, SectionTextExtension);
    case Format::Csv:
        return SectionFileName(k, ".csv");
    case Format::Jsonl:
        return "sections.jsonl";
    case Format::Json:
        break;
    }
    return "sections.json";
}

std::string OutputFileFor(Format format, const std::string& outputDir, std::int32_t k) {
    return vcl::JoinPath(outputDir, OutputFileName(format, k));
}
