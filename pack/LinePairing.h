// Which lines of a new file are the old file's lines, as diff finds them:
// Myers' shortest edit script over lines compared whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// What a line is compared by: two lines are the same when their keys are.
struct LineKey {
    std::uint64_t Bits = 0;
    std::uint32_t Tag = 0;
    bool operator==(const LineKey&) const = default;
    auto operator<=>(const LineKey&) const = default;
};

struct LinePair {
    std::int64_t Old = 0;
    std::int64_t New = 0;
    bool operator==(const LinePair&) const = default;
};

// The lines that stay, in order, both indexes ascending: the common start
// and end first, then, between them, a longest common subsequence found by
// Myers' algorithm in O((N + M) D). Lines that the other side does not hold
// at all are set aside before the search, as GNU diff does, which keeps D to
// the lines that moved. A search that goes past a thousand steps takes
// the furthest point it has reached and goes on from there, so a file
// shuffled through costs time in proportion to its length, not its square;
// what it finds is then still common, if not always the longest.
std::vector<LinePair> PairLines(std::span<const LineKey> before, std::span<const LineKey> after);
// Keys of 32 bits, such as an entry's codes, paired as above: a quarter of
// the memory for a long section.
std::vector<LinePair> PairLines(std::span<const std::uint32_t> before,
                                std::span<const std::uint32_t> after);
// The same into `pairs`, whose room is kept from one call to the next.
void PairLines(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after,
               std::vector<LinePair>& pairs);
