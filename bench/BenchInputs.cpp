#include "BenchInputs.h"
#include "DatabaseWriter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string_view>

namespace {

// A bijection on 32 bits: distinct indexes give distinct keys, and keys made
// from indexes with the top bit set never meet those made from the others.
std::uint32_t Mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

std::uint32_t PresentKey(std::uint32_t i) {
    return Mix(i & 0x7FFFFFFFu);
}

std::uint32_t AbsentKey(std::uint32_t i) {
    return Mix(i | 0x80000000u);
}

void AppendKey(std::string& out, std::uint32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X %04X", key >> 16, key & 0xFFFFu);
    out.append(text);
}

// Names hold no four hexadecimal digits, a space and four more, so that no
// key occurs in them by chance.
constexpr std::array<std::string_view, 16> Words = {
    "saloon", "estate",  "coupe",   "hatchback", "roadster", "van",  "pickup",  "cabriolet",
    "sport",  "comfort", "touring", "eco",       "plus",     "line", "edition", "automatic"};

void AppendName(std::string& out, std::mt19937_64& random) {
    out.push_back(static_cast<char>('G' + random() % 20)); // a capital that is no hex digit
    const std::size_t words = 1 + random() % 4;
    for (std::size_t w = 0; w < words; ++w) {
        out.push_back(' ');
        out.append(Words[random() % Words.size()]);
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, " %u.%u %ud %u", static_cast<unsigned>(1 + random() % 4),
                  static_cast<unsigned>(random() % 10), static_cast<unsigned>(2 + random() % 4),
                  static_cast<unsigned>(1990 + random() % 35));
    out.append(tail);
}

std::uint32_t PickKey(std::mt19937_64& random, const std::vector<std::uint32_t>& present) {
    const std::uint64_t r = random();
    if (!present.empty() && (r & 1) == 0) {
        return present[(r >> 1) % present.size()];
    }
    return AbsentKey(static_cast<std::uint32_t>(r >> 32));
}

} // namespace

namespace {

// The list of MakeBodyList with the i-th distinct key keyOf(i); `used` is
// set to how many distinct keys it holds.
template <class KeyOf>
BodyListText MakeList(std::int32_t lines, std::uint64_t seed, KeyOf keyOf, std::uint32_t& used) {
    std::mt19937_64 random(seed);
    BodyListText list;
    std::uint32_t next = 0; // index of the next key not yet written
    for (std::int32_t line = 0; line < lines; ++line) {
        const std::uint64_t kind = random() % 1000;
        std::uint32_t key = 0;
        if (kind < 10 && next > 0) {
            key = keyOf(static_cast<std::uint32_t>(random() % next)); // a repeat: loses
        } else {
            key = keyOf(next++);
            list.Keys.push_back(key);
            used = std::max(used, next);
        }
        AppendKey(list.Text, key);
        if (kind >= 10 && kind < 15) {
            list.Text.append("\r\n"); // the line end right behind the key
            continue;
        }
        list.Text.push_back(kind >= 15 && kind < 35 ? '\t' : ' ');
        if (kind >= 35 && kind < 40) {
            list.Text.append("\r\n"); // an empty name
            continue;
        }
        AppendName(list.Text, random);
        if (kind >= 40 && kind < 45) {
            // The next key first occurs here, inside this name.
            list.Text.append(" see ");
            AppendKey(list.Text, keyOf(next));
            used = std::max(used, next + 1);
            list.Text.append(" too");
        }
        list.Text.append("\r\n");
    }
    return list;
}

} // namespace

BodyListText MakeBodyList(std::int32_t lines, std::uint64_t seed, KeySet keys) {
    std::uint32_t used = 0;
    BodyListText list = MakeList(lines, seed, PresentKey, used);
    if (keys == KeySet::Random) {
        return list;
    }
    // The same lines again with the crafted keys, as many as the list holds.
    const std::vector<std::uint32_t> crafted = CraftedKeys(keys, used);
    return MakeList(
        lines, seed, [&](std::uint32_t i) { return crafted[i]; }, used);
}

std::string MakeDatabase(std::int64_t entries, std::int32_t sections,
                         const std::vector<std::uint32_t>& present, std::uint64_t seed) {
    if (sections < 1) {
        return {};
    }
    std::mt19937_64 random(seed);
    DatabaseLayout layout;
    layout.Sections.resize(static_cast<std::size_t>(sections));
    const std::int64_t perSection = entries / sections;
    const std::int64_t extra = entries % sections;
    for (std::int32_t k = 0; k < sections; ++k) {
        SectionLayout& section = layout.Sections[static_cast<std::size_t>(k)];
        // E varies, and the bytes it skips hold something, as real headers do.
        constexpr std::array<std::uint32_t, 5> Offsets = {2, 4, 8, 16, 30};
        const std::uint32_t e = Offsets[random() % Offsets.size()];
        for (std::uint32_t i = 2; i < e; ++i) {
            section.Skipped.push_back(static_cast<std::uint8_t>(random() & 0xFF));
        }
        const std::int64_t count = perSection + (k < extra ? 1 : 0);
        section.Entries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t key = PickKey(random, present);
            const std::uint64_t r = random();
            const std::uint32_t high = static_cast<std::uint32_t>(r & 0xFF);
            // Mostly prices of a few dozen units; now and then the widest value.
            const std::uint32_t low = (r >> 8) % 16 == 0
                                          ? static_cast<std::uint32_t>((r >> 12) & 0xFFFFFF)
                                          : static_cast<std::uint32_t>((r >> 12) % 100000);
            section.Entries.push_back({static_cast<std::uint16_t>(key >> 16),
                                       static_cast<std::uint16_t>(key & 0xFFFF), high << 24 | low});
        }
    }
    const LaidDatabase db = LayDatabase(layout);
    if (db.Failed()) {
        return {};
    }
    return std::string(db.Bytes.begin(), db.Bytes.end());
}

std::vector<std::uint32_t> MakeQueries(std::size_t count, const std::vector<std::uint32_t>& present,
                                       std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint32_t> queries;
    queries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        queries.push_back(PickKey(random, present));
    }
    return queries;
}
