// Two databases compared section by section, each section's keys aligned as
// diff aligns lines.
#include "DatabaseWriter.h"
#include "LinePairing.h"
#include "Patch.h"
#include "SectionFormat.h"

#include <algorithm>

namespace {

std::uint32_t KeyBits(const Entry& e) {
    return std::uint32_t{e.CodeA} << 16 | e.CodeB;
}

void DiffSection(std::int32_t k, const std::vector<Entry>& a, const std::vector<Entry>& b,
                 std::vector<Difference>& out) {
    std::vector<LineKey> keysA(a.size()), keysB(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        keysA[i] = {KeyBits(a[i]), 0};
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        keysB[j] = {KeyBits(b[j]), 0};
    }
    const auto previous = [&](std::int64_t j) -> std::optional<EntryKey> {
        if (j == 0) {
            return std::nullopt;
        }
        return KeyOf(b[static_cast<std::size_t>(j - 1)]);
    };
    std::int64_t i = 0;
    std::int64_t j = 0;
    const auto stretch = [&](std::int64_t iEnd, std::int64_t jEnd) {
        for (; i < iEnd; ++i) {
            const Entry& e = a[static_cast<std::size_t>(i)];
            out.push_back({ChangeKind::Removed, k, i, -1, KeyOf(e), e.Value, 0, std::nullopt});
        }
        for (; j < jEnd; ++j) {
            const Entry& e = b[static_cast<std::size_t>(j)];
            out.push_back({ChangeKind::Inserted, k, -1, j, KeyOf(e), 0, e.Value, previous(j)});
        }
    };
    for (const LinePair& p : PairLines(keysA, keysB)) {
        stretch(p.Old, p.New);
        const Entry& was = a[static_cast<std::size_t>(p.Old)];
        const Entry& now = b[static_cast<std::size_t>(p.New)];
        if (was.Value != now.Value) {
            out.push_back(
                {ChangeKind::Changed, k, p.Old, p.New, KeyOf(was), was.Value, now.Value, {}});
        }
        i = p.Old + 1;
        j = p.New + 1;
    }
    stretch(static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(b.size()));
}

} // namespace

std::string KeyText(const EntryKey& key) {
    return Hex(key.CodeA, 4) + " " + Hex(key.CodeB, 4);
}

std::vector<Difference> DiffTables(const SectionTable& before, const SectionTable& after) {
    std::vector<Difference> out;
    const std::int32_t count = std::max(before.SectionCount(), after.SectionCount());
    const std::vector<Entry> none;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::vector<Entry> a = k < before.SectionCount() ? EntriesOf(before, k) : none;
        const std::vector<Entry> b = k < after.SectionCount() ? EntriesOf(after, k) : none;
        DiffSection(k, a, b, out);
    }
    return out;
}
