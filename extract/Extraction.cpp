#include "Extraction.h"

#include "SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// Lines are gathered and written in blocks of about this size.
constexpr std::size_t FlushSize = 64 * 1024;

// "FF 16777.215 " and CR LF: the most a line holds besides its identity text.
constexpr std::size_t MaxFixed = 3 + 10 + 2;
constexpr std::size_t FallbackLength = 9; // "BBBB AAAA"

std::size_t MaxLineLength(std::optional<std::string_view> name) {
    return MaxFixed + (name ? name->size() : FallbackLength);
}

char* PutHex(char* out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        *out++ = Hex[(value >> shift) & 0xF];
    }
    return out;
}

// "%02X " of the high byte, then "%7.3f " of N / 1000 for the low 24 bits N,
// done in integers so that no rounding can creep in. N has at most five whole
// digits. The number is written at its full width, starting far enough left
// that its used part follows the high byte, and the high byte is written over
// the unused front afterwards. Digits built in a scratch array and copied out
// were slower: a wide read of bytes just stored one by one waits for them.
char* PutValue(char* out, std::uint32_t value) {
    const std::uint32_t n = value & 0xFFFFFF;
    const std::uint32_t whole = n / 1000;
    const std::uint32_t fraction = n % 1000;
    const auto digit = [](std::uint32_t number, std::uint32_t unit) {
        return static_cast<char>('0' + number / unit % 10);
    };
    // Seven characters at least: the first two only for four or five digits.
    const std::size_t skip =
        std::size_t{2} - (whole >= 1000 ? 1u : 0u) - (whole >= 10000 ? 1u : 0u);
    char* field = out + 3 - skip;
    field[0] = whole >= 10000 ? digit(whole, 10000) : ' ';
    field[1] = whole >= 1000 ? digit(whole, 1000) : ' ';
    field[2] = whole >= 100 ? digit(whole, 100) : ' ';
    field[3] = whole >= 10 ? digit(whole, 10) : ' ';
    field[4] = digit(whole, 1);
    field[5] = '.';
    field[6] = digit(fraction, 100);
    field[7] = digit(fraction, 10);
    field[8] = digit(fraction, 1);
    field[9] = ' ';
    out[0] = Hex[value >> 28];
    out[1] = Hex[(value >> 24) & 0xF];
    out[2] = ' ';
    return field + 10;
}

// Writes the line into `out`, which has room for MaxLineLength(name) bytes,
// and returns its end. Inlined into the loop over entries, where a call per
// line is a fair part of the line's cost.
[[gnu::always_inline]] inline char* PutLine(char* out, const Entry& entry,
                                            std::optional<std::string_view> name) {
    out = PutValue(out, entry.Value);
    if (name) {
        if (!name->empty()) {
            std::memcpy(out, name->data(), name->size());
            out += name->size();
        }
    } else {
        // CodeB first: the reverse of the body key's order.
        out = PutHex(out, entry.CodeB, 4);
        *out++ = ' ';
        out = PutHex(out, entry.CodeA, 4);
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

bool WriteAll(int handle, const char* text, std::size_t size) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text), size);
    return vcl::FileWrite(handle, bytes) == static_cast<std::int32_t>(bytes.size());
}

// Entries are taken in batches: first every key's slot is asked for, then
// every name, then the lines are put. Each step's loads are independent of
// one another, so their cache misses overlap; one entry at a time, each line
// would wait for its slot and then for its name.
constexpr std::int64_t Batch = 32;

// `buffer` is at least FlushSize long; lines are put straight into it, and it
// grows only for a line longer than the room left after a flush.
bool WriteSection(int handle, const ByteReader& reader, const Section& section,
                  const BodyIndex& index, std::string& buffer) {
    Entry entries[Batch];
    std::uint32_t keys[Batch];
    std::optional<std::string_view> names[Batch];
    std::size_t used = 0;
    for (std::int64_t first = 0; first < section.EntryCount; first += Batch) {
        const std::int64_t count = std::min(Batch, section.EntryCount - first);
        const std::int64_t offset = section.FirstEntry + 8 * first;
        for (std::int64_t i = 0; i < count; ++i) {
            // EntryAt's reads, here where they can be inlined.
            const auto codeA = reader.U16At(offset + 8 * i);
            const auto codeB = reader.U16At(offset + 8 * i + 2);
            const auto value = reader.U32At(offset + 8 * i + 4);
            if (!codeA || !codeB || !value) {
                return false; // cannot happen once the table has been checked
            }
            entries[i] = {*codeA, *codeB, *value};
            keys[i] = std::uint32_t{entries[i].CodeA} << 16 | entries[i].CodeB;
        }
        const auto size = static_cast<std::size_t>(count);
        LookupBodyNames(index, {keys, size}, {names, size});
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t room = MaxLineLength(names[i]);
            if (used + room > buffer.size()) {
                if (used > 0 && !WriteAll(handle, buffer.data(), used)) {
                    return false;
                }
                used = 0;
                if (room > buffer.size()) {
                    buffer.resize(room);
                }
            }
            used = static_cast<std::size_t>(PutLine(buffer.data() + used, entries[i], names[i]) -
                                            buffer.data());
            if (used >= FlushSize) {
                if (!WriteAll(handle, buffer.data(), used)) {
                    return false;
                }
                used = 0;
            }
        }
    }
    return used == 0 || WriteAll(handle, buffer.data(), used);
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
    const std::size_t start = out.size();
    out.resize(start + MaxLineLength(name));
    char* end = PutLine(out.data() + start, entry, name);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

RunOutcome ExtractSections(const std::string& outputDir, HeldFile& SourceData,
                           const HeldFile& BodyText) {
    const ByteReader reader(SourceData.Bytes());

    // Everything the run reads is checked before the first file exists, so a
    // damaged database leaves no half-written set of files behind.
    Damage damage;
    if (FindDamage(reader, damage)) {
        SourceData.Release();
        return {RunStatus::Rejected, DamageMessage(damage), 0, 0};
    }

    const BodyIndex index = BuildBodyIndex(BodyText);
    RunOutcome outcome;
    // Room for a full block and the longest usual line behind it.
    std::string buffer(FlushSize + 1024, '\0');
    Section section;
    for (std::int32_t k = 0; ReadSection(reader, k, section, damage) == SectionRead::Found; ++k) {
        const std::string path = outputDir + SectionFileName(k);
        const int handle = vcl::FileCreate(path);
        if (handle < 0) {
            outcome.Status = RunStatus::Failed;
            outcome.Message = path + " - File Create Error (2)";
            return outcome;
        }
        const bool written = WriteSection(handle, reader, section, index, buffer);
        vcl::FileClose(handle);
        if (!written) {
            outcome.Status = RunStatus::Failed;
            outcome.Message = SectionFileName(k) + " - File Write Error (2)";
            return outcome;
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
    }
    SourceData.Release();
    return outcome;
}
