// The body list as the user hands it over: load it, and look up the keys it
// holds and a few it may not, against a search of the whole text.
#include "BodyList.h"
#include "Reference.h"
#include "Workspace.h"

#include <cstring>
#include <set>
#include <utility>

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

    const BodyIndex index = BuildBodyIndex(BodyText);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [a, b] : keys) {
        const auto name = LookupBodyName(index, a, b);
        const auto expected = ReferenceLookup(text, a, b);
        Require(name.has_value() == expected.has_value(), "a name is found exactly when present");
        Require(!name || std::string(*name) == *expected, "the name is the first match's");
    }
    return 0;
}
