// The pairing of old and new lines: a longest common subsequence, checked
// against a plain table of lengths, and the pairs diff itself would show
// where the choice matters.
#include "LinePairing.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<LineKey> Keys(const std::string& lines) {
    std::vector<LineKey> keys;
    for (const char c : lines) {
        keys.push_back({static_cast<std::uint64_t>(c), 0});
    }
    return keys;
}

// The same lines as keys of 32 bits, spread over both halves so that each
// half alone tells only some of them apart: a pairing that looked at the
// low or the high 16 bits only would pair lines that differ.
std::vector<std::uint32_t> Narrow(const std::vector<LineKey>& keys) {
    std::vector<std::uint32_t> narrow;
    for (const LineKey& key : keys) {
        EXPECT_LT(key.Bits, 1u << 17) << "two keys would meet";
        const auto v = static_cast<std::uint32_t>(key.Bits);
        narrow.push_back((v >> 1) << 16 | (v & 1));
    }
    return narrow;
}

// The length of a longest common subsequence, by the quadratic table.
std::size_t CommonLength(const std::vector<LineKey>& a, const std::vector<LineKey>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
        }
    }
    return t[0][0];
}

// Both indexes rising, and every pair a pair of equal lines.
void ExpectCommon(const std::vector<LineKey>& a, const std::vector<LineKey>& b,
                  const std::vector<LinePair>& pairs) {
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        ASSERT_GE(pairs[p].Old, 0);
        ASSERT_LT(pairs[p].Old, static_cast<std::int64_t>(a.size()));
        ASSERT_LT(pairs[p].New, static_cast<std::int64_t>(b.size()));
        EXPECT_EQ(a[static_cast<std::size_t>(pairs[p].Old)],
                  b[static_cast<std::size_t>(pairs[p].New)]);
        if (p > 0) {
            ASSERT_LT(pairs[p - 1].Old, pairs[p].Old);
            ASSERT_LT(pairs[p - 1].New, pairs[p].New);
        }
    }
}

struct PairCase {
    const char* name;
    std::string before;
    std::string after;
    std::vector<LinePair> pairs;
};

TEST(LinePairing, PairsAsDiffDoes) {
    const PairCase cases[] = {
        {"both empty", "", "", {}},
        {"all new", "", "ab", {}},
        {"all gone", "ab", "", {}},
        {"unchanged", "abc", "abc", {{0, 0}, {1, 1}, {2, 2}}},
        {"inserted in the middle", "abc", "abxc", {{0, 0}, {1, 1}, {2, 3}}},
        {"inserted first", "abc", "xabc", {{0, 1}, {1, 2}, {2, 3}}},
        {"inserted last", "abc", "abcx", {{0, 0}, {1, 1}, {2, 2}}},
        {"removed first", "abc", "bc", {{1, 0}, {2, 1}}},
        {"removed last", "abc", "ab", {{0, 0}, {1, 1}}},
        {"one changed", "abc", "axc", {{0, 0}, {2, 2}}},
        {"nothing in common", "abc", "xyz", {}},
        // A duplicated line: the copy is the new one, after the first.
        {"line duplicated", "abc", "abbc", {{0, 0}, {1, 1}, {2, 3}}},
        {"swapped", "ab", "ba", {{1, 0}}},
        {"inserted and removed apart",
         "abcdef",
         "xabcdf",
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 5}}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = Keys(c.before);
        const auto b = Keys(c.after);
        const auto pairs = PairLines(a, b);
        ExpectCommon(a, b, pairs);
        EXPECT_EQ(pairs.size(), CommonLength(a, b));
        EXPECT_EQ(pairs, c.pairs);
    }
}

// Random files over few kinds of line, so that lines repeat and the search
// has choices to make: always a longest common subsequence.
TEST(LinePairing, FindsALongestCommonSubsequence) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        const int kinds = 1 + static_cast<int>(random() % 5);
        std::vector<LineKey> a(random() % 40);
        std::vector<LineKey> b(random() % 40);
        for (auto* side : {&a, &b}) {
            for (LineKey& key : *side) {
                key = {random() % static_cast<unsigned>(kinds), 0};
            }
        }
        if (round % 3 == 0) {
            b = a; // an edit of a, as files mostly are
            for (int e = static_cast<int>(random() % 6); e > 0; --e) {
                const std::size_t at = b.empty() ? 0 : random() % b.size();
                if (random() % 2 == 0 && !b.empty()) {
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                } else {
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), LineKey{random() % 9, 0});
                }
            }
        }
        const auto pairs = PairLines(a, b);
        ExpectCommon(a, b, pairs);
        ASSERT_EQ(pairs.size(), CommonLength(a, b)) << "round " << round;
        // The narrow keys' pairing is the one a diff writes: it must not
        // choose otherwise.
        ASSERT_EQ(PairLines(Narrow(a), Narrow(b)), pairs) << "round " << round;
    }
}

// Keys that differ only in their tag are different lines.
TEST(LinePairing, TagsTellKeysApart) {
    const std::vector<LineKey> a = {{1, 0}, {2, 0}};
    const std::vector<LineKey> b = {{1, 1}, {2, 0}};
    EXPECT_EQ(PairLines(a, b), (std::vector<LinePair>{{1, 1}}));
}

// A file shuffled through would cost the search the square of its length;
// it settles instead, still pairing only equal lines, and an inserted line
// every hundred keeps every old line paired; so does one every twenty, more
// lines added than the search's two halves could ever meet across.
TEST(LinePairing, LongFilesStayFast) {
    constexpr std::size_t N = 200000;
    std::vector<LineKey> a(N);
    for (std::size_t i = 0; i < N; ++i) {
        a[i] = {i % 5000, 0};
    }
    std::vector<LineKey> shuffled = a;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const auto insertedEvery = [&](std::size_t every) {
        std::vector<LineKey> inserted;
        for (std::size_t i = 0; i < N; ++i) {
            if (i % every == every / 2) {
                inserted.push_back(a[i / 2]); // a copy of an earlier line
            }
            inserted.push_back(a[i]);
        }
        return inserted;
    };
    const auto inserted = insertedEvery(100);
    const auto denser = insertedEvery(20);
    const auto start = std::chrono::steady_clock::now();
    const auto mixed = PairLines(a, shuffled);
    const auto grown = PairLines(a, inserted);
    const auto grownMore = PairLines(a, denser);
    const auto took = std::chrono::steady_clock::now() - start;
    ExpectCommon(a, shuffled, mixed);
    ExpectCommon(a, inserted, grown);
    ExpectCommon(a, denser, grownMore);
    EXPECT_GT(mixed.size(), 0U);
    EXPECT_EQ(grown.size(), N);
    EXPECT_EQ(grownMore.size(), N);
    EXPECT_LT(took, std::chrono::seconds(20));
    // Where the search settles, too, narrow keys choose as wide ones do.
    EXPECT_EQ(PairLines(Narrow(a), Narrow(shuffled)), mixed);
    EXPECT_EQ(PairLines(Narrow(a), Narrow(denser)), grownMore);
}

} // namespace
