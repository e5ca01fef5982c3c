// tolvane-extract: the window's road (Source, Bodylist, Extract) from a shell.
#include "BodyList.h"
#include "Extraction.h"
#include "HeldFile.h"
#include "SourceFile.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view Usage =
    "usage: tolvane-extract [-b FILE | --bodylist FILE] [-o DIR | --output-dir DIR]\n"
    "                       [-q | --quiet] DATABASE\n"
    "       tolvane-extract --help | --version\n";

constexpr std::string_view Help =
    "Writes every section of a used-car database as a text file, 00.txt, 01.txt, ...\n"
    "\n"
    "  -b, --bodylist FILE    take entry names from this body list\n"
    "  -o, --output-dir DIR   write the section files into DIR (default: the current folder)\n"
    "  -q, --quiet            print nothing on success\n"
    "      --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when loading or extracting fails, 2 on a usage error.\n";

struct Options {
    std::string database;
    std::string bodyList;
    bool haveBodyList = false;
    std::string outputDir;
    bool quiet = false;
};

int UsageError(std::string_view problem) {
    std::fprintf(stderr, "tolvane-extract: %.*s\n%.*s", static_cast<int>(problem.size()),
                 problem.data(), static_cast<int>(Usage.size()), Usage.data());
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool haveDatabase = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue =
            arg == "-b" || arg == "--bodylist" || arg == "-o" || arg == "--output-dir";
        if (!optionsEnded && arg == "--help") {
            std::fwrite(Usage.data(), 1, Usage.size(), stdout);
            std::fwrite(Help.data(), 1, Help.size(), stdout);
            return 0;
        }
        if (!optionsEnded && arg == "--version") {
            std::printf("tolvane-extract %s\n", TOLVANE_VERSION);
            return 0;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && takesValue) {
            if (i + 1 >= argc) {
                return UsageError(std::string(arg) + " needs a value");
            }
            if (arg == "-b" || arg == "--bodylist") {
                options.bodyList = argv[++i];
                options.haveBodyList = true;
            } else {
                options.outputDir = argv[++i];
            }
        } else if (!optionsEnded && (arg == "-q" || arg == "--quiet")) {
            options.quiet = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else if (haveDatabase) {
            return UsageError("only one DATABASE can be given");
        } else {
            options.database = std::string(arg);
            haveDatabase = true;
        }
    }
    if (!haveDatabase) {
        return UsageError("no DATABASE given");
    }
    if (!options.outputDir.empty() && options.outputDir.back() != '/') {
        options.outputDir.push_back('/');
    }

    HeldFile SourceData;
    HeldFile BodyText;

    const LoadOutcome source = LoadSource(options.database, SourceData);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message);
    }
    if (options.haveBodyList) {
        const LoadOutcome body = LoadBodyList(options.bodyList, BodyText);
        if (body.Status != LoadStatus::Loaded) {
            return Fail(body.Message);
        }
    }
    const RunOutcome run = ExtractSections(options.outputDir, SourceData, BodyText);
    if (run.Status != RunStatus::Completed) {
        return Fail(run.Message);
    }
    if (!options.quiet) {
        const std::string where =
            options.outputDir.empty() ? "the current folder" : options.outputDir;
        std::printf("%lld file%s, %lld line%s written to %s\n",
                    static_cast<long long>(run.FilesWritten), run.FilesWritten == 1 ? "" : "s",
                    static_cast<long long>(run.LinesWritten), run.LinesWritten == 1 ? "" : "s",
                    where.c_str());
    }
    return 0;
}
