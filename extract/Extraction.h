// The writing of the section files.
#pragma once

#include "BodyList.h"
#include "HeldFile.h"
#include "RunInputs.h"
#include "SectionFile.h"
#include "SourceFile.h"

#include <cstdint>
#include <span>
#include <string>

enum class RunStatus {
    Completed,
    Failed,   // a file could not be created or written; the database stays held
    Rejected, // the database is damaged: nothing written, database released
    // A stop was asked for (run_stop) before the commit began: no section
    // file replaced. A stop that comes once it has begun is not seen.
    Interrupted,
};

struct [[nodiscard]] RunOutcome {
    RunStatus Status = RunStatus::Completed;
    std::string Message;
    std::int64_t FilesWritten = 0;
    std::int64_t LinesWritten = 0;
    // The system's code for a failed create or write (see LoadOutcome::Error).
    int Error = 0;
};

// A failed run's outcome with `message` and the system's code `error`, or an
// interrupted one when a stop was what made it fail.
RunOutcome FailedRun(std::string message, std::int64_t files = 0, std::int64_t lines = 0,
                     int error = 0);

class OutputSet;
// The outcome of a commit of `set` that failed: interrupted when a stop kept
// it from beginning, else the create error of the file that failed it, even
// when a stop came while it ran.
RunOutcome CommitFailedRun(const OutputSet& set, std::int64_t files = 0, std::int64_t lines = 0);

// A run of section indices, First to Last, both included.
struct SectionRange {
    std::int32_t First = 0;
    std::int32_t Last = 0;
    bool operator==(const SectionRange&) const = default;
};

// Whether section `k` is in `chosen`, ranges that ascend and neither overlap
// nor touch; an empty list chooses every section.
[[nodiscard]] bool SectionChosen(std::span<const SectionRange> chosen, std::int32_t k);

// Writes every section of `SourceData`, or only those `chosen`, as a file in
// `outputDir`, which ends in a separator or is empty: all of them, or on a
// failure none. A completed run releases the database. A section file that
// is one of `inputs` (the files the run was loaded from) fails the run
// before anything is written, with RunInputs' message.
RunOutcome ExtractSections(const std::string& outputDir, HeldFile& SourceData,
                           const HeldFile& BodyText, std::span<const SectionRange> chosen = {},
                           const RunInputs& inputs = {}, OutputCare care = {});

// The same run over a table checked already and a body list indexed already,
// for a caller that loads each input once and serves several runs from it.
// The database's bytes are the caller's to release.
RunOutcome ExtractSections(const std::string& outputDir, const SectionTable& table,
                           const BodyIndex& index, std::span<const SectionRange> chosen = {},
                           OutputCare care = {});
