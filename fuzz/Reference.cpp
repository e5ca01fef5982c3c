/*
 * Reads database bytes into sections and entries, turns body text into names keyed by a code pair,
 * and prints the entries as section file text. ReferenceExtract chains these steps: ReferenceRead
 * first, then ReferenceNames, then ReferenceSectionText for each section. The first field outside
 * the data ends the reading and leaves a message in place of sections. Nothing is shared between
 * calls.
 */
#include "Reference.h"

#include <cstdio>

namespace {

// Raw does no bounds check, so each call must follow an Inside that covers the same bytes. Offsets
// are signed 64-bit, so that sums of 32-bit file fields don't wrap and negative ones are caught.
struct Data {
    std::span<const std::uint8_t> bytes;

    bool Inside(std::int64_t offset, std::int64_t width) const {
        return offset >= 0 && offset + width <= static_cast<std::int64_t>(bytes.size());
    }
    std::uint32_t Raw(std::int64_t offset, int width) const {
        std::uint32_t value = 0;
        // Little-endian: the highest byte is taken first, so 34 12 with width 2 gives 0x1234.
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | bytes[static_cast<std::size_t>(offset + i)];
        }
        return value;
    }
};

std::string_view UpToZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Lower case is no key here, because ReferenceLookup searches for text printed with %04X.
bool UpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string Damaged(std::int64_t k, const char* what, std::int64_t offset) {
    return "Damaged database - section " + std::to_string(k) + " lies outside the file (" + what +
           " at offset " + std::to_string(offset) + ")";
}

} // namespace

std::optional<std::string> ReferenceLookup(std::string_view text, std::uint16_t codeA,
                                           std::uint16_t codeB) {
    text = UpToZero(text);
    char key[16];
    std::snprintf(key, sizeof key, "%04X %04X", codeA, codeB);
    const std::size_t match = text.find(key);
    if (match == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t end = text.find_first_of("\r\n", match);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    // The key takes 9 characters and one separator, whatever it is, is skipped. A line that ends
    // right after the key has end at match + 9 and gives an empty name, which still counts as
    // found.
    if (end < match + 10) {
        return std::string();
    }
    return std::string(text.substr(match + 10, end - match - 10));
}

ReferenceNames::ReferenceNames(std::string_view text) {
    text = UpToZero(text);
    // The line end at or after each position, found from the back once.
    std::vector<std::size_t> lineEnd(text.size() + 1, text.size());
    for (std::size_t i = text.size(); i-- > 0;) {
        lineEnd[i] = text[i] == '\r' || text[i] == '\n' ? i : lineEnd[i + 1];
    }
    // Moves one position at a time, so a key counts anywhere in a line, even inside another name.
    // For "0001 0002 Tree" and a line feed, i = 0 gives the value 0x00010002, a line end of 14 and
    // the name at 10 to 13.
    for (std::size_t i = 0; i + 9 <= text.size(); ++i) {
        bool key = text[i + 4] == ' ';
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 9 && key; ++j) {
            if (j == 4) {
                continue;
            }
            const char c = text[i + j];
            key = UpperHex(c);
            value = (value << 4) | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        // The first occurrence wins, as it does with find in ReferenceLookup.
        if (!key || names_.count(value) != 0) {
            continue;
        }
        const std::size_t end = lineEnd[i];
        names_[value] = end < i + 10 ? std::string_view() : text.substr(i + 10, end - i - 10);
    }
}

std::optional<std::string_view> ReferenceNames::Find(std::uint16_t codeA,
                                                     std::uint16_t codeB) const {
    const auto found = names_.find(std::uint32_t{codeA} << 16 | codeB);
    if (found == names_.end()) {
        return std::nullopt;
    }
    return found->second;
}

ReferenceReading ReferenceRead(std::span<const std::uint8_t> db) {
    const Data data{db};
    const auto size = static_cast<std::int64_t>(db.size());
    ReferenceReading reading;
    // Drops the sections read so far, so a reading holds either sections or damage. The order of
    // the checks below decides which field the message names.
    const auto damaged = [&](std::int64_t k, const char* what, std::int64_t offset) {
        reading.Sections.clear();
        reading.Damage = Damaged(k, what, offset);
        return reading;
    };

    if (!data.Inside(8, 4)) {
        return damaged(0, "table entry", 8);
    }
    if (!data.Inside(12, 4)) {
        return damaged(0, "table entry", 12);
    }
    std::int64_t k = 0;
    std::int64_t start = static_cast<std::int32_t>(data.Raw(8, 4));
    std::int64_t length = static_cast<std::int32_t>(data.Raw(12, 4)) - start;
    // The test comes last, so a first start at or past the end of the file is damage, not an empty
    // database. The table position grows each round, so repeated starts can't loop forever.
    do {
        if (!data.Inside(start, 2)) {
            return damaged(k, "entry area offset", start);
        }
        ReferenceSection section;
        section.Index = k;
        section.Start = start;
        section.Length = length;
        // Signed, so the entries may begin before the section; Inside then judges the resulting
        // position.
        section.EntryAreaOffset = static_cast<std::int16_t>(data.Raw(start, 2));
        std::int64_t p = start + section.EntryAreaOffset;
        do {
            if (!data.Inside(p, 8)) {
                return damaged(k, "entry", p);
            }
            section.Entries.push_back({p, static_cast<std::uint16_t>(data.Raw(p, 2)),
                                       static_cast<std::uint16_t>(data.Raw(p + 2, 2)),
                                       data.Raw(p + 4, 4)});
            // Length counts from the section's start, not from its first entry. With start 16,
            // length 20 and area offset 4, entries are read at 20 and 28, and 36 ends the section.
            // At least one entry is read even when length is zero or negative.
            p += 8;
        } while (p - start < length);
        reading.Sections.push_back(std::move(section));

        ++k;
        if (!data.Inside(8 + 4 * k, 4)) {
            return damaged(k, "table entry", 8 + 4 * k);
        }
        start = static_cast<std::int32_t>(data.Raw(8 + 4 * k, 4));
        // The entry after the one that ends the table is never needed.
        if (start < size) {
            if (!data.Inside(8 + 4 * (k + 1), 4)) {
                return damaged(k, "table entry", 8 + 4 * (k + 1));
            }
            length = static_cast<std::int32_t>(data.Raw(8 + 4 * (k + 1), 4)) - start;
        }
    } while (start < size);
    return reading;
}

std::string ReferenceFileName(std::int64_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "%02lld.txt", static_cast<long long>(k));
    return name;
}

std::string ReferenceSectionText(const ReferenceSection& section, const ReferenceNames* names) {
    std::string lines;
    for (const ReferenceEntry& entry : section.Entries) {
        char piece[64];
        // The top byte is printed as hex, the low 24 bits as thousandths: 0x010004D2 gives 01 and
        // 1.234.
        std::snprintf(piece, sizeof piece, "%02X %7.3f ", entry.Value >> 24,
                      (entry.Value & 0xFFFFFF) * 0.001);
        lines += piece;
        const std::optional<std::string_view> name =
            names ? names->Find(entry.CodeA, entry.CodeB) : std::nullopt;
        if (name) {
            lines += *name;
        } else {
            // The fallback prints CodeB first, the reverse of the key order in the body text.
            std::snprintf(piece, sizeof piece, "%04X %04X", entry.CodeB, entry.CodeA);
            lines += piece;
        }
        lines += "\r\n";
    }
    return lines;
}

std::optional<std::map<std::string, std::string>>
ReferenceExtract(std::span<const std::uint8_t> db, std::optional<std::string_view> body) {
    const ReferenceReading reading = ReferenceRead(db);
    if (reading.Damage) {
        return std::nullopt;
    }
    const std::optional<ReferenceNames> names =
        body ? std::optional<ReferenceNames>(std::in_place, *body) : std::nullopt;
    std::map<std::string, std::string> files;
    for (const ReferenceSection& section : reading.Sections) {
        files[ReferenceFileName(section.Index)] =
            ReferenceSectionText(section, names ? &*names : nullptr);
    }
    return files;
}
