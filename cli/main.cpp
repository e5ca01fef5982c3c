// tolvane-extract: the window's road (Source, Bodylist, Extract) from a shell,
// with a preview of the section table and CSV and JSON exports beside it.
#include "BodyList.h"
#include "Console.h"
#include "Export.h"
#include "Extraction.h"
#include "HeldFile.h"
#include "Info.h"
#include "Options.h"
#include "SectionFile.h"
#include "SourceFile.h"
#include "StopSignals.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

RunOutcome Extract(const Options& options, HeldFile& SourceData, const HeldFile& BodyText) {
    switch (options.OutputFormat) {
    case Format::Csv:
        return ExportCsv(options.OutputDir, SourceData, BodyText);
    case Format::Json:
        return ExportJson(options.OutputDir, SourceData, BodyText);
    case Format::Text:
        break;
    }
    return ExtractSections(options.OutputDir, SourceData, BodyText);
}

int Run(const Options& options) {
    HeldFile SourceData;
    HeldFile BodyText;

    const LoadOutcome source = LoadSource(options.Database, SourceData);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message);
    }
    if (options.Info) {
        const InfoOutcome info = PrintInfo(stdout, SourceData, options);
        if (!info.Printed) {
            return Fail(info.Message);
        }
        // The table is the whole result, so losing it is a failure.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return Fail("tolvane-extract: cannot write to standard output");
        }
        return 0;
    }
    if (options.HaveBodyList) {
        const LoadOutcome body = LoadBodyList(options.BodyList, BodyText);
        if (body.Status != LoadStatus::Loaded) {
            return Fail(body.Message);
        }
    }
    const RunOutcome run = Extract(options, SourceData, BodyText);
    if (const int signal = run_stop::Requested(); signal != 0) {
        std::fputs(StoppedLine, stderr);
        return 128 + signal;
    }
    if (run.Status != RunStatus::Completed) {
        return Fail(run.Message);
    }
    if (!options.Quiet) {
        const std::string where =
            options.OutputDir.empty() ? "the current folder" : options.OutputDir;
        const char* counted = options.OutputFormat == Format::Text ? "line" : "entr";
        const char* plural = options.OutputFormat == Format::Text ? "s" : "ies";
        const char* single = options.OutputFormat == Format::Text ? "" : "y";
        std::printf("%lld file%s, %lld %s%s written to %s\n",
                    static_cast<long long>(run.FilesWritten), run.FilesWritten == 1 ? "" : "s",
                    static_cast<long long>(run.LinesWritten), counted,
                    run.LinesWritten == 1 ? single : plural, where.c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return Fail("tolvane-extract: cannot write to standard output");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    InstallStopHandlers();
    // The core turns a failed allocation of a held file into its message;
    // the tool's own tables and texts do the same, rather than abort.
    try {
        const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
        switch (parsed.What) {
        case Request::Help:
            std::fputs(UsageText, stdout);
            std::fputs(HelpText, stdout);
            return 0;
        case Request::Version:
            std::printf("tolvane-extract %s\n", TOLVANE_VERSION);
            return 0;
        case Request::UsageError:
            std::fprintf(stderr, "tolvane-extract: %s\n%s", parsed.Problem.c_str(), UsageText);
            // No arguments at all: most likely a double-click, whose console
            // would close before the usage could be read.
            if (argc == 1) {
                vcl::HoldConsoleUntilEnter(
                    "\nThis is a command-line tool: run it from Command Prompt or PowerShell,\n"
                    "e.g. tolvane-extract.exe --help\n"
                    "Press Enter to close this window.\n");
            }
            return 2;
        case Request::Run:
            break;
        }
        return Run(parsed.Given);
    } catch (const std::bad_alloc&) {
        return Fail("Memory allocation Error");
    }
}
