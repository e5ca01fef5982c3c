// Key sets that a list could choose to slow the body index down, beside
// random ones of the same count, for the tests, the fuzz target's time check
// and the benchmarks. Every set holds `count` distinct keys (CodeA << 16 |
// CodeB).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

enum class KeySet {
    Random,
    // key = j / 0x9E3779B1 (mod 2^32): a multiplicative hash by that constant
    // sends them to 0, 1, 2, ..., so they share its top bits.
    Multiplicative,
    // 0, 1, 2, ...: every key in the first few buckets of a table by value.
    Dense,
    // Runs of keys packed at the start of buckets spread over a table by
    // value of two buckets for every three keys, each bucket cut into
    // stretches, a run as long as it can be and still sit in its bucket's
    // first stretch: the longest search such a table leaves.
    Clustered,
};

inline constexpr KeySet AllKeySets[] = {KeySet::Random, KeySet::Multiplicative, KeySet::Dense,
                                        KeySet::Clustered};

inline const char* KeySetName(KeySet set) {
    switch (set) {
    case KeySet::Random:
        return "random";
    case KeySet::Multiplicative:
        return "multiplicative";
    case KeySet::Dense:
        return "dense";
    case KeySet::Clustered:
        return "clustered";
    }
    return "";
}

inline std::optional<KeySet> KeySetNamed(std::string_view name) {
    for (const KeySet set : AllKeySets) {
        if (name == KeySetName(set)) {
            return set;
        }
    }
    return std::nullopt;
}

inline std::vector<std::uint32_t> CraftedKeys(KeySet set, std::size_t count,
                                              std::uint32_t seed = 1) {
    std::vector<std::uint32_t> keys;
    keys.reserve(count);
    const auto n = static_cast<std::uint32_t>(count);
    switch (set) {
    case KeySet::Random:
        for (std::uint32_t i = 0; i < n; ++i) {
            // A bijection of i, so the keys are distinct.
            std::uint32_t x = (i ^ seed) * 0x7FEB352Du;
            x ^= x >> 15;
            x *= 0x846CA68Bu;
            x ^= x >> 16;
            keys.push_back(x);
        }
        break;
    case KeySet::Multiplicative: {
        std::uint32_t inverse = 1; // Newton's iteration for the inverse modulo 2^32
        for (int i = 0; i < 5; ++i) {
            inverse *= 2 - 0x9E3779B1u * inverse;
        }
        for (std::uint32_t j = 0; j < n; ++j) {
            keys.push_back(j * inverse);
        }
        break;
    }
    case KeySet::Dense:
        for (std::uint32_t i = 0; i < n; ++i) {
            keys.push_back(i);
        }
        break;
    case KeySet::Clustered: {
        // That table for `count` keys: two buckets for every three, a bucket
        // of s keys cut into bit_floor(s / 4) stretches.
        const std::uint64_t buckets = std::max<std::uint64_t>(1, (std::uint64_t{n} * 2 + 2) / 3);
        const std::uint64_t width = (std::uint64_t{1} << 32) / buckets;
        std::uint64_t run = 1;
        for (std::uint64_t s = 12; s <= std::min<std::uint64_t>(width, n); ++s) {
            if (s * std::bit_floor(s / 4 + 1) <= width) {
                run = s;
            }
        }
        // Never more runs than buckets, however few keys.
        run = std::max(run, (n + buckets - 1) / buckets);
        const std::uint64_t runs = (n + run - 1) / run;
        const std::uint64_t apart = std::max<std::uint64_t>(1, buckets / runs);
        for (std::uint64_t r = 0; r < runs && keys.size() < n; ++r) {
            const std::uint64_t bucket = std::min(buckets - 1, r * apart);
            // The smallest key of the bucket: its share reaches `bucket`.
            const std::uint64_t first = ((bucket << 32) + buckets - 1) / buckets;
            for (std::uint64_t i = 0; i < run && keys.size() < n; ++i) {
                keys.push_back(static_cast<std::uint32_t>(first + i));
            }
        }
        break;
    }
    }
    return keys;
}
