// With resize, each file gives whole sections: its rows paired with the
// base's entries as diff pairs lines, the paired ones read as edits of
// their entries, the others as new entries.
#include "EditParts.h"
#include "LinePairing.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

using edits::Located;
using edits::Quoted;

namespace {

constexpr std::uint32_t KeyWhole = 0; // codes and value
constexpr std::uint32_t KeyNamed = 1; // a name's number and the value
constexpr std::uint32_t KeyAlone = 2; // a row that no entry can equal

std::uint64_t Bits(const Entry& e) {
    return std::uint64_t{e.CodeA} << 48 | std::uint64_t{e.CodeB} << 32 | e.Value;
}

Entry EntryOf(std::uint64_t bits) {
    return {static_cast<std::uint16_t>(bits >> 48), static_cast<std::uint16_t>(bits >> 32),
            static_cast<std::uint32_t>(bits)};
}

std::string KeyText(std::uint32_t key) {
    return Hex(key >> 16, 4) + " " + Hex(key & 0xFFFF, 4);
}

} // namespace

Problem EditSet::EndFile(std::uint32_t file, const Counts& counts) {
    if (!resize_) {
        return counts.Check(table_, files_[file]);
    }
    if (deferPairing_) {
        unpaired_ = file;
        return {};
    }
    return PairFile(file);
}

Problem EditSet::EndHeld(HeldFile& held, Problem read) {
    deferPairing_ = false;
    const auto file = std::exchange(unpaired_, std::nullopt);
    if (read.Failed() || !file) {
        return read;
    }
    held.Release();
    return PairFile(*file);
}

Problem EditSet::PairFile(std::uint32_t file) {
    if (fileRows_.empty()) {
        return {Located(files_[file], 1,
                        "the file gives no entries, and a section holds at least one")};
    }
    std::vector<Pending> rows = std::move(fileRows_);
    fileRows_ = {};
    // By section, each section's rows in the file's order; an export gives
    // them so already.
    const auto bySection = [](const Pending& a, const Pending& b) { return a.Section < b.Section; };
    if (!std::is_sorted(rows.begin(), rows.end(), bySection)) {
        std::stable_sort(rows.begin(), rows.end(), bySection);
    }
    for (std::size_t start = 0, last = 0; start < rows.size(); start = last) {
        const std::int32_t section = rows[start].Section;
        while (last < rows.size() && rows[last].Section == section) {
            ++last;
        }
        GivenSection given;
        given.File = file;
        if (Problem problem = ResolveSection(
                file, section, std::span<const Pending>(rows).subspan(start, last - start), given);
            problem.Failed()) {
            return problem;
        }
        const auto [it, first] = given_.try_emplace(section, std::move(given));
        if (first) {
            continue;
        }
        // Given twice: alike, or refused where they part.
        const GivenSection& was = it->second;
        const std::size_t n = std::min(was.Entries.size(), given.Entries.size());
        std::size_t at = 0;
        while (at < n && Bits(was.Entries[at]) == Bits(given.Entries[at])) {
            ++at;
        }
        if (at == n && was.Entries.size() == given.Entries.size()) {
            continue;
        }
        const std::string other = files_[was.File];
        const std::string where = "section " + std::to_string(section);
        if (at == n) {
            return {Located(files_[file], given.Lines[at == given.Lines.size() ? at - 1 : at],
                            where + " has " + std::to_string(given.Entries.size()) +
                                " entries here and " + std::to_string(was.Entries.size()) + " in " +
                                other)};
        }
        return {Located(files_[file], given.Lines[at],
                        where + " entry " + std::to_string(at) + " is given differently in " +
                            other + " line " + std::to_string(was.Lines[at]))};
    }
    return {};
}

void EditSet::ExpectRows(std::string_view text) {
    if (!resize_) {
        return;
    }
    // memchr, not std::count: a third of the time on a file of short lines.
    std::size_t lines = 1;
    for (const char *at = text.data(), *end = text.data() + text.size();
         at != end && (at = static_cast<const char*>(
                           std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
        ++lines;
    }
    fileRows_.reserve(lines);
}

Problem EditSet::ResolveSection(std::uint32_t file, std::int32_t section,
                                std::span<const Pending> rows, GivenSection& given) const {
    const std::string& name = files_[file];
    const bool inBase = section < table_.SectionCount();
    const Section base = inBase ? table_.SectionAt(section) : Section{};
    const std::int64_t n = inBase ? base.EntryCount : 0;
    const auto m = static_cast<std::int64_t>(rows.size());
    const auto entryAt = [&](std::int64_t i) { return table_.EntryAt(base.FirstEntry + 8 * i); };
    const bool text = !rows.empty() && rows.front().Text();

    // For a text file made with a body list, the names its entries show,
    // each by a number, and where each stands.
    std::unordered_map<std::string_view, std::uint32_t> nameIds;
    std::vector<std::optional<std::uint32_t>> baseName;
    std::vector<std::vector<std::int64_t>> shownAt;
    if (text && names_.Count != 0) {
        baseName.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const Entry e = entryAt(i);
            if (const auto shown = LookupBodyName(names_, e.CodeA, e.CodeB)) {
                const auto [it, added] =
                    nameIds.try_emplace(*shown, static_cast<std::uint32_t>(nameIds.size()));
                if (added) {
                    shownAt.emplace_back();
                }
                baseName[static_cast<std::size_t>(i)] = it->second;
                shownAt[it->second].push_back(i);
            }
        }
    }
    const auto rowName = [&](const Row& row) -> std::optional<std::uint32_t> {
        if (const auto it = nameIds.find(row.Label); it != nameIds.end()) {
            return it->second;
        }
        return std::nullopt;
    };

    // A line is unchanged when it reads as its entry's line: its codes and
    // value, or with a name, the name and value. A row that gives less pairs
    // only by its place.
    const auto codesOf = [](const Row& row) {
        return std::uint64_t{*row.CodeA} << 48 | std::uint64_t{*row.CodeB} << 32;
    };
    // The keys a changed stretch pairs by are made for the stretch alone:
    // most lines are in none.
    const auto oldKey = [&](std::int64_t i) -> LineKey {
        const auto at = static_cast<std::size_t>(i);
        if (!baseName.empty() && baseName[at]) {
            return {*baseName[at], KeyNamed};
        }
        return {Bits(entryAt(i)) & ~std::uint64_t{0xFFFFFFFF}, KeyWhole};
    };
    const auto newKey = [&](std::int64_t j) -> LineKey {
        const Row row = rows[static_cast<std::size_t>(j)].Fields();
        if (const std::optional<std::uint32_t> id = text ? rowName(row) : std::nullopt) {
            return {*id, KeyNamed};
        }
        if (!row.CodeA || !row.CodeB) {
            return {static_cast<std::uint64_t>(j), KeyAlone};
        }
        return {codesOf(row), KeyWhole};
    };
    std::vector<LineKey> oldWhole(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const Entry e = entryAt(i);
        const auto at = static_cast<std::size_t>(i);
        if (!baseName.empty() && baseName[at]) {
            oldWhole[at] = {std::uint64_t{*baseName[at]} << 32 | e.Value, KeyNamed};
        } else {
            oldWhole[at] = {Bits(e), KeyWhole};
        }
    }
    std::vector<LineKey> newWhole(static_cast<std::size_t>(m));
    for (std::int64_t j = 0; j < m; ++j) {
        const Row row = rows[static_cast<std::size_t>(j)].Fields();
        const auto at = static_cast<std::size_t>(j);
        newWhole[at] = {static_cast<std::uint64_t>(j), KeyAlone};
        if (const std::optional<std::uint32_t> id = text ? rowName(row) : std::nullopt) {
            const std::uint32_t value = *row.High << 24 | *row.Decimal;
            newWhole[at] = {std::uint64_t{*id} << 32 | value, KeyNamed};
            continue;
        }
        if (!row.CodeA || !row.CodeB) {
            continue;
        }
        std::string ignored;
        if (const auto whole = ResolveEntry(row, nullptr, ignored)) {
            newWhole[at] = {Bits(*whole), KeyWhole};
        }
    }

    // Unchanged lines pair first; in a changed stretch, rows pair in order
    // when both sides have as many, else by key or name.
    std::vector<std::int64_t> from(static_cast<std::size_t>(m), -1);
    std::vector<LineKey> oldKeys, newKeys;
    const auto pairStretch = [&](std::int64_t i0, std::int64_t i1, std::int64_t j0,
                                 std::int64_t j1) {
        if (i1 - i0 == j1 - j0) {
            for (std::int64_t k = 0; k < i1 - i0; ++k) {
                from[static_cast<std::size_t>(j0 + k)] = i0 + k;
            }
            return;
        }
        if (i0 == i1 || j0 == j1) {
            return;
        }
        oldKeys.clear();
        for (std::int64_t i = i0; i < i1; ++i) {
            oldKeys.push_back(oldKey(i));
        }
        newKeys.clear();
        for (std::int64_t j = j0; j < j1; ++j) {
            newKeys.push_back(newKey(j));
        }
        for (const LinePair& p : PairLines(oldKeys, newKeys)) {
            from[static_cast<std::size_t>(j0 + p.New)] = i0 + p.Old;
        }
    };
    std::int64_t i = 0;
    std::int64_t j = 0;
    for (const LinePair& p : PairLines(oldWhole, newWhole)) {
        pairStretch(i, p.Old, j, p.New);
        from[static_cast<std::size_t>(p.New)] = p.Old;
        i = p.Old + 1;
        j = p.New + 1;
    }
    pairStretch(i, n, j, m);

    given.Entries.reserve(static_cast<std::size_t>(m));
    given.From = std::move(from);
    given.Lines.reserve(static_cast<std::size_t>(m));
    std::int64_t before = 0; // base entries at or before the last paired row
    for (std::int64_t k = 0; k < m; ++k) {
        const Pending& pending = rows[static_cast<std::size_t>(k)];
        Row row = pending.Fields();
        const std::int64_t paired = given.From[static_cast<std::size_t>(k)];
        std::string problem;
        std::optional<Entry> entry;
        // A row whose fields all agree, read alone as a whole entry, is
        // read so against any entry too, unless a name hides its codes.
        const LineKey& whole = newWhole[static_cast<std::size_t>(k)];
        const bool alone = whole.Tag == KeyWhole;
        const bool hidden =
            paired >= 0 && text && !baseName.empty() && baseName[static_cast<std::size_t>(paired)];
        if (paired >= 0) {
            before = paired + 1;
        }
        if (alone && !hidden) {
            entry = EntryOf(whole.Bits);
        } else if (paired >= 0) {
            const Entry was = entryAt(paired);
            // As without resize: a name hides the codes, which stay.
            if (hidden) {
                row.CodeA.reset();
                row.CodeB.reset();
            } else if (text && !row.CodeA) {
                return {Located(name, pending.Line,
                                "expected the codes as BBBB AAAA (four hexadecimal digits each), "
                                "found " +
                                    Quoted(row.Label) +
                                    "; a file made with a body list needs it given again")};
            }
            entry = ResolveEntry(row, &was, problem);
        } else {
            if (text) {
                // A new named line copies the car of the nearest entry that
                // shows the name, before it, else after it; a name no entry
                // shows is looked up in the body list.
                if (const auto id = rowName(row)) {
                    const auto& at = shownAt[*id];
                    const auto it = std::lower_bound(at.begin(), at.end(), before);
                    const Entry e = entryAt(it != at.begin() ? *(it - 1) : *it);
                    row.CodeA = e.CodeA;
                    row.CodeB = e.CodeB;
                } else if (!row.CodeA && names_.Count == 0) {
                    return {Located(name, pending.Line,
                                    "expected the codes as BBBB AAAA (four hexadecimal digits "
                                    "each), found " +
                                        Quoted(row.Label) +
                                        "; a file made with a body list needs it given again")};
                } else if (!row.CodeA) {
                    const auto keys = KeysNamed(names_, row.Label);
                    if (keys.empty()) {
                        return {Located(name, pending.Line,
                                        "no entry of section " + std::to_string(section) +
                                            " and no key of the body list is named " +
                                            Quoted(row.Label))};
                    }
                    if (keys.size() > 1) {
                        std::string listed;
                        for (std::size_t q = 0; q < keys.size(); ++q) {
                            listed += (q == 0 ? "" : ", ") + KeyText(keys[q]);
                        }
                        return {Located(name, pending.Line,
                                        Quoted(row.Label) + " is the name of " +
                                            std::to_string(keys.size()) +
                                            " keys of the body list (" + listed +
                                            "); give the line's codes as BBBB AAAA")};
                    }
                    row.CodeA = keys[0] >> 16;
                    row.CodeB = keys[0] & 0xFFFF;
                }
            }
            entry = ResolveEntry(row, nullptr, problem);
        }
        if (!entry) {
            return {Located(name, pending.Line, problem)};
        }
        given.Entries.push_back(*entry);
        given.Lines.push_back(pending.Line);
    }
    return {};
}
