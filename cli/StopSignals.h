// SIGINT, SIGTERM and SIGHUP end the tool with 128 + the signal and one line
// on standard error, and leave no temporary file behind; a file-size limit
// is an ordinary write failure instead of a signal.
#pragma once

// The line the tool ends with when stopped, newline included.
inline constexpr char StoppedLine[] = "tolvane-extract: interrupted\n";

// A signal that a shell set to be ignored (a background job's SIGINT, nohup's
// SIGHUP) stays ignored.
void InstallStopHandlers();
