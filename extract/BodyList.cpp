#include "BodyList.h"

#include <cstring>

namespace {

constexpr std::size_t KeyLength = 9;   // "AAAA BBBB"
constexpr std::size_t NameOffset = 10; // the key and one separator of any kind

// Uppercase hexadecimal only: the key is formatted with "%04X".
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ParseHex4(std::string_view text, std::size_t at, std::uint32_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = HexDigit(text[at + i]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

} // namespace

LoadOutcome LoadBodyList(const std::string& path, HeldFile& BodyText) {
    return LoadHeldFile(path, BodyText);
}

BodyIndex BuildBodyIndex(const HeldFile& BodyText) {
    BodyIndex index;
    if (!BodyText.Held()) {
        return index;
    }
    const auto bytes = BodyText.Bytes();
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const void* zero = bytes.empty() ? nullptr : std::memchr(data, 0, bytes.size());
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : bytes.size();
    index.Text = std::string_view(data, length);

    // Every key has its space at position 4; walking the spaces in order
    // meets the keys in order, so the first one stored is the first match.
    const std::string_view text = index.Text;
    for (std::size_t space = text.find(' ', 4); space != std::string_view::npos;
         space = text.find(' ', space + 1)) {
        if (space + 5 > text.size()) {
            break;
        }
        std::uint32_t codeA = 0;
        std::uint32_t codeB = 0;
        if (ParseHex4(text, space - 4, codeA) && ParseHex4(text, space + 1, codeB)) {
            index.FirstMatch.try_emplace((codeA << 16) | codeB,
                                         static_cast<std::uint32_t>(space - 4));
        }
    }
    return index;
}

std::optional<std::string_view> LookupBodyName(const BodyIndex& index, std::uint16_t CodeA,
                                               std::uint16_t CodeB) {
    const auto found = index.FirstMatch.find((std::uint32_t{CodeA} << 16) | CodeB);
    if (found == index.FirstMatch.end()) {
        return std::nullopt;
    }
    const std::string_view text = index.Text;
    const std::size_t match = found->second;
    // The key itself holds no line end, so the end lies at or past the key's
    // last character; a line end right behind the key gives the empty name.
    std::size_t end = text.find_first_of("\r\n", match + KeyLength);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    if (end < match + NameOffset) {
        return std::string_view{};
    }
    return text.substr(match + NameOffset, end - match - NameOffset);
}
