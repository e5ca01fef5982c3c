// The plain second reading of what --info and the CSV and JSON exports
// show, made from the reference's sections; for the whole-road fuzz target.
#pragma once

#include "Reference.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// "NN.csv" -> contents of each CSV file.
std::map<std::string, std::string> ReferenceCsv(const ReferenceReading& reading,
                                                const ReferenceNames* names);

// The document of sections.json.
nlohmann::ordered_json ReferenceSectionsJson(const ReferenceReading& reading, std::int64_t size,
                                             const ReferenceNames* names);

// The file section `k` goes to: `kind` is "txt", "csv" or "json".
std::string ReferenceOutputFile(std::string_view kind, const std::string& outputDir,
                                std::int64_t k);

// --info's aligned table and its JSON document.
std::string ReferenceInfoText(const ReferenceReading& reading, std::int64_t size,
                              std::string_view kind, const std::string& outputDir);
nlohmann::ordered_json ReferenceInfoJson(const ReferenceReading& reading, std::int64_t size,
                                         std::string_view kind, const std::string& outputDir);
