#include "Extraction.h"

#include "LineFormat.h"
#include "Paths.h"
#include "SectionFile.h"
#include "internal/BodyIndex.h"
#include "internal/ForOverwrite.h"
#include "internal/Pieces.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace line_format;

// A block is written once it holds this much.
constexpr std::size_t FlushSize = SectionFile::BlockSize;

// A text line: the name, or "BBBB AAAA" read from the text's start.
struct TextRow {
    const char* Text; // the index's text, or NoName

    static std::size_t LengthOf(const BodyIndex::Slot& slot) {
        return slot.NameStart != BodyIndex::Free ? slot.NameLength : FallbackLength;
    }
    std::size_t Need(const BodyIndex::Slot& slot) const { return MaxLineLength(LengthOf(slot)); }
    [[gnu::always_inline]] char* Put(char* out, const Entry& entry, const BodyIndex::Slot& slot,
                                     const pieces::Stretch& /*stretch*/,
                                     std::int64_t /*number*/) const {
        const bool named = slot.NameStart != BodyIndex::Free;
        return PutLine(out, entry, Text + (named ? slot.NameStart : 0), LengthOf(slot), named);
    }
};

TextRow TextRowOf(const BodyIndex& index) {
    return {index.Text.data() != nullptr ? index.Text.data() : NoName};
}

// The longest line that an entry can have with this index.
std::size_t LongestLine(const BodyIndex& index) {
    return MaxLineLength(std::max<std::size_t>(FallbackLength, index.LongestName));
}

// The block that a section's lines are put into when no helper makes them.
// Not zero-filled: a small run touches only the pages its lines reach, and
// the rest of the mebibyte is never taken from the system.
struct LineBlock {
    std::unique_ptr<char[]> Bytes;
    std::size_t Size = 0;

    explicit LineBlock(std::size_t size)
        : Bytes(tolvane::MakeForOverwrite<char[]>(size)), Size(size) {}
};

// `buffer` is at least FlushSize long; lines are put straight into it, and it
// grows only for a line longer than the room left after a flush.
bool WriteSection(SectionFile& file, const SectionTable& table, const Section& section,
                  const BodyIndex& index, LineBlock& buffer) {
    // Kept in locals: every byte put through a char pointer could, as far as
    // the compiler knows, change the buffer's own fields.
    char* block = buffer.Bytes.get();
    std::size_t capacity = buffer.Size;
    const auto room = [&](char* out, std::size_t need) -> char* {
        const auto used = static_cast<std::size_t>(out - block);
        if (used < FlushSize && need <= capacity - used) {
            return out;
        }
        if (used > 0 && !file.Write({block, used})) {
            return nullptr;
        }
        // Everything put so far is written, so the larger block starts empty.
        if (need > capacity) {
            buffer = LineBlock(need);
            block = buffer.Bytes.get();
            capacity = need;
        }
        return block;
    };
    const char* end =
        pieces::PutRows(table, pieces::WholeSection(section), index, TextRowOf(index), block, room);
    return end != nullptr && file.Write({block, static_cast<std::size_t>(end - block)});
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
                           const HeldFile& BodyText, std::span<const SectionRange> chosen,
                           const RunInputs& inputs, OutputCare care) {
    // Everything the run reads is checked before the first file exists, so a
    // damaged database leaves no half-written set of files behind.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        SourceData.Release();
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    if (!inputs.Empty()) {
        std::vector<std::string> names;
        for (const Section& section : checked.Table()->Sections()) {
            if (SectionChosen(chosen, section.Index)) {
                names.push_back(SectionFileName(section.Index, SectionTextExtension));
            }
        }
        std::string replaced = inputs.ReplacedIn(outputDir, names);
        if (!replaced.empty()) {
            return {RunStatus::Failed, std::move(replaced), 0, 0};
        }
    }
    RunOutcome outcome =
        ExtractSections(outputDir, *checked.Table(), BuildBodyIndex(BodyText), chosen, care);
    if (outcome.Status == RunStatus::Completed) {
        SourceData.Release();
    }
    return outcome;
}

RunOutcome ExtractSections(const std::string& outputDir, const SectionTable& table,
                           const BodyIndex& index, std::span<const SectionRange> chosen,
                           OutputCare care) {
    RunOutcome outcome;
    // Room for a full block and the longest usual line behind it.
    LineBlock buffer(FlushSize + 1024);
    const std::size_t longest = LongestLine(index);
    const auto pieceEntries = static_cast<std::int64_t>(FlushSize / longest);
    const std::vector<Section> sections = pieces::ChosenSections(table, chosen);
    std::optional<pieces::PieceMakers<TextRow>> makers;
    if (const unsigned helpers = pieces::HelpersFor(sections, pieceEntries); helpers > 0) {
        makers.emplace(table, index, TextRowOf(index), helpers, pieceEntries,
                       static_cast<std::size_t>(pieceEntries) * longest, sections);
    }
    const bool helped = makers && makers->Helping();
    OutputSet set(outputDir, care);
    for (const Section& section : sections) {
        SectionFile file(set, SectionFileName(section.Index, SectionTextExtension));
        if (!file.Created()) {
            return FailedRun(file.CreateError(), outcome.FilesWritten, outcome.LinesWritten,
                             file.Error());
        }
        const bool written =
            helped ? makers->WriteNext(file) : WriteSection(file, table, section, index, buffer);
        if (!written || !file.Finish()) {
            return FailedRun(file.WriteError(), outcome.FilesWritten, outcome.LinesWritten,
                             file.Error());
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
    }
    if (!set.Commit()) {
        return CommitFailedRun(set, outcome.FilesWritten, outcome.LinesWritten);
    }
    return outcome;
}

RunOutcome CommitFailedRun(const OutputSet& set, std::int64_t files, std::int64_t lines) {
    if (set.CommitError().empty()) {
        return FailedRun({}, files, lines);
    }
    return {RunStatus::Failed, set.CommitError(), files, lines, set.CommitErrorCode()};
}

RunOutcome FailedRun(std::string message, std::int64_t files, std::int64_t lines, int error) {
    if (run_stop::Requested() != 0) {
        return {RunStatus::Interrupted, {}, files, lines};
    }
    return {RunStatus::Failed, std::move(message), files, lines, error};
}
