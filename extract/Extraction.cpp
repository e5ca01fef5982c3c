#include "Extraction.h"

#include "LineFormat.h"
#include "SectionFile.h"
#include "internal/BodyIndex.h"

#include <algorithm>

namespace {

using namespace line_format;

// A block is written once it holds this much.
constexpr std::size_t FlushSize = SectionFile::BlockSize;

// Entries go through three steps a lot at a time: their slots of the index
// are asked for two lots before their lines are put, and their names one lot
// before. By the time a step needs its loads they have mostly arrived, and
// the cache misses of a whole lot are under way together.
constexpr std::int64_t LotSize = 16;

struct Lot {
    Entry Entries[LotSize];
    std::uint32_t Hashes[LotSize]; // of the index, for each entry's key
    BodyIndex::Slot Slots[LotSize];
    std::size_t Count = 0;
};

// Reads lot number `n` of the section, which is empty past its end, and asks
// for its slots.
void TakeLot(const SectionTable& table, const Section& section, std::int64_t n,
             const BodyIndex& index, Lot& lot) {
    const std::int64_t first = n * LotSize;
    lot.Count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(section.EntryCount - first, 0, LotSize));
    const std::int64_t offset = section.FirstEntry + 8 * first;
    for (std::size_t i = 0; i < lot.Count; ++i) {
        const Entry entry = table.EntryAt(offset + 8 * static_cast<std::int64_t>(i));
        lot.Entries[i] = entry;
        lot.Hashes[i] = index.HashOf(std::uint32_t{entry.CodeA} << 16 | entry.CodeB);
    }
    PrefetchBodySlots(index, {lot.Hashes, lot.Count});
}

void FindSlots(const BodyIndex& index, Lot& lot) {
    FindBodySlots(index, {lot.Hashes, lot.Count}, {lot.Slots, lot.Count});
}

// `buffer` is at least FlushSize long; lines are put straight into it, and it
// grows only for a line longer than the room left after a flush.
bool WriteSection(SectionFile& file, const SectionTable& table, const Section& section,
                  const BodyIndex& index, std::string& buffer) {
    Lot lots[3];
    TakeLot(table, section, 0, index, lots[0]);
    TakeLot(table, section, 1, index, lots[1]);
    FindSlots(index, lots[0]);
    const char* text = index.Text.data() != nullptr ? index.Text.data() : NoName;
    // Kept in locals: every byte put through a char pointer could, as far as
    // the compiler knows, change the buffer's or the lot's own fields.
    char* block = buffer.data();
    std::size_t capacity = buffer.size();
    std::size_t used = 0;
    for (std::int64_t n = 0; n * LotSize < section.EntryCount; ++n) {
        TakeLot(table, section, n + 2, index, lots[(n + 2) % 3]);
        FindSlots(index, lots[(n + 1) % 3]);
        const Lot& lot = lots[n % 3];
        const std::size_t count = lot.Count;
        for (std::size_t i = 0; i < count; ++i) {
            const BodyIndex::Slot slot = lot.Slots[i];
            const Entry entry = lot.Entries[i];
            const bool named = slot.NameStart != BodyIndex::Free;
            // Without a name the block is read from the text's start.
            const std::size_t start = named ? slot.NameStart : 0;
            const std::size_t length = named ? slot.NameLength : FallbackLength;
            const std::size_t room = MaxLineLength(length);
            if (used + room > capacity) {
                if (used > 0 && !file.Write({block, used})) {
                    return false;
                }
                used = 0;
                if (room > capacity) {
                    buffer.resize(room);
                    block = buffer.data();
                    capacity = buffer.size();
                }
            }
            used = static_cast<std::size_t>(
                PutLine(block + used, entry, text + start, length, named) - block);
            if (used >= FlushSize) {
                if (!file.Write({block, used})) {
                    return false;
                }
                used = 0;
            }
        }
    }
    return file.Write({block, used});
}

} // namespace

bool SectionChosen(std::span<const SectionRange> chosen, std::int32_t k) {
    if (chosen.empty()) {
        return true;
    }
    // The last range that starts at or before k.
    const auto after = std::upper_bound(
        chosen.begin(), chosen.end(), k,
        [](std::int32_t key, const SectionRange& range) { return key < range.First; });
    return after != chosen.begin() && k <= std::prev(after)->Last;
}

RunOutcome ExtractSections(const std::string& outputDir, HeldFile& SourceData,
                           const HeldFile& BodyText, std::span<const SectionRange> chosen) {
    // Everything the run reads is checked before the first file exists, so a
    // damaged database leaves no half-written set of files behind.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        SourceData.Release();
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    const SectionTable& table = *checked.Table();

    const BodyIndex index = BuildBodyIndex(BodyText);
    RunOutcome outcome;
    // Room for a full block and the longest usual line behind it.
    std::string buffer(FlushSize + 1024, '\0');
    OutputSet set(outputDir);
    for (const Section& section : table.Sections()) {
        if (!SectionChosen(chosen, section.Index)) {
            continue;
        }
        SectionFile file(set, SectionFileName(section.Index, SectionTextExtension));
        if (!file.Created()) {
            return FailedRun(file.CreateError(), outcome.FilesWritten, outcome.LinesWritten);
        }
        if (!WriteSection(file, table, section, index, buffer) || !file.Finish()) {
            return FailedRun(file.WriteError(), outcome.FilesWritten, outcome.LinesWritten);
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
    }
    if (!set.Commit()) {
        return FailedRun(set.CommitError(), outcome.FilesWritten, outcome.LinesWritten);
    }
    SourceData.Release();
    return outcome;
}

RunOutcome FailedRun(std::string message, std::int64_t files, std::int64_t lines) {
    if (run_stop::Requested() != 0) {
        return {RunStatus::Interrupted, {}, files, lines};
    }
    return {RunStatus::Failed, std::move(message), files, lines};
}
