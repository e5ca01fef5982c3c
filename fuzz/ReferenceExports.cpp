/*
 * Renders a reading's sections as CSV text, JSON documents and an aligned table, building strings
 * and JSON values in memory and writing no file. The two entry exports walk sections and entries
 * in stored order and format each value through Decimal, but treat names differently: CSV keeps a
 * name's raw bytes, while JSON needs UTF-8 and so goes through Utf8 and Replaced, which both step
 * by Utf8At. The two info forms total the entries with Count and take file names from
 * ReferenceOutputFile.
 */
#include "ReferenceExports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {

// The result holds at most 63 characters, as snprintf cuts what is longer. Text of unbounded
// length, such as a name, is therefore appended outside it.
std::string Printed(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Only the low 24 bits count, read as thousandths: 0x05003039 has 0x3039 = 12345 there and gives
// "12.345", and 7 gives "0.007".
std::string Decimal(std::uint32_t value) {
    return Printed("%u.%03u", (value & 0xFFFFFF) / 1000, (value & 0xFFFFFF) % 1000);
}

// The length of the well-formed UTF-8 sequence at `at`, or minus the length
// of the longest start of one there (at least one byte), which a reader
// replaces by one U+FFFD.
long Utf8At(std::string_view text, std::size_t at) {
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
    };
    // The lead byte is read unchecked, so the caller must keep `at` below the size.
    const unsigned lead = b(at);
    if (lead < 0x80) {
        return 1;
    }
    long need = 0;
    std::uint32_t code = 0;
    // The smallest code that needs this many bytes; anything lower is an overlong form and is
    // refused below.
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        need = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 4, code = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte with no lead, or a byte from 0xF8 up, is one bad byte by itself.
        return -1;
    }
    for (long i = 1; i < need; ++i) {
        const std::size_t next = at + static_cast<std::size_t>(i);
        if (next >= text.size() || (b(next) & 0xC0) != 0x80) {
            // E2 82 at the end of the text or before a letter gives -2: the start is consumed
            // whole, and the byte that broke it is read afresh as a lead.
            return -i;
        }
        code = (code << 6) | (b(next) & 0x3F);
        // A start stops being one as soon as no ending could make it valid.
        const long left = need - 1 - i;
        // The range of codes still reachable, with the missing bits all zero or all one. After ED
        // A0 the code is 0x360 with one byte left, so 0xD800 to 0xD83F, all surrogates, and the
        // answer is -1. E0 80 reaches 0x3F at most, below 0x800, and F4 90 starts at 0x110000,
        // past the end of Unicode.
        const std::uint32_t lowest = code << (6 * left);
        const std::uint32_t highest = lowest | ((1u << (6 * left)) - 1);
        const bool surrogate = lowest >= 0xD800 && highest <= 0xDFFF;
        if (highest < least || lowest > 0x10FFFF || surrogate) {
            return -i;
        }
    }
    return need;
}

bool Utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const long n = Utf8At(text, at);
        if (n < 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// A bad start is stepped over by its own length, so E2 82 41 becomes one U+FFFD and "A", while ED
// A0 80 becomes three, as each of its bytes fails alone.
std::string Replaced(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const long n = Utf8At(text, at);
        if (n > 0) {
            out.append(text.substr(at, static_cast<std::size_t>(n)));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        // Utf8At never gives 0, so each turn moves on and the loop ends.
        at += static_cast<std::size_t>(n < 0 ? -n : n);
    }
    return out;
}

std::string HexOf(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // Through unsigned char first: where char is signed, byte 0xC3 would otherwise print as
        // FFFFFFC3.
        out += Printed("%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    return out;
}

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
std::string CsvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

std::int64_t Count(const ReferenceReading& reading) {
    std::int64_t entries = 0;
    for (const auto& section : reading.Sections) {
        entries += static_cast<std::int64_t>(section.Entries.size());
    }
    return entries;
}

// The fields of a section that the document and the --info table share.
nlohmann::ordered_json SectionHead(const ReferenceSection& section) {
    nlohmann::ordered_json head;
    // ordered_json writes keys in the order they are inserted, so this order is part of the
    // output.
    head["index"] = section.Index;
    head["start"] = section.Start;
    head["length"] = section.Length;
    head["entry_area_offset"] = section.EntryAreaOffset;
    head["entry_count"] = section.Entries.size();
    return head;
}

} // namespace

std::map<std::string, std::string> ReferenceCsv(const ReferenceReading& reading,
                                                const ReferenceNames* names) {
    std::map<std::string, std::string> files;
    for (const ReferenceSection& section : reading.Sections) {
        std::string text = "section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n";
        for (std::size_t i = 0; i < section.Entries.size(); ++i) {
            const ReferenceEntry& e = section.Entries[i];
            const auto name = names ? names->Find(e.CodeA, e.CodeB) : std::nullopt;
            text += Printed(
                "%lld,%zu,%lld,0x%04X,0x%04X,0x%08X,0x%02X,", static_cast<long long>(section.Index),
                i, static_cast<long long>(e.Offset), e.CodeA, e.CodeB, e.Value, e.Value >> 24);
            // Only the name can hold a comma or a quote; the columns before it are plain numbers
            // and need no quoting.
            text += Decimal(e.Value) + "," + CsvField(name.value_or(std::string_view())) + "\r\n";
        }
        // Two sections with the same Index would share a key, and the later text would replace the
        // earlier.
        files[ReferenceOutputFile("csv", "", section.Index)] = text;
    }
    return files;
}

nlohmann::ordered_json ReferenceSectionsJson(const ReferenceReading& reading, std::int64_t size,
                                             const ReferenceNames* names) {
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["size"] = size;
    doc["sections"] = nlohmann::ordered_json::array();
    for (const ReferenceSection& section : reading.Sections) {
        nlohmann::ordered_json s = SectionHead(section);
        s["entries"] = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < section.Entries.size(); ++i) {
            const ReferenceEntry& e = section.Entries[i];
            nlohmann::ordered_json row;
            row["index"] = i;
            row["offset"] = e.Offset;
            row["code_a"] = e.CodeA;
            row["code_b"] = e.CodeB;
            row["value"] = e.Value;
            row["high_byte"] = e.Value >> 24;
            row["low_24"] = e.Value & 0xFFFFFF;
            row["decimal"] = Decimal(e.Value);
            const auto name = names ? names->Find(e.CodeA, e.CodeB) : std::nullopt;
            // Null stands for no name, which the CSV column cannot tell from an empty one.
            if (!name) {
                row["name"] = nullptr;
            } else if (Utf8(*name)) {
                row["name"] = std::string(*name);
            } else {
                // nlohmann's dump throws by default on a string that is not UTF-8, so the name is
                // shown repaired; as the repair loses bytes, name_hex keeps the original ones.
                row["name"] = Replaced(*name);
                row["name_hex"] = HexOf(*name);
            }
            s["entries"].push_back(std::move(row));
        }
        doc["sections"].push_back(std::move(s));
    }
    return doc;
}

// `outputDir` is joined as it stands, so it must bring its own closing separator. For "json" all
// sections share one file and `k` is not used; otherwise two digits are a minimum: 7 gives
// "07.csv" and 123 gives "123.csv".
std::string ReferenceOutputFile(std::string_view kind, const std::string& outputDir,
                                std::int64_t k) {
    if (kind == "json") {
        return outputDir + "sections.json";
    }
    return outputDir + Printed("%02lld.", static_cast<long long>(k)) + std::string(kind);
}

std::string ReferenceInfoText(const ReferenceReading& reading, std::int64_t size,
                              std::string_view kind, const std::string& outputDir) {
    std::vector<std::array<std::string, 6>> rows = {
        {"section", "start", "length", "E", "entries", "file"}};
    for (const ReferenceSection& s : reading.Sections) {
        rows.push_back({std::to_string(s.Index), std::to_string(s.Start), std::to_string(s.Length),
                        std::to_string(s.EntryAreaOffset), std::to_string(s.Entries.size()),
                        ReferenceOutputFile(kind, outputDir, s.Index)});
    }
    // The header row is measured too, so no column is narrower than its title and the padding
    // subtraction below cannot wrap around.
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < 6; ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < 5; ++c) {
            text += std::string(widths[c] - row[c].size(), ' ') + row[c] + "  ";
        }
        // The file column is last and left unpadded, so short paths gain no trailing spaces.
        text += row[5] + "\n";
    }
    const auto sections = static_cast<std::int64_t>(reading.Sections.size());
    const std::int64_t entries = Count(reading);
    // Only exactly one takes the singular; a reading without sections gives "0 sections, 0
    // entries, ".
    text += std::to_string(sections) + (sections == 1 ? " section, " : " sections, ");
    text += std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ");
    return text + std::to_string(size) + " bytes\n";
}

nlohmann::ordered_json ReferenceInfoJson(const ReferenceReading& reading, std::int64_t size,
                                         std::string_view kind, const std::string& outputDir) {
    nlohmann::ordered_json doc;
    doc["size"] = size;
    doc["section_count"] = reading.Sections.size();
    doc["entry_count"] = Count(reading);
    doc["sections"] = nlohmann::ordered_json::array();
    for (const ReferenceSection& s : reading.Sections) {
        nlohmann::ordered_json row = SectionHead(s);
        // The folder's name may hold bytes that are not UTF-8, which dump would refuse; the text
        // table prints them as they are.
        row["file"] = Replaced(ReferenceOutputFile(kind, outputDir, s.Index));
        doc["sections"].push_back(std::move(row));
    }
    return doc;
}
