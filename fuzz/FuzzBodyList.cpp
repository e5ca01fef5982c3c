// The body list as the user hands it over: load it, and look up every key it
// holds and a few it may not, against a search of the whole text and a test
// of every position. Building the index and the look-ups must stay linear.
#include "BodyList.h"
#include "Reference.h"
#include "SlowCheck.h"
#include "Workspace.h"

#include <cstring>
#include <set>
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
    std::vector<std::optional<std::string_view>> found(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        found[i] = LookupBodyName(index, static_cast<std::uint16_t>(all[i] >> 16),
                                  static_cast<std::uint16_t>(all[i]));
    }
    RequireLinearTime(timer.Seconds(), referenceSeconds, size,
                      "indexing the body list and looking up its keys");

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
