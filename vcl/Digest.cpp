/*
 * Writes each byte's high four bits first and keeps leading zeros, so 0x0A comes out as "0a".
 */
#include "Digest.h"

namespace vcl {

std::string DigestText(const Sha256Digest& digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0xF]);
    }
    return text;
}

} // namespace vcl
