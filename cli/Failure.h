// A failure as both command-line tools print it: the line that the window
// shows, then, when the system said why, a line with its words.
#pragma once

#include <string>

// "  reason: WORDS" for the system's code `error` (see LoadOutcome::Error),
// without a line end; empty for 0.
[[nodiscard]] std::string ReasonLine(int error);

// Prints `message` and its reason line, each ended by a line end, on
// standard error. Returns 1, the exit status of a failure.
int PrintFailure(const std::string& message, int error = 0);
