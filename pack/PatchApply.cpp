// A patch applied to a database: where the patch numbered its entries when
// the base is its old file, else by each entry's key.
#include "BackgroundTask.h"
#include "DatabaseWriter.h"
#include "Patch.h"
#include "SectionFormat.h"
#include "SectionHelpers.h"
#include "SectionWork.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

namespace {

using section_work::AppliedAt;
using section_work::SectionPatcher;
using section_work::Work;

// Tells whether a difference carries the indices its kind needs to be applied by position: both
// for a change, the old one for a removal, the new one for an insertion. RoadFor asks this of the
// lines before it chooses FromOld.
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

// Starts from a fresh outcome, so whatever was gathered before the refusal, such as the road or
// the lines already there, is dropped and only the message remains.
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
    // The patched sections are laid over a copy, so the base stays at hand to compare with. Where
    // two sections share bytes, the later one in the map overwrites the earlier, and the
    // comparison below finds out.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    for (const auto& [k, laid] : sections) {
        std::copy(laid.begin(), laid.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(table.SectionAt(k).FirstEntry));
    }
    // The table is parsed afresh from the result, since an entry that overlaps it may have altered
    // offsets or counts.
    const CheckedTable checked = CheckSectionTable(out);
    const SectionTable* again = checked.Table();
    if (again == nullptr || again->SectionCount() != table.SectionCount()) {
        return Refused("the patched values would change the section table, whose bytes they "
                       "share");
    }
    // A section's place is compared before its entries. The equal count is also what keeps the
    // entry loop within the laid bytes, which hold as many entries as the base's section.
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
            // A patched section must read back as it was laid, any other as it was in the base. If
            // sections 0 and 1 share entries and the patch changes only section 0, section 1 now
            // reads the new value where the old one is wanted, and the patch is refused.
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

// The new file is tested first, so a patch whose two ends are the same file counts as already
// applied. A patch without ends goes by key, and so does one for its old file when even a single
// line lacks the index it needs.
PatchRoad RoadFor(const Patch& patch, std::int64_t size, std::string_view baseSha256) {
    if (patch.New && patch.New->Size == size && patch.New->Sha256 == baseSha256) {
        return PatchRoad::AlreadyNew;
    }
    if (patch.Old && patch.Old->Size == size && patch.Old->Sha256 == baseSha256 &&
        std::all_of(patch.Lines.begin(), patch.Lines.end(), Numbered)) {
        return PatchRoad::FromOld;
    }
    return PatchRoad::ByKey;
}

// Works in passes: group the lines by section, patch each section's entry list, stop if there are
// conflicts, check that the resulting sections can exist, lay the bytes out, then report the
// changes. Nothing is laid out until all sections have passed, so a refused or conflicting patch
// gives no output.
PatchOutcome ApplyPatch(std::span<const std::uint8_t> bytes, const SectionTable& table,
                        const Patch& patch, std::string_view baseSha256,
                        const std::string& baseName) {
    PatchOutcome outcome;
    outcome.Road = RoadFor(patch, static_cast<std::int64_t>(bytes.size()), baseSha256);
    const bool isNew = outcome.Road == PatchRoad::AlreadyNew;
    const bool isOld = outcome.Road == PatchRoad::FromOld;

    // The lines of each section, in the patch's order.
    std::map<std::int32_t, std::vector<const Difference*>> bySection;
    // The map keeps the sections ascending, which the order of messages and the search for gaps
    // below depend on. The pointers lead into the patch, which must outlive this call.
    for (const Difference& d : patch.Lines) {
        bySection[d.Section].push_back(&d);
    }
    // The base is already the result: each line is reported as there, the bytes are copied
    // unchanged, and no change is counted.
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
        // Removals are not subtracted, since any of the lines may turn out not to apply and the
        // room is an upper estimate.
        room += d.Kind == ChangeKind::Inserted ? EntryBytes : 0;
        relaying = relaying || d.Kind != ChangeKind::Changed;
        sectionsAfter = std::max(sectionsAfter, d.Section + 1);
    }
    // For a base of 1000 bytes with 3 sections and a patch that inserts two entries into a new
    // section 3, the room is 1000 plus two entries plus 6.
    room += 6 * static_cast<std::int64_t>(sectionsAfter - table.SectionCount()); // offsets, E
    // The new file's room, zero bytes made while the sections are patched.
    std::vector<std::uint8_t> zeroed;
    // Declared after the vector its task fills, so that it is destroyed before it. The vector must
    // not be touched until Wait.
    BackgroundTask filler;
    if (relaying) {
        filler.Start([&zeroed, room] { zeroed.assign(static_cast<std::size_t>(room), 0); });
    }

    // The state of one section. A helper works on its own element alone, so the helpers need no
    // lock. Lines views a vector held by bySection, List is built on the helper, and Place is
    // filled when the section is laid out.
    struct Patched {
        std::int32_t Section = 0;
        std::span<const Difference* const> Lines;
        std::vector<std::string> Already, Conflicts;
        std::vector<AppliedAt> Applied;
        std::optional<Work> List;
        std::unordered_map<std::int64_t, std::int64_t> Place;
    };
    // Complete before the helpers start, since they hold references to its elements and a growing
    // vector would move them.
    std::vector<Patched> parts;
    for (const auto& [k, lines] : bySection) {
        parts.push_back({k, lines, {}, {}, {}, std::nullopt, {}});
    }
    // A section past the base's end counts as empty, which lets appended sections take the same
    // path as the others.
    const auto baseEntries = [&](std::int32_t k) {
        return k < table.SectionCount() ? table.SectionAt(k).EntryCount : 0;
    };
    struct NoScratch {};
    ForEachSection<NoScratch>(
        parts.size(), [&](std::size_t p) { return baseEntries(parts[p].Section); },
        [&](std::size_t p, NoScratch&) {
            Patched& part = parts[p];
            Work& work = part.List.emplace(bytes, table, part.Section);
            SectionPatcher patcher(part.Section, work, part.Already, part.Conflicts, part.Applied);
            if (isOld) {
                patcher.ByNumber(part.Lines);
            } else {
                patcher.ByKey(part.Lines);
            }
        });
    // Judged by the lines that were applied, where relaying went by the lines the patch holds. If
    // none of its insertions or removals took effect, the layout stays and the prepared room goes
    // unused.
    bool layoutChanges = false;
    for (Patched& part : parts) {
        for (const auto& [from, into] : {std::pair{&part.Already, &outcome.AlreadyThere},
                                         std::pair{&part.Conflicts, &outcome.Conflicts}}) {
            into->insert(into->end(), std::make_move_iterator(from->begin()),
                         std::make_move_iterator(from->end()));
        }
        for (const AppliedAt& a : part.Applied) {
            layoutChanges = layoutChanges || a.Kind != ChangeKind::Changed;
        }
    }
    // The conflicts of all sections have been collected by now, so they are told together. Output
    // and Applied stay empty.
    if (!outcome.Conflicts.empty()) {
        return outcome;
    }

    const std::int32_t count = table.SectionCount();
    std::int32_t nextAppended = count;
    for (const Patched& part : parts) {
        const std::int32_t k = part.Section;
        if (part.List->LiveCount() == 0 && part.List->BaseCount() == 0) {
            continue; // a section no applied line reached
        }
        // The base had entries here and none is left.
        if (part.List->LiveCount() == 0) {
            return Refused("section " + std::to_string(k) +
                           " would lose all its entries: the patch removes a section, and a "
                           "section cannot be removed (sections can only be appended)");
        }
        // With base sections 0 to 2 and a patch that gives 3 and 5, section 3 passes and moves
        // nextAppended to 4; section 5 is then refused because 4 is missing.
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
    // Asked only now, when it is known whether the layout really changes, so an irregular base
    // still takes a patch that only alters values.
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
    // Maps a section to its element in parts, or -1 for one the patch does not reach, whose count
    // stays the base's.
    std::vector<std::int32_t> partOf(static_cast<std::size_t>(total), -1);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(total));
    for (std::int32_t k = 0; k < total; ++k) {
        counts[static_cast<std::size_t>(k)] = baseEntries(k);
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::int32_t k = parts[p].Section;
        // A line may name a section past the end and apply nothing; such a part has no place in
        // these vectors.
        if (k < total) {
            partOf[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(p);
            counts[static_cast<std::size_t>(k)] = parts[p].List->LiveCount();
        }
    }
    DatabaseFrame frame;
    std::map<std::int32_t, std::vector<std::uint8_t>> changed;
    if (layoutChanges) {
        // The room may be moved into the frame only after the background task has finished writing
        // it.
        filler.Wait();
        frame = RelaidFrame(bytes, table, counts, std::move(zeroed));
        if (frame.Failed()) {
            return Refused(frame.Problem);
        }
    } else {
        for (const Patched& part : parts) {
            if (part.Section < count) {
                // The buffers are all made here, on one thread. The helpers below only look them
                // up, so the map does not change while it is shared.
                changed[part.Section].resize(
                    static_cast<std::size_t>(EntryBytes * part.List->LiveCount()));
            }
        }
    }
    // With a new layout every section is laid, as even an untouched one may move; without it, only
    // the patched ones.
    std::vector<std::int32_t> laying;
    for (std::int32_t k = 0; k < total; ++k) {
        if (layoutChanges || partOf[static_cast<std::size_t>(k)] >= 0) {
            laying.push_back(k);
        }
    }
    const auto layingEntries = [&](std::size_t n) {
        return counts[static_cast<std::size_t>(laying[n])];
    };
    ForEachSection<NoScratch>(laying.size(), layingEntries, [&](std::size_t n, NoScratch&) {
        const std::int32_t k = laying[n];
        const auto laid =
            static_cast<std::size_t>(EntryBytes * counts[static_cast<std::size_t>(k)]);
        // Each section gets a stretch or buffer of its own, so the helpers can write at the same
        // time.
        const std::span<std::uint8_t> into =
            layoutChanges ? std::span<std::uint8_t>(frame.Bytes)
                                .subspan(static_cast<std::size_t>(
                                             frame.EntriesAt[static_cast<std::size_t>(k)]),
                                         laid)
                          : std::span<std::uint8_t>(changed.find(k)->second);
        if (const std::int32_t p = partOf[static_cast<std::size_t>(k)]; p >= 0) {
            Patched& part = parts[static_cast<std::size_t>(p)];
            // Writes the entries and records in Place where each node ends up, which the report
            // below looks up.
            part.List->Walk(into, part.Place);
        } else {
            CopyBaseEntries(bytes, table, k, into);
        }
    });

    for (const Patched& part : parts) {
        // Counts sections with at least one applied line, however many lines applied there.
        outcome.SectionsChanged += part.Applied.empty() ? 0 : 1;
        for (const AppliedAt& a : part.Applied) {
            const auto found = part.Place.find(a.Node);
            const std::int64_t now = found != part.Place.end() ? found->second : -1;
            EntryChange change;
            change.Section = part.Section;
            change.Kind = a.Kind;
            change.Before = {a.Key.CodeA, a.Key.CodeB, a.Before};
            change.After = {a.Key.CodeA, a.Key.CodeB, a.After};
            // An insertion has no index in the base, so it is given its new place. A change to
            // base entry 5, after one earlier entry was removed, has Index 5 and Now 4; a removal
            // of entry 4 has Index 4 and Now -1.
            change.Index = a.Kind == ChangeKind::Inserted ? now : a.Node;
            change.Now = a.Kind == ChangeKind::Changed ? now : -1;
            outcome.Applied.push_back(change);
        }
    }
    // Values written in place are read back and compared, which may still turn the outcome into a
    // refusal.
    if (!layoutChanges) {
        return InPlace(bytes, table, changed, std::move(outcome));
    }
    outcome.Output = std::move(frame.Bytes);
    return outcome;
}
