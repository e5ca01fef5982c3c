// Writes the sample database and body list that ship in examples/: four
// sections of made-up cars, and a body list that names about half of them;
// and a damaged database, which the tools refuse.
#include "DatabaseWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A fixed generator, so the files come out the same on every machine.
struct Lcg {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

struct Car {
    std::uint16_t codeA;
    std::uint16_t codeB;
    std::uint32_t value;
};

bool Save(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

const char* const Models[] = {"Corvan 1.6 GL",     "Meridia Estate", "Pellar Turbo",
                              "Saxby Coupe",       "Tamsin 2.0 V6",  "Orrin Van",
                              "Belmont Cabriolet", "Kestrel GTi",    "Loris 4x4",
                              "Varda Sedan",       "Quill Roadster", "Hollis Pickup"};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    Lcg random{2026};

    // Entry counts and entry area offsets per section; the second section
    // keeps a few header bytes before its entries.
    const int counts[] = {40, 64, 24, 48};
    const std::uint16_t offsets[] = {8, 16, 8, 8};
    std::vector<std::vector<Car>> sections;
    for (int k = 0; k < 4; ++k) {
        std::vector<Car> cars;
        for (int i = 0; i < counts[k]; ++i) {
            const auto codeA = static_cast<std::uint16_t>(0x0100 * (k + 1) + i);
            const auto codeB = static_cast<std::uint16_t>(random.Next() & 0x0FFF);
            const std::uint32_t condition = random.Next() % 6;
            const std::uint32_t price = 500000 + random.Next() % 14500000; // 500.000 to 15000.000
            cars.push_back({codeA, codeB, (condition << 24) | price});
        }
        sections.push_back(cars);
    }

    std::string body = "Tolvane sample body list: CodeA CodeB name\r\n";
    std::size_t model = 0;
    for (const auto& cars : sections) {
        for (std::size_t i = 0; i < cars.size(); i += 2) {
            char key[16];
            std::snprintf(key, sizeof key, "%04X %04X ", cars[i].codeA, cars[i].codeB);
            body += key;
            body += Models[model++ % std::size(Models)];
            body += "\r\n";
        }
    }

    DatabaseLayout layout;
    layout.AfterTag = {1, 0, 0};
    for (std::size_t k = 0; k < sections.size(); ++k) {
        SectionLayout& section = layout.Sections.emplace_back();
        section.Skipped.assign(offsets[k] - 2u, static_cast<std::uint8_t>(0xA0 + k));
        for (const Car& car : sections[k]) {
            section.Entries.push_back({car.codeA, car.codeB, car.value});
        }
    }
    const LaidDatabase db = LayDatabase(layout);
    if (db.Failed()) {
        std::fprintf(stderr, "make_examples: %s\n", db.Problem.c_str());
        return 1;
    }

    // A damaged database for the docs' failing example: section 0 (at 16,
    // up to the file's end at 100) puts its first entry at 100, outside.
    std::string broken(100, '\0');
    broken.replace(0, 5, "UCAR\0", 5);
    broken[8] = 16;
    broken[12] = 100;
    broken[16] = 84;

    if (!Save(dir + "sample.usedcar", std::string(db.Bytes.begin(), db.Bytes.end())) ||
        !Save(dir + "body.txt", body) || !Save(dir + "broken.usedcar", broken)) {
        std::fprintf(stderr, "make_examples: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
