// The pieces that the CSV and JSON outputs are made of: numbers as text,
// CSV fields, and names that may not be UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Uppercase, zero-padded to `digits`, as the section files and body keys write them.
std::string Hex(std::uint32_t value, int digits);

// The low 24 bits as the section files show them, without the padding:
// N / 1000, a point, N mod 1000 in three digits ("12.345", "0.000").
std::string Thousandths(std::uint32_t value);

// One CSV field: quoted, with inner quotes doubled, when it holds a comma,
// a quote, CR or LF; otherwise as it stands.
void AppendCsvField(std::string& out, std::string_view field);

bool IsUtf8(std::string_view text);

// Valid UTF-8 sequences are kept; each broken piece (a stray byte, or the
// start of a sequence that stops short) becomes one U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

// Two uppercase hexadecimal digits per byte.
std::string HexBytes(std::string_view bytes);
