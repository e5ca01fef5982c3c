// The line format of the section files, and their names.
//
// The public part is AppendLine and SectionFileName; the rest is the line
// builder that the extraction's loop inlines, kept here so that the format
// has one home.
#pragma once

#include "HeldFile.h"
#include "SectionFormat.h"
#include "SourceFile.h"
#include "Words.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// The extension of the section files that the extraction writes.
inline constexpr std::string_view SectionTextExtension = ".txt";

// "00" ... "99", "100", ... and `extension`: the file of section k.
std::string SectionFileName(std::int32_t k, std::string_view extension);

// Appends one line: high byte, thousandths, the name or "BBBB AAAA", CR LF.
void AppendLine(std::string& out, const Entry& entry, std::optional<std::string_view> name);

namespace line_format {

// "FF 16777.215 " and CR LF: the most a line holds besides its identity text.
inline constexpr std::size_t MaxFixed = 3 + 10 + 2;
inline constexpr std::size_t FallbackLength = 9; // "BBBB AAAA"

// The identity text is put as one block of this width when it fits, read
// from a source that has this many bytes: a name of the index lies in held
// text, which is followed by spare bytes, so the block never reads past the
// allocation. A copy of the exact length would cost a call per line.
inline constexpr std::size_t NameBlock = 64;
static_assert(NameBlock < HeldFile::Spare);

// Something to read a block from when there is no name and no text.
inline constexpr char NoName[NameBlock] = {};

// Room for a line whose identity text is `length` long.
inline std::size_t MaxLineLength(std::size_t length) {
    return MaxFixed + std::max(length, NameBlock);
}

// Each byte as its two hex digits, the first in the low byte.
struct HexTable {
    std::uint16_t Pairs[256];
};

consteval HexTable MakeHexTable() {
    HexTable t{};
    for (int i = 0; i < 256; ++i) {
        t.Pairs[i] =
            static_cast<std::uint16_t>(HexDigitChars[i >> 4] | HexDigitChars[i & 0xF] << 8);
    }
    return t;
}

inline constexpr HexTable HexDigits = MakeHexTable();

// The four hex digits of `code`, the first in the low byte.
inline std::uint64_t HexChars(std::uint32_t code) {
    return HexDigits.Pairs[code >> 8] | std::uint64_t{HexDigits.Pairs[code & 0xFF]} << 16;
}

// The eight hex digits of `value`, the first in the low byte.
inline std::uint64_t HexChars8(std::uint32_t value) {
    return HexChars(value >> 16) | HexChars(value & 0xFFFF) << 32;
}

// "BBBB AAAA" as the first nine bytes of two words: CodeB first, the reverse
// of the body key's order. Made in registers: bytes stored one by one and
// read back as a block would wait for every store.
struct Fallback {
    std::uint64_t First;
    std::uint64_t Second;
};

[[gnu::always_inline]] inline Fallback FallbackOf(std::uint16_t CodeA, std::uint16_t CodeB) {
    const std::uint64_t a = HexChars(CodeA);
    const std::uint64_t b = HexChars(CodeB);
    return {b | std::uint64_t{' '} << 32 | (a & 0xFFFFFF) << 40, a >> 24};
}

// The number's characters by table, so that no step branches on the value,
// whose width changes from entry to entry:
// - each count of thousands of the whole part (at most 16) as the two
//   characters before the last three, and in the third byte the place in
//   the line where those five characters start: 3 for a whole part of five
//   digits, 2 for four, 1 for fewer, so that the unused ones fall on the
//   high byte, which is written after them;
// - each number below 1000 as "%3u" and as "%03u" (the fourth byte is
//   overwritten after it);
// - each fraction as ".%03u " (the rest overwritten after it).
struct DigitTables {
    std::uint32_t Thousands[17];
    char Triple[2][1000][4]; // [0]: "%3u", [1]: "%03u"
    char Fraction[1000][8];
};

consteval DigitTables MakeDigitTables() {
    DigitTables t{};
    for (int n = 0; n < 1000; ++n) {
        const char d[3] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                           static_cast<char>('0' + n % 10)};
        t.Fraction[n][0] = '.';
        t.Fraction[n][4] = ' ';
        for (int i = 0; i < 3; ++i) {
            t.Triple[1][n][i] = d[i];
            t.Fraction[n][1 + i] = d[i];
            // Leading zeros become spaces, but the last digit always stands.
            const bool lead = i < 2 && n < (i == 0 ? 100 : 10);
            t.Triple[0][n][i] = lead ? ' ' : d[i];
        }
    }
    for (std::uint32_t n = 0; n <= 16; ++n) {
        const std::uint32_t first = n >= 10 ? '1' : ' ';
        const std::uint32_t second = n > 0 ? '0' + n % 10 : ' ';
        const std::uint32_t start = n >= 10 ? 3 : n > 0 ? 2 : 1;
        t.Thousands[n] = first | second << 8 | start << 16;
    }
    return t;
}

inline constexpr DigitTables Digits = MakeDigitTables();

// "%02X " of the high byte, then "%7.3f " of N / 1000 for the low 24 bits N,
// done in integers so that no rounding can creep in. The whole part is at
// most 16777: it is put as five characters, starting far enough left that its
// used part follows the high byte, and the high byte is written over the
// unused front afterwards.
[[gnu::always_inline]] inline char* PutValue(char* out, std::uint32_t value) {
    const std::uint32_t n = value & 0xFFFFFF;
    const std::uint32_t whole = n / 1000;
    const std::uint32_t fraction = n - whole * 1000;
    const std::uint32_t thousands = n / 1000000;
    const std::uint32_t rest = whole - thousands * 1000;
    const std::uint32_t front = Digits.Thousands[thousands];
    char* field = out + (front >> 16);
    field[0] = static_cast<char>(front);
    field[1] = static_cast<char>(front >> 8);
    std::memcpy(field + 2, Digits.Triple[thousands > 0][rest], 4);
    std::memcpy(field + 5, Digits.Fraction[fraction], 8);
    const std::uint16_t high = HexDigits.Pairs[value >> 24];
    out[0] = static_cast<char>(high);
    out[1] = static_cast<char>(high >> 8);
    out[2] = ' ';
    return field + 10;
}

// Writes the line into `out`, which has room for MaxLineLength(length), and
// returns its end. The identity text is the `length` bytes at `name` when
// `named`, else "BBBB AAAA"; `name` has NameBlock bytes to read either way.
// Named or not is chance from line to line, so the two are merged by a mask
// rather than chosen by a branch.
[[gnu::always_inline]] inline char* PutLine(char* out, const Entry& entry, const char* name,
                                            std::size_t length, bool named) {
    out = PutValue(out, entry.Value);
    if (length <= NameBlock) {
        const std::uint64_t keep = 0 - std::uint64_t{named};
        const Fallback fallback = FallbackOf(entry.CodeA, entry.CodeB);
        StoreWord(out, (LoadWord(name) & keep) | (fallback.First & ~keep));
        StoreWord(out + 8, (LoadWord(name + 8) & keep) | (fallback.Second & ~keep));
        std::memcpy(out + 16, name + 16, NameBlock - 16);
    } else {
        std::memcpy(out, name, length);
    }
    out += length;
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

} // namespace line_format
