#include "Extraction.h"

#include "LineFormat.h"
#include "Paths.h"
#include "SectionFile.h"
#include "SysUtils.h"
#include "internal/BodyIndex.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace line_format;

// A block is written once it holds this much.
constexpr std::size_t FlushSize = SectionFile::BlockSize;

// Fewer entries to a piece than this, for very long names, and the helpers
// would hand over pieces more often than they make lines.
constexpr std::int64_t MinPieceEntries = 1024;

// Entries go through three steps a lot at a time: their slots of the index
// are asked for two lots before their lines are put, and their names one lot
// before. By the time a step needs its loads they have mostly arrived, and
// the cache misses of a whole lot are under way together.
constexpr std::int64_t LotSize = 16;

// `Count` entries of a section, from the one at byte `First`.
struct Stretch {
    std::int64_t First = 0;
    std::int64_t Count = 0;
};

struct Lot {
    Entry Entries[LotSize];
    std::uint32_t Keys[LotSize];   // CodeA << 16 | CodeB of each entry
    std::uint32_t Places[LotSize]; // each key's slot in the index
    BodyIndex::Slot Slots[LotSize];
    std::size_t Count = 0;
};

// Reads lot number `n` of the stretch, which is empty past its end, and asks
// for its slots.
void TakeLot(const SectionTable& table, Stretch stretch, std::int64_t n, const BodyIndex& index,
             Lot& lot) {
    const std::int64_t first = n * LotSize;
    lot.Count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(stretch.Count - first, 0, LotSize));
    const std::int64_t offset = stretch.First + 8 * first;
    for (std::size_t i = 0; i < lot.Count; ++i) {
        const Entry entry = table.EntryAt(offset + 8 * static_cast<std::int64_t>(i));
        lot.Entries[i] = entry;
        lot.Keys[i] = std::uint32_t{entry.CodeA} << 16 | entry.CodeB;
    }
    PrefetchBodySlots(index, {lot.Keys, lot.Count}, {lot.Places, lot.Count});
}

void FindSlots(const BodyIndex& index, Lot& lot) {
    FindBodySlots(index, {lot.Keys, lot.Count}, {lot.Places, lot.Count}, {lot.Slots, lot.Count});
}

// The longest line that an entry can have with this index.
std::size_t LongestLine(const BodyIndex& index) {
    std::size_t longest = FallbackLength;
    for (const BodyIndex::Slot& slot : index.Slots) {
        if (slot.NameStart != BodyIndex::Free) {
            longest = std::max<std::size_t>(longest, slot.NameLength);
        }
    }
    return MaxLineLength(longest);
}

// Puts the lines of `stretch`, starting at `out`. Before each line
// `room(out, need)` gives the place for it, with room for `need` bytes, or
// nullptr to stop; the end of the last line is returned, or nullptr.
template <class Room>
char* PutLines(const SectionTable& table, Stretch stretch, const BodyIndex& index, char* out,
               Room room) {
    Lot lots[3];
    TakeLot(table, stretch, 0, index, lots[0]);
    TakeLot(table, stretch, 1, index, lots[1]);
    FindSlots(index, lots[0]);
    const char* text = index.Text.data() != nullptr ? index.Text.data() : NoName;
    for (std::int64_t n = 0; n * LotSize < stretch.Count; ++n) {
        TakeLot(table, stretch, n + 2, index, lots[(n + 2) % 3]);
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
            out = room(out, MaxLineLength(length));
            if (out == nullptr) {
                return nullptr;
            }
            out = PutLine(out, entry, text + start, length, named);
        }
    }
    return out;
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
    const char* end = PutLines(table, {section.FirstEntry, section.EntryCount}, index, block, room);
    return end != nullptr && file.Write({block, static_cast<std::size_t>(end - block)});
}

// Helper threads that make the lines of a long section a piece at a time,
// each piece into a block of its own, while the run's thread writes the
// pieces made before in their order. Every file is made, written and closed
// by the run's thread as before, so failures and their messages stay as
// they were; the helpers only read the database and the index.
class PieceMakers {
  public:
    // Helpers that can start, at most `threads`; pieces of `entries` entries
    // whose lines fit `bytes`.
    PieceMakers(const SectionTable& table, const BodyIndex& index, unsigned threads,
                std::int64_t entries, std::size_t bytes)
        : table_(table), index_(index), entries_(entries), bytes_(bytes) {
        slots_.resize(threads + 2);
        for (unsigned i = 0; i < threads; ++i) {
            // A system that has no thread left for us leaves fewer helpers;
            // with none the sections are written without any.
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~PieceMakers() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        freed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    PieceMakers(const PieceMakers&) = delete;
    PieceMakers& operator=(const PieceMakers&) = delete;

    [[nodiscard]] bool Helping() const { return !threads_.empty(); }

    // Writes the section's lines into `file`; false when a write failed.
    bool WriteSection(SectionFile& file, const Section& section) {
        const std::int64_t pieces = (section.EntryCount + entries_ - 1) / entries_;
        {
            const std::lock_guard lock(mutex_);
            section_ = {section.FirstEntry, section.EntryCount};
            pieces_ = pieces;
            next_ = 0;
        }
        freed_.notify_all();
        bool written = true;
        for (std::int64_t j = 0; j < pieces && written; ++j) {
            Slot& slot = slots_[static_cast<std::size_t>(j) % slots_.size()];
            std::unique_lock lock(mutex_);
            made_.wait(lock, [&] { return slot.State == Made; });
            lock.unlock();
            written = slot.End != nullptr &&
                      file.Write({slot.Bytes.get(),
                                  static_cast<std::size_t>(slot.End - slot.Bytes.get())});
            lock.lock();
            slot.State = Free;
            if (!written) {
                // No piece more is begun; the ones under way are let finish.
                pieces_ = next_;
                made_.wait(lock, [&] {
                    return std::none_of(slots_.begin(), slots_.end(),
                                        [](const Slot& s) { return s.State == Making; });
                });
                for (Slot& s : slots_) {
                    s.State = Free;
                }
            }
            lock.unlock();
            freed_.notify_one();
        }
        return written;
    }

  private:
    enum SlotState { Free, Making, Made };
    struct Slot {
        // Not zero-filled: a page is only taken once lines are put there.
        std::unique_ptr<char[]> Bytes;
        const char* End = nullptr; // of the lines made, or nullptr had they no room
        SlotState State = Free;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            freed_.wait(lock, [this] {
                return quit_ ||
                       (next_ < pieces_ &&
                        slots_[static_cast<std::size_t>(next_) % slots_.size()].State == Free);
            });
            if (quit_) {
                return;
            }
            const std::int64_t j = next_++;
            Slot& slot = slots_[static_cast<std::size_t>(j) % slots_.size()];
            slot.State = Making;
            const Stretch piece{section_.First + 8 * j * entries_,
                                std::min(entries_, section_.Count - j * entries_)};
            lock.unlock();
            if (!slot.Bytes) {
                slot.Bytes = tolvane::MakeForOverwrite<char[]>(bytes_);
            }
            char* const begin = slot.Bytes.get();
            char* const end = begin + bytes_;
            // Pieces are sized for the longest line, so this never stops.
            const char* made =
                PutLines(table_, piece, index_, begin, [end](char* out, std::size_t need) {
                    return need <= static_cast<std::size_t>(end - out) ? out : nullptr;
                });
            lock.lock();
            slot.End = made;
            slot.State = Made;
            // Only the run's thread waits for pieces.
            made_.notify_one();
            // The next piece may be free to begin; another helper can take it.
            if (next_ < pieces_) {
                freed_.notify_one();
            }
        }
    }

    const SectionTable& table_;
    const BodyIndex& index_;
    const std::int64_t entries_;
    const std::size_t bytes_;
    std::mutex mutex_;
    std::condition_variable made_;  // a piece is made: the run's thread waits
    std::condition_variable freed_; // a slot is free or a section begins: helpers wait
    std::vector<Slot> slots_;
    Stretch section_;
    std::int64_t pieces_ = 0;
    std::int64_t next_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

// Helpers beside the run's thread: a few, for the line making scales with
// them while the writing, which stays on one thread, soon bounds the run.
unsigned HelperThreads() {
    const unsigned cores = vcl::UsableProcessors();
    return cores > 1 ? std::min(cores - 1, 3u) : 0;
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
        for (const Section& section : checked.Table()->Sections()) {
            if (!SectionChosen(chosen, section.Index)) {
                continue;
            }
            std::string replaced = inputs.Replaced(
                vcl::JoinPath(outputDir, SectionFileName(section.Index, SectionTextExtension)));
            if (!replaced.empty()) {
                return {RunStatus::Failed, std::move(replaced), 0, 0};
            }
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
    // A section of at least two pieces is made by helpers, when the names are
    // short enough for a piece of many entries to fit a block.
    const std::size_t longest = LongestLine(index);
    const auto pieceEntries = static_cast<std::int64_t>(FlushSize / longest);
    const unsigned helpers = pieceEntries >= MinPieceEntries ? HelperThreads() : 0;
    std::optional<PieceMakers> makers;
    OutputSet set(outputDir, care);
    for (const Section& section : table.Sections()) {
        if (!SectionChosen(chosen, section.Index)) {
            continue;
        }
        SectionFile file(set, SectionFileName(section.Index, SectionTextExtension));
        if (!file.Created()) {
            return FailedRun(file.CreateError(), outcome.FilesWritten, outcome.LinesWritten,
                             file.Error());
        }
        const bool helped = helpers > 0 && section.EntryCount >= 2 * pieceEntries;
        if (helped && !makers) {
            makers.emplace(table, index, helpers, pieceEntries,
                           static_cast<std::size_t>(pieceEntries) * longest);
        }
        const bool written = helped && makers->Helping()
                                 ? makers->WriteSection(file, section)
                                 : WriteSection(file, table, section, index, buffer);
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
