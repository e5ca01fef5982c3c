// Names that may not be UTF-8, for the JSON outputs. The forms of the
// numbers and of the CSV fields are in extract/SectionFormat.h.
#pragma once

#include <string>
#include <string_view>

bool IsUtf8(std::string_view text);

// Valid UTF-8 sequences are kept; each broken piece (a stray byte, or the
// start of a sequence that stops short) becomes one U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

// Two uppercase hexadecimal digits per byte.
std::string HexBytes(std::string_view bytes);
