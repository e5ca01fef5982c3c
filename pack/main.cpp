// tolvane-pack: edited section files written back into their database.
#include "Arguments.h"
#include "Console.h"
#include "HeldFile.h"
#include "PackOptions.h"
#include "PackRun.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <cstdio>
#include <new>
#include <string>

int main(int argc, char** argv) {
    vcl::UseConsoleText();
    InstallStopHandlers("tolvane-pack");
    SetHeldFileWait(ToolHeldFileWait);
    // The base, its copy and every edit file are large and read in turn.
    vcl::ReturnLargeBlocksToTheSystem();
    try {
        const vcl::ProgramArguments words(argc, argv);
        const ParsedPackLine parsed = ParsePackLine(words.Count(), words.Values());
        switch (parsed.What) {
        case Request::Help:
            return PrintRequested("tolvane-pack", std::string(PackUsageText) + PackHelpText);
        case Request::Version:
            return PrintRequested("tolvane-pack", "tolvane-pack " TOLVANE_VERSION "\n");
        case Request::UsageError:
            std::fprintf(stderr, "tolvane-pack: %s\n%s", parsed.Problem.c_str(), PackUsageText);
            // No arguments at all: most likely a double-click, whose console
            // would close before the usage could be read.
            if (words.Count() == 1) {
                vcl::HoldConsoleUntilEnter(
                    "\nThis is a command-line tool: run it from Command Prompt or PowerShell,\n"
                    "e.g. tolvane-pack.exe --help\n"
                    "Press Enter to close this window.\n");
            }
            return 2;
        case Request::Run:
            break;
        }
        return RunPack(parsed.Given);
    } catch (const std::bad_alloc&) {
        std::fputs("Memory allocation Error\n", stderr);
        return 1;
    }
}
