// A second, plain reading of the database and the body list, written apart
// from the core so that the fuzz targets and the tests can hold the core's
// results against it. It follows the reading rules step by step, formats the
// decimal with printf and searches the text for every look-up: slow, but
// simple enough to trust.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The name for the pair, by a search of the whole text (up to its first zero
// byte), or none.
std::optional<std::string> ReferenceLookup(std::string_view text, std::uint16_t codeA,
                                           std::uint16_t codeB);

// File name -> contents of every section file, or none when any read falls
// outside the data. `body` is the body list's text, or none.
std::optional<std::map<std::string, std::string>>
ReferenceExtract(std::span<const std::uint8_t> db, std::optional<std::string_view> body);
