#include "Fields.h"

#include "SectionFormat.h"

namespace {

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

struct Sequence {
    bool Valid = false;
    std::size_t Size = 0; // of the valid sequence, or of the piece to replace
};

// The well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). When there is none, Size covers the
// longest start of one (at least one byte), which is replaced as a whole, as
// Unicode recommends and Python's and browsers' decoders do.
Sequence SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {true, 1};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, which rules out
    unsigned char high = 0xBF; // overlong forms, surrogates and values too large
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {false, 1};
    }
    if (left < 2 || byte(1) < low || byte(1) > high) {
        return {false, 1};
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (i >= left || !Continuation(byte(i))) {
            return {false, i};
        }
    }
    return {true, length};
}

} // namespace

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = SequenceAt(text, at);
        if (!sequence.Valid) {
            return false;
        }
        at += sequence.Size;
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = SequenceAt(text, at);
        if (sequence.Valid) {
            out.append(text.substr(at, sequence.Size));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        at += sequence.Size;
    }
    return out;
}

std::string HexBytes(std::string_view bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.push_back(HexDigitChars[b >> 4]);
        text.push_back(HexDigitChars[b & 0xF]);
    }
    return text;
}
