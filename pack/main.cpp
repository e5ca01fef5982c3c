// tolvane-pack: edited section files written back into their database.
#include "PackOptions.h"
#include "PackRun.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <cstdio>
#include <new>
#include <string>

int main(int argc, char** argv) {
    InstallStopHandlers("tolvane-pack");
    // The base, its copy and every edit file are large and read in turn.
    vcl::ReturnLargeBlocksToTheSystem();
    try {
        const ParsedPackLine parsed = ParsePackLine(argc, argv);
        switch (parsed.What) {
        case Request::Help:
            return PrintRequested("tolvane-pack", std::string(PackUsageText) + PackHelpText);
        case Request::Version:
            return PrintRequested("tolvane-pack", "tolvane-pack " TOLVANE_VERSION "\n");
        case Request::UsageError:
            std::fprintf(stderr, "tolvane-pack: %s\n%s", parsed.Problem.c_str(), PackUsageText);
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
