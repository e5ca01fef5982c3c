// The making of a section's rows, for the text lines and the exports alike:
// entries a lot at a time with their slots of the index asked for ahead, and
// helper threads that make the pieces of long sections while the run's
// thread writes them in their order. Each form brings only the putting of
// one row.
#pragma once

#include "BodyList.h"
#include "Extraction.h"
#include "SourceFile.h"
#include "SysUtils.h"
#include "internal/BodyIndex.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace pieces {

// `Count` entries of a section, from the one at byte `First`, which is
// entry `Number` of section `Section`.
struct Stretch {
    std::int64_t First = 0;
    std::int64_t Count = 0;
    std::int64_t Number = 0;
    std::int32_t Section = 0;
};

inline Stretch WholeSection(const Section& section) {
    return {section.FirstEntry, section.EntryCount, 0, section.Index};
}

// Entries go through three steps a lot at a time: their slots of the index
// are asked for two lots before their rows are put, and their names one lot
// before. By the time a step needs its loads they have mostly arrived, and
// the cache misses of a whole lot are under way together.
inline constexpr std::int64_t LotSize = 16;

struct Lot {
    Entry Entries[LotSize];
    std::uint32_t Keys[LotSize];   // CodeA << 16 | CodeB of each entry
    std::uint32_t Places[LotSize]; // each key's slot in the index
    BodyIndex::Slot Slots[LotSize];
    std::size_t Count = 0;
};

// Reads lot number `n` of the stretch, which is empty past its end, and asks
// for its slots.
inline void TakeLot(const SectionTable& table, Stretch stretch, std::int64_t n,
                    const BodyIndex& index, Lot& lot) {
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

inline void FindSlots(const BodyIndex& index, Lot& lot) {
    FindBodySlots(index, {lot.Keys, lot.Count}, {lot.Places, lot.Count}, {lot.Slots, lot.Count});
}

// The row of one entry in a form: `Need(slot)` is the most bytes its row can
// take, `Put(out, entry, slot, stretch, i)` puts it (entry `i` of the
// stretch) and returns its end.
//
// Puts the rows of `stretch`, starting at `out`. Before each row
// `room(out, need)` gives the place for it, with room for `need` bytes, or
// nullptr to stop; the end of the last row is returned, or nullptr.
template <class Row, class Room>
[[gnu::always_inline]] inline char* PutRows(const SectionTable& table, Stretch stretch,
                                            const BodyIndex& index, const Row& row, char* out,
                                            Room room) {
    Lot lots[3];
    TakeLot(table, stretch, 0, index, lots[0]);
    TakeLot(table, stretch, 1, index, lots[1]);
    FindSlots(index, lots[0]);
    for (std::int64_t n = 0; n * LotSize < stretch.Count; ++n) {
        TakeLot(table, stretch, n + 2, index, lots[(n + 2) % 3]);
        FindSlots(index, lots[(n + 1) % 3]);
        const Lot& lot = lots[n % 3];
        const std::size_t count = lot.Count;
        for (std::size_t i = 0; i < count; ++i) {
            const BodyIndex::Slot slot = lot.Slots[i];
            out = room(out, row.Need(slot));
            if (out == nullptr) {
                return nullptr;
            }
            out = row.Put(out, lot.Entries[i], slot, stretch,
                          n * LotSize + static_cast<std::int64_t>(i));
        }
    }
    return out;
}

// Helper threads that make the rows of the sections of a run a job at a
// time, each job into a block of its own: a piece of a long section, or
// several short sections whole, each a part of the block. The run's thread
// writes the parts made before in their order while the helpers go on
// ahead. Every file is made, written and closed by the run's thread as
// before, so failures and their messages stay as they were; the helpers
// only read the database and the index.
template <class Row> class PieceMakers {
  public:
    // Helpers that can start, at most `threads`, for `sections` in the
    // order they are to be written; jobs of at most `entries` entries, whose
    // rows fit `bytes`.
    PieceMakers(const SectionTable& table, const BodyIndex& index, Row row, unsigned threads,
                std::int64_t entries, std::size_t bytes, std::span<const Section> sections)
        : table_(table), index_(index), row_(row), bytes_(bytes) {
        std::int64_t inJob = entries; // entries in the last job: none may join a full one
        for (const Section& section : sections) {
            const std::size_t first = parts_.size();
            for (std::int64_t at = 0; at < section.EntryCount; at += entries) {
                const std::int64_t count = std::min(entries, section.EntryCount - at);
                // A short section joins the job before while it fits.
                if (at > 0 || inJob + count > entries) {
                    jobs_.push_back({parts_.size(), parts_.size()});
                    inJob = 0;
                }
                parts_.push_back({section.FirstEntry + 8 * at, count, at, section.Index});
                jobs_.back().Last = parts_.size();
                inJob += count;
            }
            sections_.push_back({first, parts_.size()});
        }
        end_ = jobs_.size();
        ends_.resize(parts_.size());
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

    // Writes the rows of the next of the sections through
    // `sink.Write(bytes)`, which gives false when the write failed; false
    // then, and no job more is begun.
    template <class Sink> bool WriteNext(Sink& sink) {
        const auto [first, last] = sections_[written_++];
        bool written = true;
        for (std::size_t p = first; p < last && written; ++p) {
            const Range job = jobs_[job_];
            Slot& slot = slots_[job_ % slots_.size()];
            if (p == job.First) {
                std::unique_lock lock(mutex_);
                made_.wait(lock, [&] { return slot.State == Made; });
            }
            const char* begin = p == job.First ? slot.Bytes.get() : ends_[p - 1];
            written =
                ends_[p] != nullptr &&
                sink.Write(std::string_view(begin, static_cast<std::size_t>(ends_[p] - begin)));
            if (p + 1 < job.Last && written) {
                continue;
            }
            // The job's block is done with.
            std::unique_lock lock(mutex_);
            slot.State = Free;
            ++job_;
            if (!written) {
                // The ones under way are let finish.
                end_ = next_;
                made_.wait(lock, [&] {
                    return std::none_of(slots_.begin(), slots_.end(),
                                        [](const Slot& s) { return s.State == Making; });
                });
            }
            lock.unlock();
            freed_.notify_one();
        }
        return written;
    }

  private:
    enum SlotState { Free, Making, Made };
    struct Slot {
        // Not zero-filled: a page is only taken once rows are put there.
        std::unique_ptr<char[]> Bytes;
        SlotState State = Free;
    };
    struct Range {
        std::size_t First = 0; // in parts_
        std::size_t Last = 0;  // past the last
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            freed_.wait(lock, [this] {
                return quit_ || (next_ < end_ && slots_[next_ % slots_.size()].State == Free);
            });
            if (quit_) {
                return;
            }
            const std::size_t j = next_++;
            Slot& slot = slots_[j % slots_.size()];
            slot.State = Making;
            lock.unlock();
            if (!slot.Bytes) {
                slot.Bytes = tolvane::MakeForOverwrite<char[]>(bytes_);
            }
            char* out = slot.Bytes.get();
            char* const end = out + bytes_;
            // Jobs are sized for the longest row, so this never stops.
            const auto room = [end](char* at, std::size_t need) {
                return need <= static_cast<std::size_t>(end - at) ? at : nullptr;
            };
            for (std::size_t p = jobs_[j].First; p < jobs_[j].Last; ++p) {
                out =
                    out != nullptr ? PutRows(table_, parts_[p], index_, row_, out, room) : nullptr;
                ends_[p] = out;
            }
            lock.lock();
            slot.State = Made;
            // Only the run's thread waits for jobs.
            made_.notify_one();
            // The next job may be free to begin; another helper can take it.
            if (next_ < end_) {
                freed_.notify_one();
            }
        }
    }

    const SectionTable& table_;
    const BodyIndex& index_;
    const Row row_;
    const std::size_t bytes_;
    std::vector<Stretch> parts_;  // of every section, in their order
    std::vector<Range> jobs_;     // the parts of each job
    std::vector<Range> sections_; // the parts of each section
    // The end of each part's rows once made, or nullptr had they no room:
    // each written by its job's helper before the job is Made.
    std::vector<const char*> ends_;
    std::size_t written_ = 0; // sections written; the run's thread's alone
    std::size_t job_ = 0;     // the job being written; the run's thread's alone
    std::mutex mutex_;
    std::condition_variable made_;  // a job is made: the run's thread waits
    std::condition_variable freed_; // a slot is free: helpers wait
    std::vector<Slot> slots_;
    std::size_t next_ = 0; // the job to begin next
    std::size_t end_ = 0;  // no job from here on is begun
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

// Fewer entries to a piece than this, for very long names, and the helpers
// would hand over pieces more often than they make rows.
inline constexpr std::int64_t MinPieceEntries = 1024;

// Helpers beside the run's thread: a few, for the row making scales with
// them while the writing, which stays on one thread, soon bounds the run.
inline unsigned HelperThreads() {
    const unsigned cores = vcl::UsableProcessors();
    return cores > 1 ? std::min(cores - 1, 3u) : 0;
}

// The sections of `table` that `chosen` names, in their order.
inline std::vector<Section> ChosenSections(const SectionTable& table,
                                           std::span<const SectionRange> chosen) {
    std::vector<Section> sections;
    for (const Section& section : table.Sections()) {
        if (SectionChosen(chosen, section.Index)) {
            sections.push_back(section);
        }
    }
    return sections;
}

// The helpers for a run of `sections` in pieces of `pieceEntries`: none for
// a run of less than two pieces, which would wait for them longer than they
// help, nor when a piece would hold too few entries.
inline unsigned HelpersFor(std::span<const Section> sections, std::int64_t pieceEntries) {
    std::int64_t entries = 0;
    for (const Section& section : sections) {
        entries += section.EntryCount;
    }
    return pieceEntries >= MinPieceEntries && entries >= 2 * pieceEntries ? HelperThreads() : 0;
}

} // namespace pieces
