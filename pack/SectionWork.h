// A section of the base as a patch changes it, and a patch's lines applied
// to one: private to ApplyPatch (PatchApply.cpp), apart for its size.
#pragma once

#include "DatabaseWriter.h"
#include "KeyFilter.h"
#include "Patch.h"
#include "SectionFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace section_work {

// Applies a patch's lines to one section without touching the base bytes. Work keeps the section
// as a linked list of nodes: base entries are numbered from 0, inserted ones follow them, and a
// number stays valid after later insertions and removals. SectionPatcher finds the node for each
// line, changes it through Work, and reports the line as applied, already done or in conflict.
// Once the lines are applied, Walk writes the result into room for LiveCount entries, and its
// places can be matched with the nodes in AppliedAt.
inline constexpr std::int64_t Head = -1; // the place before a section's first entry
inline constexpr int FilterBits = 18;    // 32 KiB: few false hits for thousands of keys

// One section being patched: its base entries where they lie, then the
// inserted ones, as a list whose order is the output's. A patch touches few
// of a section's entries, so the list keeps a byte of marks for each base
// entry and holds only what the patch changed: values, links after an
// entry, the inserted entries.
class Work {
  public:
    // A section number past the table gives an empty section, which can then be filled by
    // insertions after Head. The bytes and the table are referred to, not copied, so they must
    // outlive this object.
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
        // Removed nodes stay in their lists, so they are subtracted here: 5 base entries, 2
        // inserted and 1 removed give 6.
        return baseCount_ + static_cast<std::int64_t>(added_.size()) - removed_;
    }
    // A base entry is decoded anew at each call and its new value, if there is one, put over it.
    // The codes are always the base's own.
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
        // The mark and the map entry go together: At looks the value up without checking that it
        // was found.
        marks_[static_cast<std::size_t>(node)] |= Changed;
        values_[node] = value;
    }
    void Remove(std::int64_t node) {
        // Counted before the mark is set, so that removing a node twice lowers LiveCount only
        // once. The node keeps its links, and whatever was inserted after it is still reached.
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

    // Returns the new node's number. Two insertions after the same node come out in reverse: A and
    // then B after node 3 give 3, B, A, 4. To keep their order, insert each after the one before.
    std::int64_t InsertAfter(std::int64_t node, const Entry& entry) {
        const auto added = baseCount_ + static_cast<std::int64_t>(added_.size());
        added_.push_back(entry);
        addedDead_.push_back(false);
        // The successor has to be read before the links below are changed, or the new node would
        // point to itself. With 5 base entries, the first insertion after node 2 becomes node 5,
        // followed by 3.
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
                // No mark means the value is the base's, the entry is live and its successor is
                // the next one. With six entries and only entry 3 marked, entries 0 to 2 go out as
                // one copy of 24 bytes and the walk goes on at 3.
                std::int64_t end = at + 1;
                while (end < baseCount_ && Marks(end) == 0) {
                    ++end;
                }
                const auto from = bytes_.subspan(static_cast<std::size_t>(first_ + EntryBytes * at),
                                                 static_cast<std::size_t>(EntryBytes * (end - at)));
                std::copy(from.begin(), from.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(laid));
                laid += from.size();
                // The run's last entry has no link, so the marked entry after it is its successor,
                // or the list ends with the base.
                at = end < baseCount_ ? end : End;
                continue;
            }
            if (!Removed(at)) {
                if (at >= baseCount_ || (Marks(at) & Changed) != 0) {
                    // Counted in entries written so far, so removed nodes take no place and get
                    // none.
                    place[at] = static_cast<std::int64_t>(laid / EntryBytes);
                }
                const auto entry = LayEntry(At(at));
                std::copy(entry.begin(), entry.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(laid));
                laid += entry.size();
            }
            // Done for removed nodes too, since live ones may be linked behind them.
            at = Next(at);
        }
    }

    // Differs from Head and from every node number, which start at 0.
    static constexpr std::int64_t End = -2;

  private:
    // Bits, so that one entry can carry several: 5 is a removed entry with an insertion linked
    // after it.
    static constexpr std::uint8_t Dead = 1, Changed = 2, Linked = 4;

    std::uint8_t Marks(std::int64_t node) const { return marks_[static_cast<std::size_t>(node)]; }
    std::size_t Added(std::int64_t node) const {
        return static_cast<std::size_t>(node - baseCount_);
    }
    bool Removed(std::int64_t node) const {
        return node >= baseCount_ ? addedDead_[Added(node)] : (Marks(node) & Dead) != 0;
    }
    // The plain successor, removed nodes included. A base entry without a link is followed by its
    // neighbour, and the last one by End.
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
    // This and the next two run in parallel, one element for each inserted node, indexed by Added.
    std::vector<Entry> added_;
    std::vector<bool> addedDead_;
    std::vector<std::int64_t> addedNext_;
    std::int64_t head_ = End;
};

// A line that took effect, with the node it reached. Walk gives a place for changed and inserted
// nodes but not for removed ones. Before is 0 for an insertion.
struct AppliedAt {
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

    // Collects the keys the lines name, finds their base entries in one pass, then applies the
    // lines in order. It suits a section that may differ from the patch's old file, so a key must
    // point to exactly one entry to be used.
    void ByKey(std::span<const Difference* const> lines) {
        std::unordered_set<std::uint32_t> wanted;
        std::unordered_map<std::uint32_t, std::int64_t> oldCount;
        for (const Difference* d : lines) {
            wanted.insert(KeyBits(d->Key));
            if (d->Previous) {
                wanted.insert(KeyBits(*d->Previous));
            }
            // An insertion names no old entry, so it does not count towards a key's occurrences in
            // the old file.
            if (d->Kind != ChangeKind::Inserted) {
                oldCount[KeyBits(d->Key)] += 1;
            }
        }
        // Most entries are ruled out before the set is asked.
        KeyFilter<FilterBits> maybe;
        for (const std::uint32_t key : wanted) {
            maybe.Add(key);
        }
        for (std::int64_t i = 0; i < work_.BaseCount(); ++i) {
            const std::uint32_t key = KeyBits(KeyOf(work_.At(i)));
            // The set settles the filter's false hits, which cost one lookup each.
            if (maybe.Maybe(key) && wanted.count(key) != 0) {
                nodes_[key].push_back(i);
            }
        }
        for (const Difference* d : lines) {
            const std::uint32_t key = KeyBits(d->Key);
            if (d->Kind == ChangeKind::Inserted) {
                std::int64_t anchor = Head;
                if (d->Previous) {
                    const auto& at = nodes_[KeyBits(*d->Previous)];
                    // Neither a missing key nor a repeated one says where to insert. Entries
                    // inserted by earlier lines are listed too, so a line can follow one of them.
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
            // When the patch itself names several old entries with this key, the key cannot tell
            // them apart, so each of those lines is a conflict.
            if (const std::int64_t n = oldCount[key]; n > 1) {
                Conflict(*d, ValueText(d->Before) + " once",
                         "key occurs " + std::to_string(n) + " times in the patch's old entries");
                continue;
            }
            auto& at = nodes_[key];
            // Only a removal is satisfied by a missing key; a change goes on to the conflict below
            // with 0 occurrences.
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
                // A later line can then no longer be anchored on the removed entry, and a new
                // entry with the same key counts as the only one.
                at.clear();
            }
        }
    }

    // On the patch's old file: each line where the patch numbered it, the
    // entries between lines unchanged.
    void ByNumber(std::span<const Difference* const> lines) {
        std::int64_t i = 0; // the next old entry
        std::int64_t j = 0; // the next new one
        // The node the next insertion goes after, either a base entry or one just inserted.
        std::int64_t last = Head;
        const std::int64_t n = work_.BaseCount();
        // Passes over unchanged entries up to old index `upTo`, moving both positions alike. Going
        // back, or past the end, fails and moves nothing.
        const auto keep = [&](std::int64_t upTo) {
            if (upTo < i || upTo > n) {
                return false;
            }
            // With no entry passed, `last` stays on the previous insertion, so insertions in a row
            // keep the patch's order.
            if (upTo > i) {
                last = upTo - 1;
            }
            j += upTo - i;
            i = upTo;
            return true;
        };
        for (const Difference* d : lines) {
            // An insertion is placed by its new index, and the distance from `j` is the number of
            // unchanged entries before it. With i = 4, j = 5 and NewIndex 8, it goes before old
            // entry 7.
            const std::int64_t to =
                d->Kind == ChangeKind::Inserted ? i + d->NewIndex - j : d->OldIndex;
            // keep must run first, because the tests after it read the positions it moves. The
            // last test makes sure entry `i` exists before it is read.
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
                applied_.push_back({last, ChangeKind::Inserted, 0, d->After, d->Key});
                ++j;
                continue;
            }
            // A conflict still uses up the old entry below, so the lines that follow keep their
            // numbering.
            if (!(KeyOf(work_.At(i)) == d->Key)) {
                Conflict(*d, "entry " + std::to_string(i) + " with this key",
                         "key " + KeyText(KeyOf(work_.At(i))));
            } else {
                (void)ChangeAt(*d, i);
            }
            // A changed entry stands in both files, a removed one only in the old. After a removal
            // `last` stays where it was, so an insertion goes before the dead node, which leaves
            // the same output.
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
        // The patch's old value must still be there, for a removal as well. Otherwise a change
        // whose new value is found counts as already made, and anything else is a conflict.
        if (value == d.Before) {
            if (d.Kind == ChangeKind::Removed) {
                work_.Remove(node);
            } else {
                work_.SetValue(node, d.After);
            }
            applied_.push_back({node, d.Kind, d.Before, d.After, d.Key});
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
        // Removed entries are skipped, so one between the anchor and an equal entry does not hide
        // that the insertion is already there. Only this one neighbour is compared, by key and
        // value.
        const std::int64_t next = work_.NextLive(anchor);
        if (next != Work::End && KeyOf(work_.At(next)) == d.Key &&
            work_.At(next).Value == d.After) {
            Already(d);
            return;
        }
        const std::int64_t node = work_.InsertAfter(anchor, {d.Key.CodeA, d.Key.CodeB, d.After});
        // Listed so that a later line can name this entry as the one it follows.
        nodes_[KeyBits(d.Key)].push_back(node);
        applied_.push_back({node, ChangeKind::Inserted, 0, d.After, d.Key});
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

    // Only reports: the paths that lead here leave the section's entries as they were.
    void Conflict(const Difference& d, const std::string& expected, const std::string& found) {
        conflicts_.push_back(Where(d) + ": expected " + expected + ", found " + found);
    }

    std::int32_t section_;
    Work& work_;
    std::vector<std::string>& already_;
    std::vector<std::string>& conflicts_;
    std::vector<AppliedAt>& applied_;
    // For ByKey, the nodes that carry each wanted key. One node can be used, none means the key is
    // absent, and more than one is ambiguous.
    std::unordered_map<std::uint32_t, std::vector<std::int64_t>> nodes_;
};

} // namespace section_work
