/*
 * Extracts a database section by section in the most direct way, as the yardstick for output and
 * speed. For each entry it formats the value, searches the body text from its beginning for the
 * key, and writes one line straight to the section's file. Reader decodes the numbers but checks
 * no bounds itself, so Has comes before each read. An error ends the run at once, with the files
 * written so far left in place.
 */
#include "LiteralReference.h"

#include "SysUtils.h"

#include <cstdio>
#include <cstring>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::int64_t size;

    // Subtracting from size avoids overflow in at + width. With size 12 and width 4, offset 8 fits
    // and 9 does not.
    bool Has(std::int64_t at, std::int64_t width) const { return at >= 0 && at <= size - width; }
    std::uint32_t U16(std::int64_t at) const {
        return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8);
    }
    std::uint32_t U32(std::int64_t at) const { return U16(at) | U16(at + 2) << 16; }
};

} // namespace

LiteralResult LiteralExtract(const std::string& outputDir, const HeldFile& database,
                             const HeldFile& body) {
    const Reader db{database.Data.get(), database.Size};
    // Held text ends in a zero byte, so the C string search stops at the
    // first zero byte of the file or at its end.
    const char* text = body.Held() ? reinterpret_cast<const char*>(body.Data.get()) : nullptr;

    for (std::int32_t k = 0;; ++k) {
        const std::int64_t slot = 8 + 4 * std::int64_t{k};
        if (!db.Has(slot, 4)) {
            return {false, "table entry outside the data"};
        }
        const auto start = static_cast<std::int32_t>(db.U32(slot));
        // A later section starting at or past the end closes the table. The first one gets no such
        // exit and fails the check below instead.
        if (k > 0 && start >= db.size) {
            return {true, {}};
        }
        if (!db.Has(slot + 4, 4) || !db.Has(start, 2)) {
            return {false, "section outside the data"};
        }
        // The next slot's start is this section's end. The length counts from start, including the
        // bytes before the entries: start 16, end 34 and entryArea 2 give length 18 and two
        // entries. The do loop handles one entry even when the length is zero or negative.
        const std::int64_t length = static_cast<std::int32_t>(db.U32(slot + 4)) - start;
        const auto entryArea = static_cast<std::int16_t>(db.U16(start));

        char name[32];
        std::snprintf(name, sizeof name, "%02d.txt", k);
        const std::string path = outputDir + name;
        const int handle = vcl::FileCreate(path);
        if (handle < 0) {
            return {false, path + " - File Create Error (2)"};
        }
        std::int64_t p = std::int64_t{start} + entryArea;
        do {
            if (!db.Has(p, 8)) {
                vcl::FileClose(handle);
                return {false, "entry outside the data"};
            }
            const std::uint32_t codeA = db.U16(p);
            const std::uint32_t codeB = db.U16(p + 2);
            const std::uint32_t value = db.U32(p + 4);
            p += 8;

            char line[800];
            // 0x0100C350 becomes "01  50.000 ": the top byte in hex, the lower 24 bits in
            // thousandths.
            int used = std::snprintf(line, sizeof line, "%02X %7.3f ", value >> 24,
                                     static_cast<double>(value & 0xFFFFFF) / 1000.0);
            char key[16];
            std::snprintf(key, sizeof key, "%04X %04X", codeA, codeB);
            // Takes the first match anywhere, even inside another line's name.
            const char* match = text ? std::strstr(text, key) : nullptr;
            if (match) {
                const char* end = std::strpbrk(match, "\r\n");
                if (!end) {
                    end = match + std::strlen(match);
                }
                // Ten characters are the key and its separator; a shorter rest means an empty
                // name.
                if (end - match > 10) {
                    const auto size = static_cast<std::size_t>(end - match - 10);
                    // Keeps space for CR LF and one spare byte; longer names are cut.
                    const std::size_t room = sizeof line - static_cast<std::size_t>(used) - 3;
                    const std::size_t copied = size < room ? size : room;
                    std::memcpy(line + used, match + 10, copied);
                    used += static_cast<int>(copied);
                }
            } else {
                // An unmatched key is printed with its codes in the reverse of the search order.
                used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                      "%04X %04X", codeB, codeA);
            }
            line[used++] = '\r';
            line[used++] = '\n';
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line),
                                                      static_cast<std::size_t>(used));
            if (vcl::FileWrite(handle, bytes) != used) {
                vcl::FileClose(handle);
                return {false, std::string(name) + " - File Write Error (2)"};
            }
        } while (p - start < length);
        vcl::FileClose(handle);
    }
}
