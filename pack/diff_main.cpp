// tolvane-diff: what differs between two databases, entry by entry.
#include "Arguments.h"
#include "Console.h"
#include "DiffRun.h"
#include "HeldFile.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <cstdio>
#include <new>
#include <string>

// Each failure handled here ends with 2: a bad command line, help or version text that could not
// be printed, or memory running out. What RunDiff returns is passed on unchanged.
int main(int argc, char** argv) {
    vcl::UseConsoleText();
    InstallStopHandlers("tolvane-diff");
    SetHeldFileWait(ToolHeldFileWait);
    vcl::ReturnLargeBlocksToTheSystem();
    try {
        const vcl::ProgramArguments words(argc, argv);
        const ParsedDiffLine parsed = ParseDiffLine(words.Count(), words.Values());
        switch (parsed.What) {
        case Request::Help:
            // A non-zero result from PrintRequested is mapped to 2, so it never reaches the caller
            // as some other status.
            return PrintRequested("tolvane-diff", std::string(DiffUsageText) + DiffHelpText) == 0
                       ? 0
                       : 2;
        case Request::Version:
            return PrintRequested("tolvane-diff", "tolvane-diff " TOLVANE_VERSION "\n") == 0 ? 0
                                                                                             : 2;
        case Request::UsageError:
            std::fprintf(stderr, "tolvane-diff: %s\n%s", parsed.Problem.c_str(), DiffUsageText);
            // The program's own name is counted, so 1 means that no arguments were given;
            // `tolvane-diff x` counts 2 and is not held.
            if (words.Count() == 1) {
                vcl::HoldConsoleUntilEnter(
                    "\nThis is a command-line tool: run it from Command Prompt or PowerShell,\n"
                    "e.g. tolvane-diff.exe --help\n"
                    "Press Enter to close this window.\n");
            }
            return 2;
        case Request::Run:
            break;
        }
        return RunDiff(parsed.Given);
    } catch (const std::bad_alloc&) {
        // A fixed string needs no further allocation, which could fail again here.
        std::fputs("Memory allocation Error\n", stderr);
        return 2;
    }
}
