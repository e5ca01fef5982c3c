#include "Reference.h"

#include <cstdio>

namespace {

struct Data {
    std::span<const std::uint8_t> bytes;

    bool Inside(std::int64_t offset, std::int64_t width) const {
        return offset >= 0 && offset + width <= static_cast<std::int64_t>(bytes.size());
    }
    std::uint32_t Raw(std::int64_t offset, int width) const {
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | bytes[static_cast<std::size_t>(offset + i)];
        }
        return value;
    }
};

} // namespace

std::optional<std::string> ReferenceLookup(std::string_view text, std::uint16_t codeA,
                                           std::uint16_t codeB) {
    text = text.substr(0, text.find('\0'));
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
    if (end < match + 10) {
        return std::string();
    }
    return std::string(text.substr(match + 10, end - match - 10));
}

std::optional<std::map<std::string, std::string>>
ReferenceExtract(std::span<const std::uint8_t> db, std::optional<std::string_view> body) {
    const Data data{db};
    const auto size = static_cast<std::int64_t>(db.size());
    std::map<std::string, std::string> files;

    if (!data.Inside(8, 4) || !data.Inside(12, 4)) {
        return std::nullopt;
    }
    std::int64_t k = 0;
    std::int64_t start = static_cast<std::int32_t>(data.Raw(8, 4));
    std::int64_t length = static_cast<std::int32_t>(data.Raw(12, 4)) - start;
    do {
        if (!data.Inside(start, 2)) {
            return std::nullopt;
        }
        const std::int64_t e = static_cast<std::int16_t>(data.Raw(start, 2));
        std::int64_t p = start + e;
        std::string lines;
        do {
            if (!data.Inside(p, 8)) {
                return std::nullopt;
            }
            const auto codeA = static_cast<std::uint16_t>(data.Raw(p, 2));
            const auto codeB = static_cast<std::uint16_t>(data.Raw(p + 2, 2));
            const std::uint32_t value = data.Raw(p + 4, 4);
            p += 8;
            char piece[64];
            std::snprintf(piece, sizeof piece, "%02X %7.3f ", value >> 24,
                          (value & 0xFFFFFF) * 0.001);
            lines += piece;
            const std::optional<std::string> name =
                body ? ReferenceLookup(*body, codeA, codeB) : std::nullopt;
            if (name) {
                lines += *name;
            } else {
                std::snprintf(piece, sizeof piece, "%04X %04X", codeB, codeA);
                lines += piece;
            }
            lines += "\r\n";
        } while (p - start < length);
        char name[32];
        std::snprintf(name, sizeof name, "%02lld.txt", static_cast<long long>(k));
        files[name] = lines;

        ++k;
        if (!data.Inside(8 + 4 * k, 4)) {
            return std::nullopt;
        }
        start = static_cast<std::int32_t>(data.Raw(8 + 4 * k, 4));
        // The entry after the one that ends the table is never needed.
        if (start < size) {
            if (!data.Inside(8 + 4 * (k + 1), 4)) {
                return std::nullopt;
            }
            length = static_cast<std::int32_t>(data.Raw(8 + 4 * (k + 1), 4)) - start;
        }
    } while (start < size);
    return files;
}
