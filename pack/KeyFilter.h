// A bit per cheap hash of the keys added, asked before a table is: never a
// false "no", and few false "yes" while the keys are few against the bits.
// Crafted keys can only make it say "yes" more often, which costs the table
// look-ups it saves, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <int Bits> class KeyFilter {
  public:
    void Add(std::uint64_t key) {
        const std::size_t bit = Bit(key);
        words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    [[nodiscard]] bool Maybe(std::uint64_t key) const {
        const std::size_t bit = Bit(key);
        return (words_[bit / 64] >> (bit % 64) & 1) != 0;
    }

  private:
    static std::size_t Bit(std::uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - Bits));
    }
    std::vector<std::uint64_t> words_ = std::vector<std::uint64_t>((std::size_t{1} << Bits) / 64);
};
