// A patch applied to a database: where the patch numbered its entries when
// the base is its old file, else by each entry's key.
#include "DatabaseWriter.h"
#include "Patch.h"
#include "SectionFormat.h"
#include "SectionHelpers.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::int64_t Head = -1; // the place before a section's first entry
constexpr int FilterBits = 18;    // 32 KiB: few false hits for thousands of keys

std::uint32_t Bits(const EntryKey& key) {
    return std::uint32_t{key.CodeA} << 16 | key.CodeB;
}

// One section being patched: its base entries where they lie, then the
// inserted ones, as a list whose order is the output's. A patch touches few
// of a section's entries, so the list keeps a byte of marks for each base
// entry and holds only what the patch changed: values, links after an
// entry, the inserted entries.
class Work {
  public:
    Work(std::span<const std::uint8_t> bytes, const SectionTable& table, std::int32_t k)
        : bytes_(bytes), table_(table) {
        if (k < table.SectionCount()) {
            const Section s = table.SectionAt(k);
            first_ = s.FirstEntry;
            baseCount_ = s.EntryCount;
        }
        marks_.resize(static_cast<std::size_t>(baseCount_));
        head_ = baseCount_ == 0 ? End : 0;
    }

    std::int64_t BaseCount() const { return baseCount_; }
    // The entries the walk gives.
    std::int64_t LiveCount() const {
        return baseCount_ + static_cast<std::int64_t>(added_.size()) - removed_;
    }
    Entry At(std::int64_t node) const {
        if (node >= baseCount_) {
            return added_[Added(node)];
        }
        Entry e = table_.EntryAt(first_ + EntryBytes * node);
        if ((Marks(node) & Changed) != 0) {
            e.Value = values_.find(node)->second;
        }
        return e;
    }
    void SetValue(std::int64_t node, std::uint32_t value) {
        if (node >= baseCount_) {
            added_[Added(node)].Value = value;
            return;
        }
        marks_[static_cast<std::size_t>(node)] |= Changed;
        values_[node] = value;
    }
    void Remove(std::int64_t node) {
        removed_ += Removed(node) ? 0 : 1;
        if (node >= baseCount_) {
            addedDead_[Added(node)] = true;
        } else {
            marks_[static_cast<std::size_t>(node)] |= Dead;
        }
    }

    // The live node right after `node` (Head: the first), End at the end.
    std::int64_t NextLive(std::int64_t node) const {
        std::int64_t at = Next(node);
        while (at != End && Removed(at)) {
            at = Next(at);
        }
        return at;
    }

    std::int64_t InsertAfter(std::int64_t node, const Entry& entry) {
        const auto added = baseCount_ + static_cast<std::int64_t>(added_.size());
        added_.push_back(entry);
        addedDead_.push_back(false);
        addedNext_.push_back(Next(node));
        if (node == Head) {
            head_ = added;
        } else if (node >= baseCount_) {
            addedNext_[Added(node)] = added;
        } else {
            marks_[static_cast<std::size_t>(node)] |= Linked;
            after_[node] = added;
        }
        return added;
    }

    // The output's entries in order, laid into `out` (room for LiveCount()
    // of them), and the place among them of each node whose value was set
    // or that was inserted.
    void Walk(std::span<std::uint8_t> out,
              std::unordered_map<std::int64_t, std::int64_t>& place) const {
        std::size_t laid = 0;
        for (std::int64_t at = head_; at != End;) {
            // Most entries are base entries the patch never reached: a run
            // of them is copied as it lies.
            if (at < baseCount_ && Marks(at) == 0) {
                std::int64_t end = at + 1;
                while (end < baseCount_ && Marks(end) == 0) {
                    ++end;
                }
                const auto from = bytes_.subspan(static_cast<std::size_t>(first_ + EntryBytes * at),
                                                 static_cast<std::size_t>(EntryBytes * (end - at)));
                std::copy(from.begin(), from.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(laid));
                laid += from.size();
                at = end < baseCount_ ? end : End;
                continue;
            }
            if (!Removed(at)) {
                if (at >= baseCount_ || (Marks(at) & Changed) != 0) {
                    place[at] = static_cast<std::int64_t>(laid / EntryBytes);
                }
                const auto entry = LayEntry(At(at));
                std::copy(entry.begin(), entry.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(laid));
                laid += entry.size();
            }
            at = Next(at);
        }
    }

    static constexpr std::int64_t End = -2;

  private:
    static constexpr std::uint8_t Dead = 1, Changed = 2, Linked = 4;

    std::uint8_t Marks(std::int64_t node) const { return marks_[static_cast<std::size_t>(node)]; }
    std::size_t Added(std::int64_t node) const {
        return static_cast<std::size_t>(node - baseCount_);
    }
    bool Removed(std::int64_t node) const {
        return node >= baseCount_ ? addedDead_[Added(node)] : (Marks(node) & Dead) != 0;
    }
    std::int64_t Next(std::int64_t node) const {
        if (node == Head) {
            return head_;
        }
        if (node >= baseCount_) {
            return addedNext_[Added(node)];
        }
        if ((Marks(node) & Linked) != 0) {
            return after_.find(node)->second;
        }
        return node + 1 < baseCount_ ? node + 1 : End;
    }

    std::span<const std::uint8_t> bytes_;
    const SectionTable& table_;
    std::int64_t first_ = 0;
    std::int64_t baseCount_ = 0;
    std::int64_t removed_ = 0;
    std::vector<std::uint8_t> marks_;
    std::unordered_map<std::int64_t, std::uint32_t> values_;
    std::unordered_map<std::int64_t, std::int64_t> after_;
    std::vector<Entry> added_;
    std::vector<bool> addedDead_;
    std::vector<std::int64_t> addedNext_;
    std::int64_t head_ = End;
};

struct AppliedAt {
    std::int32_t Section;
    std::int64_t Node;
    ChangeKind Kind;
    std::uint32_t Before, After;
    EntryKey Key;
};

// The lines of one section applied to its work list, by key or by number.
class SectionPatcher {
  public:
    SectionPatcher(std::int32_t section, Work& work, std::vector<std::string>& already,
                   std::vector<std::string>& conflicts, std::vector<AppliedAt>& applied)
        : section_(section), work_(work), already_(already), conflicts_(conflicts),
          applied_(applied) {}

    void ByKey(std::span<const Difference* const> lines) {
        std::unordered_set<std::uint32_t> wanted;
        std::unordered_map<std::uint32_t, std::int64_t> oldCount;
        for (const Difference* d : lines) {
            wanted.insert(Bits(d->Key));
            if (d->Previous) {
                wanted.insert(Bits(*d->Previous));
            }
            if (d->Kind != ChangeKind::Inserted) {
                oldCount[Bits(d->Key)] += 1;
            }
        }
        // A bit per cheap hash of the wanted keys rules out most entries
        // before the set is asked.
        std::vector<std::uint64_t> maybe(std::size_t{1} << (FilterBits - 6));
        const auto bit = [](std::uint32_t key) {
            return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - FilterBits));
        };
        for (const std::uint32_t key : wanted) {
            maybe[bit(key) / 64] |= std::uint64_t{1} << (bit(key) % 64);
        }
        for (std::int64_t i = 0; i < work_.BaseCount(); ++i) {
            const std::uint32_t key = Bits(KeyOf(work_.At(i)));
            if ((maybe[bit(key) / 64] >> (bit(key) % 64) & 1) != 0 && wanted.count(key) != 0) {
                nodes_[key].push_back(i);
            }
        }
        for (const Difference* d : lines) {
            const std::uint32_t key = Bits(d->Key);
            if (d->Kind == ChangeKind::Inserted) {
                std::int64_t anchor = Head;
                if (d->Previous) {
                    const auto& at = nodes_[Bits(*d->Previous)];
                    if (at.size() != 1) {
                        Conflict(*d, "after " + KeyText(*d->Previous),
                                 "key " + KeyText(*d->Previous) + " occurs " +
                                     std::to_string(at.size()) + " times");
                        continue;
                    }
                    anchor = at.front();
                }
                Insert(*d, anchor);
                continue;
            }
            if (const std::int64_t n = oldCount[key]; n > 1) {
                Conflict(*d, ValueText(d->Before) + " once",
                         "key occurs " + std::to_string(n) + " times in the patch's old entries");
                continue;
            }
            auto& at = nodes_[key];
            if (at.empty() && d->Kind == ChangeKind::Removed) {
                Already(*d);
                continue;
            }
            if (at.size() != 1) {
                Conflict(*d, ValueText(d->Before) + " once",
                         "key occurs " + std::to_string(at.size()) + " times");
                continue;
            }
            if (ChangeAt(*d, at.front()) && d->Kind == ChangeKind::Removed) {
                at.clear();
            }
        }
    }

    // On the patch's old file: each line where the patch numbered it, the
    // entries between lines unchanged.
    void ByNumber(std::span<const Difference* const> lines) {
        std::int64_t i = 0; // the next old entry
        std::int64_t j = 0; // the next new one
        std::int64_t last = Head;
        const std::int64_t n = work_.BaseCount();
        const auto keep = [&](std::int64_t upTo) {
            if (upTo < i || upTo > n) {
                return false;
            }
            if (upTo > i) {
                last = upTo - 1;
            }
            j += upTo - i;
            i = upTo;
            return true;
        };
        for (const Difference* d : lines) {
            const std::int64_t to =
                d->Kind == ChangeKind::Inserted ? i + d->NewIndex - j : d->OldIndex;
            const bool placed = keep(to) && (d->Kind == ChangeKind::Removed || j == d->NewIndex) &&
                                (d->Kind == ChangeKind::Inserted || i < n);
            if (!placed) {
                Conflict(*d,
                         "entry " + std::to_string(d->OldIndex >= 0 ? d->OldIndex : d->NewIndex),
                         "the lines out of the order of the old file's " + std::to_string(n) +
                             " entries");
                continue;
            }
            if (d->Kind == ChangeKind::Inserted) {
                last = work_.InsertAfter(last, {d->Key.CodeA, d->Key.CodeB, d->After});
                applied_.push_back({section_, last, ChangeKind::Inserted, 0, d->After, d->Key});
                ++j;
                continue;
            }
            if (!(KeyOf(work_.At(i)) == d->Key)) {
                Conflict(*d, "entry " + std::to_string(i) + " with this key",
                         "key " + KeyText(KeyOf(work_.At(i))));
            } else {
                (void)ChangeAt(*d, i);
            }
            if (d->Kind == ChangeKind::Changed) {
                last = i;
                ++j;
            }
            ++i;
        }
    }

  private:
    // A changed or removed entry at `node`: true when applied.
    bool ChangeAt(const Difference& d, std::int64_t node) {
        const std::uint32_t value = work_.At(node).Value;
        if (value == d.Before) {
            if (d.Kind == ChangeKind::Removed) {
                work_.Remove(node);
            } else {
                work_.SetValue(node, d.After);
            }
            applied_.push_back({section_, node, d.Kind, d.Before, d.After, d.Key});
            return true;
        }
        if (d.Kind == ChangeKind::Changed && value == d.After) {
            Already(d);
            return false;
        }
        Conflict(d, ValueText(d.Before), ValueText(value));
        return false;
    }

    void Insert(const Difference& d, std::int64_t anchor) {
        const std::int64_t next = work_.NextLive(anchor);
        if (next != Work::End && KeyOf(work_.At(next)) == d.Key &&
            work_.At(next).Value == d.After) {
            Already(d);
            return;
        }
        const std::int64_t node = work_.InsertAfter(anchor, {d.Key.CodeA, d.Key.CodeB, d.After});
        nodes_[Bits(d.Key)].push_back(node);
        applied_.push_back({section_, node, ChangeKind::Inserted, 0, d.After, d.Key});
    }

    std::string Where(const Difference& d) const {
        return "section " + std::to_string(section_) + " key " + KeyText(d.Key);
    }

    void Already(const Difference& d) {
        switch (d.Kind) {
        case ChangeKind::Changed:
            already_.push_back(Where(d) + ": already " + ValueText(d.After));
            break;
        case ChangeKind::Removed:
            already_.push_back(Where(d) + ": already removed");
            break;
        case ChangeKind::Inserted:
            already_.push_back(Where(d) + ": already inserted " +
                               (d.Previous ? "after " + KeyText(*d.Previous)
                                           : std::string("at the section's start")));
            break;
        }
    }

    void Conflict(const Difference& d, const std::string& expected, const std::string& found) {
        conflicts_.push_back(Where(d) + ": expected " + expected + ", found " + found);
    }

    std::int32_t section_;
    Work& work_;
    std::vector<std::string>& already_;
    std::vector<std::string>& conflicts_;
    std::vector<AppliedAt>& applied_;
    std::unordered_map<std::uint32_t, std::vector<std::int64_t>> nodes_;
};

bool Numbered(const Difference& d) {
    switch (d.Kind) {
    case ChangeKind::Changed:
        return d.OldIndex >= 0 && d.NewIndex >= 0;
    case ChangeKind::Removed:
        return d.OldIndex >= 0;
    case ChangeKind::Inserted:
        return d.NewIndex >= 0;
    }
    return false;
}

// Zero bytes made on a thread of its own; waited for at the latest when it
// goes. Without a thread to be had, none are made, and the writer makes its
// own.
class ZeroFiller {
  public:
    ZeroFiller() = default;
    ~ZeroFiller() { Wait(); }
    ZeroFiller(const ZeroFiller&) = delete;
    ZeroFiller& operator=(const ZeroFiller&) = delete;

    void Start(std::vector<std::uint8_t>& into, std::size_t size) {
        try {
            thread_ = std::thread([&into, size] { into.assign(size, 0); });
        } catch (const std::system_error&) {
        }
    }
    void Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
};

PatchOutcome Refused(std::string message) {
    PatchOutcome outcome;
    outcome.Failure = {std::move(message)};
    return outcome;
}

// The values changed where they lie, checked by reading the result back:
// on a base whose fields share bytes, a change must not reach another.
PatchOutcome InPlace(std::span<const std::uint8_t> bytes, const SectionTable& table,
                     const std::map<std::int32_t, std::vector<std::uint8_t>>& sections,
                     PatchOutcome outcome) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    for (const auto& [k, laid] : sections) {
        std::copy(laid.begin(), laid.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(table.SectionAt(k).FirstEntry));
    }
    const CheckedTable checked = CheckSectionTable(out);
    const SectionTable* again = checked.Table();
    if (again == nullptr || again->SectionCount() != table.SectionCount()) {
        return Refused("the patched values would change the section table, whose bytes they "
                       "share");
    }
    for (std::int32_t k = 0; k < table.SectionCount(); ++k) {
        const Section was = table.SectionAt(k);
        const Section now = again->SectionAt(k);
        if (was.Start != now.Start || was.EntryAreaOffset != now.EntryAreaOffset ||
            was.EntryCount != now.EntryCount) {
            return Refused("the patched values would change section " + std::to_string(k) +
                           "'s place in the table, whose bytes they share");
        }
        const auto it = sections.find(k);
        for (std::int64_t i = 0; i < now.EntryCount; ++i) {
            const Entry want = it != sections.end()
                                   ? ReadEntry(std::span<const std::uint8_t, EntryBytes>(
                                         it->second.data() + EntryBytes * i, EntryBytes))
                                   : table.EntryAt(was.FirstEntry + EntryBytes * i);
            const Entry got = again->EntryAt(now.FirstEntry + EntryBytes * i);
            if (got.CodeA != want.CodeA || got.CodeB != want.CodeB || got.Value != want.Value) {
                return Refused("the patched values would also change section " + std::to_string(k) +
                               " entry " + std::to_string(i) + ", which shares their bytes");
            }
        }
    }
    outcome.Output = std::move(out);
    return outcome;
}

} // namespace

PatchOutcome ApplyPatch(std::span<const std::uint8_t> bytes, const SectionTable& table,
                        const Patch& patch, std::string_view baseSha256,
                        const std::string& baseName) {
    PatchOutcome outcome;
    const auto size = static_cast<std::int64_t>(bytes.size());
    const bool isNew = patch.New && patch.New->Size == size && patch.New->Sha256 == baseSha256;
    const bool isOld = patch.Old && patch.Old->Size == size && patch.Old->Sha256 == baseSha256 &&
                       std::all_of(patch.Lines.begin(), patch.Lines.end(), Numbered);
    outcome.Road = isNew ? PatchRoad::AlreadyNew : isOld ? PatchRoad::FromOld : PatchRoad::ByKey;

    // The lines of each section, in the patch's order.
    std::map<std::int32_t, std::vector<const Difference*>> bySection;
    for (const Difference& d : patch.Lines) {
        bySection[d.Section].push_back(&d);
    }
    if (isNew) {
        for (const Difference& d : patch.Lines) {
            outcome.AlreadyThere.push_back("section " + std::to_string(d.Section) + " key " +
                                           KeyText(d.Key) + ": already there");
        }
        outcome.Output.assign(bytes.begin(), bytes.end());
        return outcome;
    }

    // Each section the patch reaches is patched and walked apart from the
    // others, on helpers when it pays; what each finds is told in section
    // order.
    // The new file's room is zero-filled on a thread of its own while the
    // sections are patched, for filling fresh pages is slow and needs
    // nothing else; sized for every insert applying, so a smaller result
    // only leaves some of it unused, and a larger one would grow it.
    std::int64_t room = static_cast<std::int64_t>(bytes.size());
    std::int32_t sectionsAfter = table.SectionCount();
    bool relaying = false;
    for (const Difference& d : patch.Lines) {
        room += d.Kind == ChangeKind::Inserted ? EntryBytes : 0;
        relaying = relaying || d.Kind != ChangeKind::Changed;
        sectionsAfter = std::max(sectionsAfter, d.Section + 1);
    }
    room += 6 * static_cast<std::int64_t>(sectionsAfter - table.SectionCount()); // offsets, E
    std::vector<std::uint8_t> zeroed;
    ZeroFiller filler;
    if (relaying) {
        filler.Start(zeroed, static_cast<std::size_t>(room));
    }

    struct Patched {
        std::int32_t Section = 0;
        std::span<const Difference* const> Lines;
        std::vector<std::string> Already, Conflicts;
        std::vector<AppliedAt> Applied;
        std::optional<Work> List;
        std::unordered_map<std::int64_t, std::int64_t> Place;
    };
    std::vector<Patched> parts;
    std::int64_t reached = 0;
    for (const auto& [k, lines] : bySection) {
        parts.push_back({k, lines, {}, {}, {}, std::nullopt, {}});
        reached += k < table.SectionCount() ? table.SectionAt(k).EntryCount : 0;
    }
    const auto largestFirst = [&](std::vector<std::int32_t>& order, auto entries) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int32_t x, std::int32_t y) { return entries(x) > entries(y); });
    };
    const auto baseEntries = [&](std::int32_t k) {
        return k < table.SectionCount() ? table.SectionAt(k).EntryCount : 0;
    };
    std::vector<std::int32_t> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    largestFirst(order, [&](std::int32_t p) {
        return baseEntries(parts[static_cast<std::size_t>(p)].Section);
    });
    struct NoScratch {};
    ForEachSection<NoScratch>(order, reached, [&](std::int32_t p, NoScratch&) {
        Patched& part = parts[static_cast<std::size_t>(p)];
        Work& work = part.List.emplace(bytes, table, part.Section);
        SectionPatcher patcher(part.Section, work, part.Already, part.Conflicts, part.Applied);
        if (isOld) {
            patcher.ByNumber(part.Lines);
        } else {
            patcher.ByKey(part.Lines);
        }
    });
    std::vector<AppliedAt> applied;
    for (Patched& part : parts) {
        for (const auto& [from, into] : {std::pair{&part.Already, &outcome.AlreadyThere},
                                         std::pair{&part.Conflicts, &outcome.Conflicts}}) {
            into->insert(into->end(), std::make_move_iterator(from->begin()),
                         std::make_move_iterator(from->end()));
        }
        applied.insert(applied.end(), part.Applied.begin(), part.Applied.end());
    }
    if (!outcome.Conflicts.empty()) {
        return outcome;
    }

    bool layoutChanges = false;
    for (const AppliedAt& a : applied) {
        layoutChanges = layoutChanges || a.Kind != ChangeKind::Changed;
    }
    const std::int32_t count = table.SectionCount();
    std::int32_t nextAppended = count;
    for (const Patched& part : parts) {
        const std::int32_t k = part.Section;
        if (part.List->LiveCount() == 0 && part.List->BaseCount() == 0) {
            continue; // a section no applied line reached
        }
        if (part.List->LiveCount() == 0) {
            return Refused("section " + std::to_string(k) +
                           " would lose all its entries: the patch removes a section, and a "
                           "section cannot be removed (sections can only be appended)");
        }
        if (k >= count) {
            if (k != nextAppended) {
                return Refused("section " + std::to_string(k) +
                               " leaves a gap: the base has "
                               "sections 0 to " +
                               std::to_string(count - 1) + ", and the patch gives no section " +
                               std::to_string(nextAppended));
            }
            ++nextAppended;
        }
    }
    if (layoutChanges) {
        if (const auto irregular = IrregularLayout(table)) {
            return Refused(baseName +
                           " - a patch that inserts or removes entries needs a plain base: " +
                           *irregular + "; a patch that only changes values applies to any base");
        }
    }

    // The sections as they come out, each laid where it goes by a helper:
    // into the new file's frame when the layout changes, else into a copy of
    // the section to be put over the base's.
    const std::int32_t total = layoutChanges ? nextAppended : count;
    std::vector<std::int32_t> partOf(static_cast<std::size_t>(std::max(total, count)), -1);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(total));
    for (std::int32_t k = 0; k < total; ++k) {
        counts[static_cast<std::size_t>(k)] = baseEntries(k);
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::int32_t k = parts[p].Section;
        if (k < total) {
            partOf[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(p);
            counts[static_cast<std::size_t>(k)] = parts[p].List->LiveCount();
        }
    }
    DatabaseFrame frame;
    std::map<std::int32_t, std::vector<std::uint8_t>> changed;
    if (layoutChanges) {
        filler.Wait();
        frame = RelaidFrame(bytes, table, counts, std::move(zeroed));
        if (frame.Failed()) {
            return Refused(frame.Problem);
        }
    } else {
        for (const Patched& part : parts) {
            if (part.Section < count) {
                changed[part.Section].resize(
                    static_cast<std::size_t>(EntryBytes * part.List->LiveCount()));
            }
        }
    }
    std::vector<std::int32_t> laying;
    std::int64_t toLay = 0;
    for (std::int32_t k = 0; k < total; ++k) {
        if (layoutChanges || partOf[static_cast<std::size_t>(k)] >= 0) {
            laying.push_back(k);
            toLay += counts[static_cast<std::size_t>(k)];
        }
    }
    largestFirst(laying, [&](std::int32_t k) { return counts[static_cast<std::size_t>(k)]; });
    ForEachSection<NoScratch>(laying, toLay, [&](std::int32_t k, NoScratch&) {
        const auto laid =
            static_cast<std::size_t>(EntryBytes * counts[static_cast<std::size_t>(k)]);
        const std::span<std::uint8_t> into =
            layoutChanges ? std::span<std::uint8_t>(frame.Bytes)
                                .subspan(static_cast<std::size_t>(
                                             frame.EntriesAt[static_cast<std::size_t>(k)]),
                                         laid)
                          : std::span<std::uint8_t>(changed.find(k)->second);
        if (const std::int32_t p = partOf[static_cast<std::size_t>(k)]; p >= 0) {
            Patched& part = parts[static_cast<std::size_t>(p)];
            part.List->Walk(into, part.Place);
        } else {
            CopyBaseEntries(bytes, table, k, into);
        }
    });

    std::map<std::int32_t, const std::unordered_map<std::int64_t, std::int64_t>*> places;
    for (const Patched& part : parts) {
        places.emplace(part.Section, &part.Place);
    }
    std::set<std::int32_t> touched;
    for (const AppliedAt& a : applied) {
        const auto& place = *places[a.Section];
        const auto found = place.find(a.Node);
        const std::int64_t now = found != place.end() ? found->second : -1;
        touched.insert(a.Section);
        EntryChange change;
        change.Section = a.Section;
        change.Kind = a.Kind;
        change.Before = {a.Key.CodeA, a.Key.CodeB, a.Before};
        change.After = {a.Key.CodeA, a.Key.CodeB, a.After};
        change.Index = a.Kind == ChangeKind::Inserted ? now : a.Node;
        change.Now = a.Kind == ChangeKind::Changed ? now : -1;
        outcome.Applied.push_back(change);
    }
    outcome.SectionsChanged = static_cast<std::int64_t>(touched.size());
    if (!layoutChanges) {
        return InPlace(bytes, table, changed, std::move(outcome));
    }
    outcome.Output = std::move(frame.Bytes);
    return outcome;
}
