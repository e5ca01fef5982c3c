// The writing of the section files.
#pragma once

#include "BodyList.h"
#include "HeldFile.h"
#include "SourceFile.h"

#include <cstdint>
#include <string>

enum class RunStatus {
    Completed,
    Failed,   // a file could not be created or written; the database stays held
    Rejected, // the database is damaged: nothing written, database released
    // A stop was asked for (run_stop): no section file replaced, unless the
    // stop came while they were being renamed, which then finished.
    Interrupted,
};

struct [[nodiscard]] RunOutcome {
    RunStatus Status = RunStatus::Completed;
    std::string Message;
    std::int64_t FilesWritten = 0;
    std::int64_t LinesWritten = 0;
};

// Writes every section of `SourceData` as a file in `outputDir`, which ends in
// a separator or is empty: all of them, or on a failure none. A completed run
// releases the database.
// A failed run's outcome with `message`, or an interrupted one when a stop
// was what made it fail.
RunOutcome FailedRun(std::string message, std::int64_t files = 0, std::int64_t lines = 0);

RunOutcome ExtractSections(const std::string& outputDir, HeldFile& SourceData,
                           const HeldFile& BodyText);
