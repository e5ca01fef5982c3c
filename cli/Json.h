// The pieces that both JSON outputs (--info --json and --format json) share.
#pragma once

#include "SectionFormat.h"
#include "SourceFile.h"

#include <nlohmann/json.hpp>
#include <string>

// One line of JSON. Strings are made valid UTF-8 before they go in;
// `replace` only makes sure that the dump cannot throw.
inline std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The dump of an object whose last member is an empty array, left open after
// the array's "[": the documents are written as they are read, the elements
// and the closing "]}" after it.
inline std::string OpenFrame(const nlohmann::ordered_json& value) {
    std::string frame = Dump(value);
    frame.resize(frame.size() - 2); // drops "]}"
    return frame;
}

// A section's place in the table, the same members in the same order in both
// outputs.
inline nlohmann::ordered_json SectionJson(const Section& section) {
    nlohmann::ordered_json row;
    row[json_field::Index] = section.Index;
    row[json_field::Start] = section.Start;
    row[json_field::Length] = section.Length;
    row[json_field::EntryAreaOffset] = section.EntryAreaOffset;
    row[json_field::EntryCount] = section.EntryCount;
    return row;
}
