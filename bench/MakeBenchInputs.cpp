// Writes a generated database and body list to files, for timing the
// command-line tool as a whole process.
//
//   make_bench_inputs ENTRIES SECTIONS LINES DATABASE BODYLIST [KEYS]
//
// KEYS is random (the default), multiplicative, dense or clustered: the set
// of keys the body list holds (CraftedKeys.h).
#include "BenchInputs.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

template <typename Number> bool Parse(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

bool Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good();
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t entries = 0;
    std::int32_t sections = 0;
    std::int32_t lines = 0;
    const std::optional<KeySet> keys = argc == 7 ? KeySetNamed(argv[6]) : KeySet::Random;
    if (argc < 6 || argc > 7 || !Parse(argv[1], entries) || !Parse(argv[2], sections) ||
        !Parse(argv[3], lines) || entries < sections || !keys) {
        std::fprintf(stderr,
                     "usage: make_bench_inputs ENTRIES SECTIONS LINES DATABASE BODYLIST [KEYS]\n"
                     "       (all counts above zero, ENTRIES at least SECTIONS; KEYS random,\n"
                     "       multiplicative, dense or clustered)\n");
        return 2;
    }
    // The same seeds as the benchmark program, so both time the same bytes.
    const BodyListText body = MakeBodyList(lines, 1000 + static_cast<std::uint64_t>(lines), *keys);
    const std::string database = MakeDatabase(entries, sections, body.Keys,
                                              static_cast<std::uint64_t>(entries * 7 + sections));
    if (database.empty()) {
        std::fprintf(stderr,
                     "make_bench_inputs: no database of %lld entries in %d sections fits "
                     "below 2 GiB\n",
                     static_cast<long long>(entries), sections);
        return 1;
    }
    if (!Save(argv[4], database) || !Save(argv[5], body.Text)) {
        std::fprintf(stderr, "make_bench_inputs: cannot write the files\n");
        return 1;
    }
    return 0;
}
