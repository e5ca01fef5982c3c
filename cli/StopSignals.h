// SIGINT, SIGTERM and SIGHUP end the tool with 128 + the signal and one line
// on standard error, and leave no temporary file behind; a file-size limit
// is an ordinary write failure instead of a signal.
#pragma once

#include <string_view>

// Installs the handlers for the program `program` (its name as the line
// gives it). A signal that a shell set to be ignored (a background job's
// SIGINT, nohup's SIGHUP) stays ignored.
void InstallStopHandlers(std::string_view program);

// "PROGRAM: interrupted\n", the line the tool ends with when stopped; made
// once by InstallStopHandlers, so that the handler only has to write it.
[[nodiscard]] std::string_view StoppedLine();
