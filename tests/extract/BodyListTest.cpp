// Look-up of names: the index must give exactly what a first-occurrence
// search of the whole text gives.
#include "BodyList.h"
#include "CraftedKeys.h"
#include "Fixtures.h"
#include "Reference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

std::optional<std::string> Lookup(const std::string& text, std::uint16_t a, std::uint16_t b) {
    const HeldFile held = Hold(text);
    const BodyIndex index = BuildBodyIndex(held);
    const auto name = LookupBodyName(index, a, b);
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

// The plain search of the whole text, written apart from the index.
std::optional<std::string> Literal(const std::string& held, std::uint16_t a, std::uint16_t b) {
    return ReferenceLookup(held, a, b);
}

} // namespace

TEST(LookupBodyName, FindsTheFirstOccurrenceOfTheKey) {
    struct Case {
        const char* name;
        std::string text;
        std::uint16_t a, b;
        std::optional<std::string> expected;
    };
    const std::string longName(300, 'x');
    const std::vector<Case> cases = {
        {"plain line", "0012 0340 Example name\r\n", 0x0012, 0x0340, "Example name"},
        {"second line", "0001 0002 A\r\n0012 0340 B\r\n", 0x0012, 0x0340, "B"},
        {"pair the other way round", "0340 0012 Reversed\r\n", 0x0012, 0x0340, std::nullopt},
        {"lowercase digits", "00ab 0340 Lower\r\n", 0x00AB, 0x0340, std::nullopt},
        {"tab after the key", "0012 0340\tTabbed\r\n", 0x0012, 0x0340, "Tabbed"},
        {"inside an earlier name", "0001 0002 see 0012 0340 inside\r\n0012 0340 Real\r\n", 0x0012,
         0x0340, "inside"},
        {"overlapping keys", "0012 0340 0056 rest\r\n", 0x0340, 0x0056, "rest"},
        {"overlapping keys, first", "0012 0340 0056 rest\r\n", 0x0012, 0x0340, "0056 rest"},
        {"zero byte hides the rest",
         std::string("0001 0002 A\r\n\0"
                     "0012 0340 Hidden\r\n",
                     31),
         0x0012, 0x0340, std::nullopt},
        {"before the zero byte",
         std::string("0001 0002 A\r\n\0"
                     "0012 0340 Hidden\r\n",
                     31),
         0x0001, 0x0002, "A"},
        {"LF line ends", "0012 0340 Unix\n0001 0002 B\n", 0x0012, 0x0340, "Unix"},
        {"last line without an end", "0001 0002 A\r\n0012 0340 Last", 0x0012, 0x0340, "Last"},
        {"empty name", "0012 0340 \r\n", 0x0012, 0x0340, ""},
        {"line end right after the key", "0012 0340\r\nNext line\r\n", 0x0012, 0x0340, ""},
        {"key ends the text", "junk 0012 0340", 0x0012, 0x0340, ""},
        {"name longer than 199", "0012 0340 " + longName + "\r\n", 0x0012, 0x0340, longName},
        {"largest codes", "FFFF FFFF Max\r\n0000 0000 Zero\r\n", 0xFFFF, 0xFFFF, "Max"},
        {"smallest codes", "FFFF FFFF Max\r\n0000 0000 Zero\r\n", 0x0000, 0x0000, "Zero"},
        {"broken key", "00 12 0340 No\r\n", 0x0012, 0x0340, std::nullopt},
        {"empty text", "", 0x0012, 0x0340, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup(c.text, c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(Literal(c.text, c.a, c.b), c.expected) << c.name << " (reference)";
    }
}

TEST(LookupBodyName, NoBodyListGivesNoName) {
    const HeldFile none;
    const BodyIndex index = BuildBodyIndex(none);
    EXPECT_EQ(LookupBodyName(index, 0x0012, 0x0340), std::nullopt);
    EXPECT_EQ(LookupBodyName(index, 0, 0), std::nullopt);
}

// Random texts pieced together from codes, separators and line ends, so that
// keys overlap, break, repeat and sit inside names.
TEST(LookupBodyName, AgreesWithThePlainSearchOnRandomTexts) {
    std::mt19937 random(20261222);
    const std::uint16_t codes[] = {0x0000, 0x0001, 0x00A0, 0x0F01, 0xFFFF, 0x1A2B};
    const char* pieces[] = {" ", " ", " ", "\t", "\r\n", "\n", "\r", "x", "a", "", "00"};
    int found = 0;
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const std::size_t count = random() % 60;
        for (std::size_t i = 0; i < count; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", codes[random() % std::size(codes)]);
            text += code;
            text += pieces[random() % std::size(pieces)];
            if (random() % 200 == 0) {
                text.push_back('\0');
            }
        }
        const HeldFile held = Hold(text);
        const BodyIndex index = BuildBodyIndex(held);
        for (const std::uint16_t a : codes) {
            for (const std::uint16_t b : codes) {
                const auto name = LookupBodyName(index, a, b);
                const auto expected = Literal(text, a, b);
                ASSERT_EQ(name.has_value(), expected.has_value()) << text;
                if (name) {
                    ASSERT_EQ(std::string(*name), *expected) << text;
                    ++found;
                }
            }
        }
    }
    EXPECT_GT(found, 1000) << "the texts should hold many keys";
}

// A list of megabytes is looked through in stretches, one a thread: keys
// that start at every place of a 64-byte block, that stand across the ends
// of the stretches and that repeat far apart must come out as the plain
// reading of the whole text has them.
TEST(LookupBodyName, AgreesWithThePlainReadingOnAListOfMegabytes) {
    std::mt19937 random(20261224);
    std::string text;
    std::set<std::pair<std::uint16_t, std::uint16_t>> keys;
    while (text.size() < (3u << 20)) {
        const auto a = static_cast<std::uint16_t>(random() % 3000);
        const auto b = static_cast<std::uint16_t>(random());
        keys.insert({a, b});
        char key[16];
        std::snprintf(key, sizeof key, "%04X %04X", a, b);
        text += key;
        // Names of 0 to 70 bytes move the next key through every offset;
        // some hold a key of their own, some lines end in LF alone.
        text += ' ' + std::string(random() % 71, static_cast<char>('a' + random() % 26));
        if (random() % 50 == 0) {
            text += " 0ABC 0DEF";
        }
        text += random() % 7 == 0 ? "\n" : "\r\n";
    }
    keys.insert({0x0ABC, 0x0DEF});
    const HeldFile held = Hold(text);
    const BodyIndex index = BuildBodyIndex(held);
    const ReferenceNames reference(text);
    for (const auto& [a, b] : keys) {
        const auto name = LookupBodyName(index, a, b);
        const auto expected = reference.Find(a, b);
        ASSERT_EQ(name.has_value(), expected.has_value()) << a << " " << b;
        ASSERT_EQ(*name, *expected) << a << " " << b;
    }
    EXPECT_EQ(index.Count, keys.size());
}

namespace {

// "AAAA BBBB name" CR LF for each key.
std::string ListOf(const std::vector<std::uint32_t>& keys) {
    std::string text;
    text.reserve(keys.size() * 20);
    char line[32];
    for (const std::uint32_t key : keys) {
        std::snprintf(line, sizeof line, "%04X %04X n%u\r\n", key >> 16, key & 0xFFFF, key % 977);
        text += line;
    }
    return text;
}

// Time of looking up each of `keys` in `index` once: the mean of as many
// passes as fill a fiftieth of a second (processor time where std::clock
// gives it, as on Linux), so that a clock that ticks coarsely (the
// emulator's) still tells the key sets apart; the least of `rounds`.
double LookUpSeconds(const BodyIndex& index, const std::vector<std::uint32_t>& keys, int rounds) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const std::clock_t start = std::clock();
        std::clock_t took = 0;
        int passes = 0;
        do {
            std::size_t found = 0;
            for (const std::uint32_t key : keys) {
                found += LookupBodyName(index, static_cast<std::uint16_t>(key >> 16),
                                        static_cast<std::uint16_t>(key & 0xFFFF))
                             .has_value();
            }
            EXPECT_EQ(found, keys.size());
            ++passes;
            took = std::clock() - start;
        } while (took < CLOCKS_PER_SEC / 50);
        best = std::min(best, static_cast<double>(took) / CLOCKS_PER_SEC / passes);
    }
    return best;
}

// Distinct keys at random.
std::vector<std::uint32_t> RandomKeys(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> keys;
    while (keys.size() < count) {
        const auto key = static_cast<std::uint32_t>(random());
        if (seen.insert(key).second) {
            keys.push_back(key);
        }
    }
    return keys;
}

// The index of `text` holds `distinct` keys, within 16 bytes each, and
// gives each key of `asked` the name the plain reading gives. Returns the
// index's longest name.
std::size_t ExpectIndexAgrees(const std::string& text, const std::vector<std::uint32_t>& asked,
                              std::size_t distinct, const std::string& what) {
    const HeldFile held = Hold(text);
    const BodyIndex index = BuildBodyIndex(held);
    EXPECT_EQ(index.Count, distinct) << what;
    EXPECT_LE(BodyIndexBytes(index), 16 * distinct + 64) << what;
    const ReferenceNames reference(text);
    std::size_t wrong = 0;
    for (const std::uint32_t key : asked) {
        const auto a = static_cast<std::uint16_t>(key >> 16);
        const auto b = static_cast<std::uint16_t>(key & 0xFFFF);
        wrong += LookupBodyName(index, a, b) != reference.Find(a, b);
    }
    EXPECT_EQ(wrong, 0u) << what;
    return index.LongestName;
}

} // namespace

// Sets a list could pick against a table by value or by a fixed hash: every
// key still gets its own name, and its neighbours, which are not in the list
// (or are, for the runs), get what the plain reading gives. Sizes around the
// point where a bucket is crowded, and large enough that the runs and the
// dense keys fill whole stretches.
TEST(BuildBodyIndex, CraftedKeySetsFindEveryName) {
    for (const KeySet set : AllKeySets) {
        for (const std::size_t count : {1u, 11u, 12u, 13u, 100u, 5'000u, 100'000u}) {
            const std::vector<std::uint32_t> keys = CraftedKeys(set, count);
            ASSERT_EQ(std::set<std::uint32_t>(keys.begin(), keys.end()).size(), count)
                << KeySetName(set) << " " << count << " keys are distinct";
            std::vector<std::uint32_t> asked;
            for (const std::uint32_t key : keys) {
                asked.insert(asked.end(), {key, key - 1, key + 1});
            }
            (void)ExpectIndexAgrees(ListOf(keys), asked, count,
                                    std::string(KeySetName(set)) + ", " + std::to_string(count) +
                                        " keys");
        }
    }
}

// No crafted set makes a look-up much slower than random keys of the same
// count. Every look-up is a hash, a shift and a slot whatever the keys, and
// measured the crafted sets take 0.6 to 1.1 times as long; the bound is 2 so
// that a busy or sanitized build does not fail it. An index by value took
// 2.2 to 3.3 times as long for the clustered keys, the seeded hash before it
// 1.2 to 4.7 times for the multiplicative ones, as its seed fell. Processor
// time, the least of several passes, taken in turns.
TEST(BuildBodyIndex, NoKeySetIsMuchSlowerThanRandomKeys) {
    constexpr std::size_t Count = 100'000;
    const std::vector<std::uint32_t> random = CraftedKeys(KeySet::Random, Count);
    const std::string randomText = ListOf(random);
    const HeldFile randomHeld = Hold(randomText);
    const BodyIndex randomIndex = BuildBodyIndex(randomHeld);
    for (const KeySet set : AllKeySets) {
        if (set == KeySet::Random) {
            continue;
        }
        const std::vector<std::uint32_t> crafted = CraftedKeys(set, Count);
        const std::string text = ListOf(crafted);
        const HeldFile held = Hold(text);
        const BodyIndex index = BuildBodyIndex(held);
        double randomSeconds = 1e9;
        double craftedSeconds = 1e9;
        for (int turn = 0; turn < 3; ++turn) {
            randomSeconds = std::min(randomSeconds, LookUpSeconds(randomIndex, random, 3));
            craftedSeconds = std::min(craftedSeconds, LookUpSeconds(index, crafted, 3));
        }
        RecordProperty(std::string(KeySetName(set)) + "_seconds", std::to_string(craftedSeconds));
        RecordProperty("random_seconds", std::to_string(randomSeconds));
        EXPECT_LT(craftedSeconds, 2 * randomSeconds)
            << KeySetName(set) << " " << craftedSeconds << " s against " << randomSeconds
            << " s for random keys";
    }
}

// The index stays within 16 bytes a distinct key, plus a few for an empty
// table, whatever the list repeats or leaves out.
TEST(BuildBodyIndex, HoldsAtMostSixteenBytesPerDistinctKey) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t distinct;
    };
    std::string repeated;
    for (int i = 0; i < 50'000; ++i) {
        repeated += "0012 0340 again\r\n";
    }
    std::string dense; // a key every five characters, each a new one
    for (std::uint32_t i = 0; i < 40'000; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X ", i);
        dense += code;
    }
    // Nearly half the lines repeat a key: an index sized for every line
    // would hold too many groups for the keys that are there.
    const std::vector<std::uint32_t> halfKeys = RandomKeys(20'000, 9);
    std::vector<std::uint32_t> halfRepeated = halfKeys;
    halfRepeated.insert(halfRepeated.end(), halfKeys.begin(), halfKeys.begin() + 19'000);
    const std::vector<Case> cases = {
        {"one key", "0012 0340 A\r\n", 1},
        {"nearly half the lines repeat a key", ListOf(halfRepeated), 20'000},
        {"one key many times", repeated, 1},
        {"keys overlapping all along", dense, 39'999},
        {"random keys", ListOf(RandomKeys(30'000, 7)), 30'000},
        {"a few keys", ListOf(RandomKeys(5, 8)), 5},
    };
    for (const Case& c : cases) {
        const HeldFile held = Hold(c.text);
        const BodyIndex index = BuildBodyIndex(held);
        EXPECT_EQ(index.Count, c.distinct) << c.name;
        EXPECT_LE(BodyIndexBytes(index), 16 * c.distinct + 64) << c.name;
    }
}

// A list that repeats some of its keys: each key's name is its first line's
// whichever way the index is laid out, with a region's slots for every line
// (few repeats), placed again for the distinct keys alone (more), or grouped
// again (most). Long enough that the build is shared between threads.
TEST(BuildBodyIndex, KeysRepeatedLaterKeepTheirFirstName) {
    struct Case {
        const char* name;
        std::size_t repeats; // of 40,000 keys, each once more with another name
    };
    const std::vector<Case> cases = {
        {"no key repeats", 0},
        {"one key in a hundred repeats", 400},
        {"one key in ten repeats", 4'000},
        {"two keys in five repeat", 16'000},
    };
    const std::vector<std::uint32_t> keys = RandomKeys(40'000, 11);
    for (const Case& c : cases) {
        std::string text;
        std::size_t longest = 0;
        char line[64];
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const int length = std::snprintf(line, sizeof line, "%04X %04X first %zu\r\n",
                                             keys[i] >> 16, keys[i] & 0xFFFF, i);
            text += line;
            longest = std::max<std::size_t>(longest, static_cast<std::size_t>(length) - 12);
        }
        // Repeats every so often through the keys, with longer names, which
        // must not count as the longest.
        for (std::size_t r = 0; r < c.repeats; ++r) {
            const std::uint32_t key = keys[r * keys.size() / std::max<std::size_t>(c.repeats, 1)];
            std::snprintf(line, sizeof line, "%04X %04X a later and much longer name\r\n",
                          key >> 16, key & 0xFFFF);
            text += line;
        }
        ASSERT_GE(text.size(), 512u * 1024) << c.name;
        EXPECT_EQ(ExpectIndexAgrees(text, keys, keys.size(), c.name), longest) << c.name;
    }
}

// Keys closer together than a list's usual lines outgrow the room the scan
// reserves for each thread's stretch: the keys past it, and their regrouping,
// must come out as the plain reading has them.
TEST(BuildBodyIndex, KeysPackedCloserThanUsualLinesAreAllFound) {
    std::string text; // lines of nothing but a key, each a new one
    for (std::uint32_t i = 0; text.size() < 640u * 1024; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%04X %04X\r\n", (i * 7) & 0xFFFF, i >> 16);
        text += code;
    }
    const ReferenceNames reference(text);
    std::vector<std::uint32_t> keys;
    for (const auto& [key, name] : reference.All()) {
        keys.push_back(key);
    }
    (void)ExpectIndexAgrees(text, keys, keys.size(), "keys packed close");
}
