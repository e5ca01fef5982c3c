// The body list as the user hands it over: load it, and look up every key it
// holds and a few it may not, against a search of the whole text and a test
// of every position. Building the index and the look-ups must stay linear,
// and no list's look-ups much slower than those of random keys.
#include "BodyList.h"
#include "CraftedKeys.h"
#include "Reference.h"
#include "SlowCheck.h"
#include "Workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

bool Hex4(const std::uint8_t* p, std::uint16_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = p[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10; // never matches: the key is uppercase
        }
        if (digit < 0) {
            return false;
        }
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    return true;
}

// Fewer keys than this all sit in the first-level cache, and their look-ups
// take too little time to weigh one against another.
constexpr std::size_t TimedKeys = 4096;
// Each timing covers at least this many look-ups.
constexpr std::size_t TimedLookUps = 1 << 17;

// CPU time per look-up of each of `keys` in `index`, one timing of enough
// passes.
double SecondsPerLookUp(const BodyIndex& index, const std::vector<std::uint32_t>& keys) {
    const std::size_t passes = (TimedLookUps + keys.size() - 1) / keys.size();
    std::size_t found = 0;
    const CpuTimer timer;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (const std::uint32_t key : keys) {
            found += LookupBodyName(index, static_cast<std::uint16_t>(key >> 16),
                                    static_cast<std::uint16_t>(key))
                         .has_value();
        }
    }
    const double seconds = timer.Seconds();
    // Kept, so that no look-up is left out as unused.
    static volatile std::size_t sink = 0;
    sink = sink + found;
    return seconds / static_cast<double>(passes * keys.size());
}

// The least time per look-up of each of two sets, timed in turns: a moment
// when the machine's other work crowds the cache then falls on both alike
// rather than on all the timings of one.
LookUpTimes TimeInTurns(const BodyIndex& index, const std::vector<std::uint32_t>& keys,
                        const BodyIndex& randomIndex,
                        const std::vector<std::uint32_t>& randomKeys) {
    LookUpTimes times;
    for (int turn = 0; turn < 5; ++turn) {
        times.Asked = std::min(times.Asked, SecondsPerLookUp(index, keys));
        times.Random = std::min(times.Random, SecondsPerLookUp(randomIndex, randomKeys));
    }
    return times;
}

// A list of `count` random keys, one a line, held as a loaded file is.
HeldFile RandomList(std::size_t count) {
    std::string text;
    char line[16];
    for (const std::uint32_t key : CraftedKeys(KeySet::Random, count)) {
        std::snprintf(line, sizeof line, "%04X %04X\n", key >> 16, key & 0xFFFF);
        text += line;
    }
    HeldFile held;
    held.Data = std::make_unique<std::uint8_t[]>(text.size() + HeldFile::Spare);
    std::memcpy(held.Data.get(), text.data(), text.size());
    held.Size = static_cast<std::int32_t>(text.size());
    return held;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Workspace work;
    static const std::string path = work.File("body.txt");

    Save(path, data, size);
    HeldFile BodyText;
    Require(LoadBodyList(path, BodyText).Status == LoadStatus::Loaded, "any file loads");
    Require(BodyText.Size == static_cast<std::int32_t>(size), "the size is the file's");
    Require(size == 0 || std::memcmp(BodyText.Data.get(), data, size) == 0,
            "the bytes are the file's");
    Require(BodyText.Data[size] == 0, "a zero byte follows the text");

    // Key-shaped windows of the input, whatever stands between the halves,
    // and the extremes.
    std::set<std::pair<std::uint16_t, std::uint16_t>> keys = {{0, 0}, {0xFFFF, 0xFFFF}};
    for (std::size_t i = 0; i + 9 <= size && keys.size() < 64; ++i) {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        if (Hex4(data + i, a) && Hex4(data + i + 5, b)) {
            keys.insert({a, b});
        }
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CpuTimer referenceTimer;
    const ReferenceNames names(text);
    std::vector<std::uint32_t> all;
    all.reserve(names.All().size() + keys.size());
    for (const auto& [key, name] : names.All()) {
        all.push_back(key);
    }
    for (const auto& [a, b] : keys) {
        all.push_back(std::uint32_t{a} << 16 | b);
    }

    std::vector<std::optional<std::string_view>> expected(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expected[i] = names.Find(static_cast<std::uint16_t>(all[i] >> 16),
                                 static_cast<std::uint16_t>(all[i]));
    }
    const double referenceSeconds = referenceTimer.Seconds();

    const CpuTimer timer;
    const BodyIndex index = BuildBodyIndex(BodyText);
    RequireLinearTime(timer.Seconds(), referenceSeconds, size, "indexing the body list",
                      ThreadAllowance());
    const CpuTimer lookUpTimer;
    std::vector<std::optional<std::string_view>> found(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        found[i] = LookupBodyName(index, static_cast<std::uint16_t>(all[i] >> 16),
                                  static_cast<std::uint16_t>(all[i]));
    }
    RequireLinearTime(lookUpTimer.Seconds(), referenceSeconds, size,
                      "looking up the body list's keys");
    // Per look-up, against random keys of the same count: a key set that
    // crowds the index shows here even where its build is quick.
    if (index.Count >= TimedKeys) {
        const HeldFile randomText = RandomList(index.Count);
        const BodyIndex randomIndex = BuildBodyIndex(randomText);
        // Both in an order of their own at random: keys in the order of the
        // records would be read one after the other, which no database asks.
        std::vector<std::uint32_t> asked = all;
        std::vector<std::uint32_t> randomKeys = CraftedKeys(KeySet::Random, index.Count);
        std::mt19937 order(20261225);
        std::shuffle(asked.begin(), asked.end(), order);
        std::shuffle(randomKeys.begin(), randomKeys.end(), order);
        RequireQuickLookUps([&] { return TimeInTurns(index, asked, randomIndex, randomKeys); },
                            index.Count);
    }

    for (std::size_t i = 0; i < all.size(); ++i) {
        Require(found[i].has_value() == expected[i].has_value(),
                "a name is found exactly when present");
        Require(!found[i] || *found[i] == *expected[i], "the name is the first match's");
    }
    // The whole-text search for the few keys, as a check on the second reading.
    for (const auto& [a, b] : keys) {
        const auto name = LookupBodyName(index, a, b);
        const auto searched = ReferenceLookup(text, a, b);
        Require(name.has_value() == searched.has_value(), "a name is found exactly when present");
        Require(!name || std::string(*name) == *searched, "the name is the first match's");
    }
    return 0;
}
