// Two databases compared section by section, each section's keys aligned as
// diff aligns lines.
#include "DatabaseWriter.h"
#include "LinePairing.h"
#include "Patch.h"
#include "SectionFormat.h"
#include "SectionHelpers.h"

#include <algorithm>

namespace {

// What one thread keeps from section to section, so that each section's
// keys reuse the pages of the one before.
struct SectionScratch {
    std::vector<std::uint32_t> KeysA, KeysB;
    std::vector<LinePair> Pairs;
};

// The entries of section `k` of `table`, read where they lie; none when the
// table has no such section.
struct SectionEntries {
    SectionEntries(const SectionTable& table, std::int32_t k) : table_(table) {
        if (k < table.SectionCount()) {
            const Section s = table.SectionAt(k);
            first_ = s.FirstEntry;
            count_ = s.EntryCount;
        }
    }
    std::int64_t Count() const { return count_; }
    Entry operator[](std::int64_t i) const { return table_.EntryAt(first_ + EntryBytes * i); }
    void Keys(std::vector<std::uint32_t>& keys) const {
        keys.resize(static_cast<std::size_t>(count_));
        for (std::int64_t i = 0; i < count_; ++i) {
            keys[static_cast<std::size_t>(i)] = KeyBits(KeyOf((*this)[i]));
        }
    }

  private:
    const SectionTable& table_;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
};

void DiffSection(std::int32_t k, const SectionTable& before, const SectionTable& after,
                 SectionScratch& scratch, std::vector<Difference>& out) {
    const SectionEntries a(before, k);
    const SectionEntries b(after, k);
    a.Keys(scratch.KeysA);
    b.Keys(scratch.KeysB);
    const auto previous = [&](std::int64_t j) -> std::optional<EntryKey> {
        if (j == 0) {
            return std::nullopt;
        }
        return KeyOf(b[j - 1]);
    };
    std::int64_t i = 0;
    std::int64_t j = 0;
    const auto stretch = [&](std::int64_t iEnd, std::int64_t jEnd) {
        for (; i < iEnd; ++i) {
            const Entry e = a[i];
            out.push_back({ChangeKind::Removed, k, i, -1, KeyOf(e), e.Value, 0, std::nullopt});
        }
        for (; j < jEnd; ++j) {
            const Entry e = b[j];
            out.push_back({ChangeKind::Inserted, k, -1, j, KeyOf(e), 0, e.Value, previous(j)});
        }
    };
    PairLines(scratch.KeysA, scratch.KeysB, scratch.Pairs);
    for (const LinePair& p : scratch.Pairs) {
        stretch(p.Old, p.New);
        const Entry was = a[p.Old];
        const Entry now = b[p.New];
        if (was.Value != now.Value) {
            out.push_back(
                {ChangeKind::Changed, k, p.Old, p.New, KeyOf(was), was.Value, now.Value, {}});
        }
        i = p.Old + 1;
        j = p.New + 1;
    }
    stretch(a.Count(), b.Count());
}

} // namespace

std::string KeyText(const EntryKey& key) {
    return Hex(key.CodeA, 4) + " " + Hex(key.CodeB, 4);
}

std::vector<Difference> DiffTables(const SectionTable& before, const SectionTable& after) {
    const std::int32_t count = std::max(before.SectionCount(), after.SectionCount());
    // Sections are compared apart from each other, on helpers, and the
    // run's order is restored at the end.
    const auto entries = [&](std::size_t k) {
        const auto at = static_cast<std::int32_t>(k);
        return SectionEntries(before, at).Count() + SectionEntries(after, at).Count();
    };
    std::vector<std::vector<Difference>> found(static_cast<std::size_t>(count));
    ForEachSection<SectionScratch>(
        static_cast<std::size_t>(count), entries, [&](std::size_t k, SectionScratch& scratch) {
            DiffSection(static_cast<std::int32_t>(k), before, after, scratch, found[k]);
        });
    std::size_t differences = 0;
    for (const auto& part : found) {
        differences += part.size();
    }
    std::vector<Difference> out;
    out.reserve(differences);
    for (auto& part : found) {
        out.insert(out.end(), part.begin(), part.end());
        std::vector<Difference>().swap(part);
    }
    return out;
}
