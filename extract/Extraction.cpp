#include "Extraction.h"

#include "SysUtils.h"
#include "Words.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// Lines are gathered and written in blocks of about this size.
constexpr std::size_t FlushSize = 64 * 1024;

// "FF 16777.215 " and CR LF: the most a line holds besides its identity text.
constexpr std::size_t MaxFixed = 3 + 10 + 2;
constexpr std::size_t FallbackLength = 9; // "BBBB AAAA"

// The identity text is put as one block of this width when it fits, read
// from a source that has this many bytes: a name of the index lies in held
// text, which is followed by spare bytes, so the block never reads past the
// allocation. A copy of the exact length would cost a call per line.
constexpr std::size_t NameBlock = 64;
static_assert(NameBlock < HeldFile::Spare);

// Something to read a block from when there is no name and no text.
constexpr char NoName[NameBlock] = {};

// Room for a line whose identity text is `length` long.
std::size_t MaxLineLength(std::size_t length) {
    return MaxFixed + std::max(length, NameBlock);
}

// Each byte as its two hex digits, the first in the low byte.
struct HexTable {
    std::uint16_t Pairs[256];
};

constexpr HexTable MakeHexTable() {
    HexTable t{};
    for (int i = 0; i < 256; ++i) {
        t.Pairs[i] = static_cast<std::uint16_t>(Hex[i >> 4] | Hex[i & 0xF] << 8);
    }
    return t;
}

constexpr HexTable HexDigits = MakeHexTable();

// The four hex digits of `code`, the first in the low byte.
std::uint64_t HexChars(std::uint32_t code) {
    return HexDigits.Pairs[code >> 8] | std::uint64_t{HexDigits.Pairs[code & 0xFF]} << 16;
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

constexpr DigitTables MakeDigitTables() {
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

constexpr DigitTables Digits = MakeDigitTables();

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

bool WriteAll(int handle, const char* text, std::size_t size) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text), size);
    return vcl::FileWrite(handle, bytes) == static_cast<std::int32_t>(bytes.size());
}

// Entries go through three steps a lot at a time: their slots of the index
// are asked for two lots before their lines are put, and their names one lot
// before. By the time a step needs its loads they have mostly arrived, and
// the cache misses of a whole lot are under way together.
constexpr std::int64_t LotSize = 16;

struct Lot {
    Entry Entries[LotSize];
    std::uint32_t Keys[LotSize];
    BodyIndex::Slot Slots[LotSize];
    std::size_t Count = 0;
};

// Reads lot number `n` of the section, which is empty past its end, and asks
// for its slots.
void TakeLot(const SectionTable& table, const Section& section, std::int64_t n,
             const BodyIndex& index, Lot& lot) {
    const std::int64_t first = n * LotSize;
    lot.Count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(section.EntryCount - first, 0, LotSize));
    const std::int64_t offset = section.FirstEntry + 8 * first;
    for (std::size_t i = 0; i < lot.Count; ++i) {
        const Entry entry = table.EntryAt(offset + 8 * static_cast<std::int64_t>(i));
        lot.Entries[i] = entry;
        lot.Keys[i] = std::uint32_t{entry.CodeA} << 16 | entry.CodeB;
    }
    PrefetchBodySlots(index, {lot.Keys, lot.Count});
}

void FindSlots(const BodyIndex& index, Lot& lot) {
    FindBodySlots(index, {lot.Keys, lot.Count}, {lot.Slots, lot.Count});
}

// `buffer` is at least FlushSize long; lines are put straight into it, and it
// grows only for a line longer than the room left after a flush.
bool WriteSection(int handle, const SectionTable& table, const Section& section,
                  const BodyIndex& index, std::string& buffer) {
    Lot lots[3];
    TakeLot(table, section, 0, index, lots[0]);
    TakeLot(table, section, 1, index, lots[1]);
    FindSlots(index, lots[0]);
    const char* text = index.Text.data() != nullptr ? index.Text.data() : NoName;
    // Kept in locals: every byte put through a char pointer could, as far as
    // the compiler knows, change the buffer's or the lot's own fields.
    char* block = buffer.data();
    std::size_t capacity = buffer.size();
    std::size_t used = 0;
    for (std::int64_t n = 0; n * LotSize < section.EntryCount; ++n) {
        TakeLot(table, section, n + 2, index, lots[(n + 2) % 3]);
        FindSlots(index, lots[(n + 1) % 3]);
        const Lot& lot = lots[n % 3];
        const std::size_t count = lot.Count;
        for (std::size_t i = 0; i < count; ++i) {
            const BodyIndex::Slot slot = lot.Slots[i];
            const Entry entry = lot.Entries[i];
            const bool named = slot.NameStart != BodyIndex::Free;
            // Without a name the block is read from the text's start.
            const std::size_t start = named ? slot.NameStart : 0;
            const std::size_t length = named ? slot.NameLength : FallbackLength;
            const std::size_t room = MaxLineLength(length);
            if (used + room > capacity) {
                if (used > 0 && !WriteAll(handle, block, used)) {
                    return false;
                }
                used = 0;
                if (room > capacity) {
                    buffer.resize(room);
                    block = buffer.data();
                    capacity = buffer.size();
                }
            }
            used = static_cast<std::size_t>(
                PutLine(block + used, entry, text + start, length, named) - block);
            if (used >= FlushSize) {
                if (!WriteAll(handle, block, used)) {
                    return false;
                }
                used = 0;
            }
        }
    }
    return used == 0 || WriteAll(handle, block, used);
}

} // namespace

std::string SectionFileName(std::int32_t k) {
    std::string name = std::to_string(k);
    if (name.size() < 2) {
        name.insert(0, 2 - name.size(), '0');
    }
    return name + ".txt";
}

void AppendLine(std::string& out, const Entry& entry, std::optional<std::string_view> name) {
    // The name goes through the same writer, from a copy with a block to read.
    std::string source(name ? *name : std::string_view{});
    const std::size_t length = name ? source.size() : FallbackLength;
    source.resize(std::max(source.size(), NameBlock));
    const std::size_t start = out.size();
    out.resize(start + MaxLineLength(length));
    char* end = PutLine(out.data() + start, entry, source.data(), length, name.has_value());
    out.resize(static_cast<std::size_t>(end - out.data()));
}

RunOutcome ExtractSections(const std::string& outputDir, HeldFile& SourceData,
                           const HeldFile& BodyText) {
    // Everything the run reads is checked before the first file exists, so a
    // damaged database leaves no half-written set of files behind.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        SourceData.Release();
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    const SectionTable& table = *checked.Table();

    const BodyIndex index = BuildBodyIndex(BodyText);
    RunOutcome outcome;
    // Room for a full block and the longest usual line behind it.
    std::string buffer(FlushSize + 1024, '\0');
    for (const Section& section : table.Sections()) {
        const std::string path = outputDir + SectionFileName(section.Index);
        const int handle = vcl::FileCreate(path);
        if (handle < 0) {
            outcome.Status = RunStatus::Failed;
            outcome.Message = path + " - File Create Error (2)";
            return outcome;
        }
        const bool written = WriteSection(handle, table, section, index, buffer);
        vcl::FileClose(handle);
        if (!written) {
            outcome.Status = RunStatus::Failed;
            outcome.Message = SectionFileName(section.Index) + " - File Write Error (2)";
            return outcome;
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
    }
    SourceData.Release();
    return outcome;
}
