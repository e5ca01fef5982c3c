#include "Extraction.h"

#include "SysUtils.h"

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// Lines are gathered and written in blocks of about this size.
constexpr std::size_t FlushSize = 64 * 1024;

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(Hex[(value >> shift) & 0xF]);
    }
}

// "%7.3f " of N / 1000, done in integers so that no rounding can creep in.
void AppendThousandths(std::string& out, std::uint32_t n) {
    char digits[16];
    std::size_t length = 0;
    std::uint32_t whole = n / 1000;
    const std::uint32_t fraction = n % 1000;
    digits[length++] = static_cast<char>('0' + fraction % 10);
    digits[length++] = static_cast<char>('0' + fraction / 10 % 10);
    digits[length++] = static_cast<char>('0' + fraction / 100);
    digits[length++] = '.';
    do {
        digits[length++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    for (std::size_t pad = length; pad < 7; ++pad) {
        out.push_back(' ');
    }
    while (length > 0) {
        out.push_back(digits[--length]);
    }
    out.push_back(' ');
}

bool WriteAll(int handle, const std::string& text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return vcl::FileWrite(handle, bytes) == static_cast<std::int32_t>(bytes.size());
}

bool WriteSection(int handle, const ByteReader& reader, const Section& section,
                  const BodyIndex& index, std::string& buffer) {
    buffer.clear();
    std::int64_t offset = section.FirstEntry;
    for (std::int64_t i = 0; i < section.EntryCount; ++i, offset += 8) {
        Entry entry;
        if (!EntryAt(reader, offset, entry)) {
            return false; // cannot happen once the table has been checked
        }
        AppendLine(buffer, entry, LookupBodyName(index, entry.CodeA, entry.CodeB));
        if (buffer.size() >= FlushSize) {
            if (!WriteAll(handle, buffer)) {
                return false;
            }
            buffer.clear();
        }
    }
    return buffer.empty() || WriteAll(handle, buffer);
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
    AppendHex(out, entry.Value >> 24, 2);
    out.push_back(' ');
    AppendThousandths(out, entry.Value & 0xFFFFFF);
    if (name) {
        out.append(*name);
    } else {
        // CodeB first: the reverse of the body key's order.
        AppendHex(out, entry.CodeB, 4);
        out.push_back(' ');
        AppendHex(out, entry.CodeA, 4);
    }
    out.append("\r\n");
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
    std::string buffer;
    buffer.reserve(FlushSize + 1024);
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
