// Eight bytes of text as one number and back, byte i of the text in byte i
// of the number (counted from the low end) on every machine, so that bytes
// can be tested and put eight at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint64_t SwapOnBigEndian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
        }
        return swapped;
    }
    return word;
}

inline std::uint64_t LoadWord(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return SwapOnBigEndian(word);
}

inline void StoreWord(char* at, std::uint64_t word) {
    word = SwapOnBigEndian(word);
    std::memcpy(at, &word, sizeof word);
}
