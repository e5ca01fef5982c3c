#include "PackOptions.h"

#include <string_view>
#include <utility>

const char* const PackUsageText =
    "usage: tolvane-pack --base DATABASE (-o OUT | --in-place | --dry-run)\n"
    "                    [-b FILE | --bodylist FILE] [-q | --quiet] EDITS...\n"
    "       tolvane-pack --help | --version\n";

const char* const PackHelpText =
    "Writes edited section files back into a copy of their database. EDITS are\n"
    "section files as tolvane-extract writes them (NN.txt, NN.csv or any CSV with\n"
    "the section column, sections.json) or folders of them. Every byte that no edit\n"
    "changes stays as it is in the base.\n"
    "\n"
    "      --base DATABASE    the database the edits were extracted from\n"
    "  -o, --output FILE      write the new database to FILE\n"
    "      --in-place         replace the base itself\n"
    "      --dry-run          print what would change and write nothing\n"
    "  -b, --bodylist FILE    the body list the text files were made with\n"
    "  -q, --quiet            print nothing on success\n"
    "      --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when loading, reading the edits or writing fails or\n"
    "the database is damaged, 2 on a usage error.\n";

namespace {

ParsedPackLine UsageError(std::string problem) {
    return {PackRequest::UsageError, {}, std::move(problem)};
}

} // namespace

ParsedPackLine ParsePackLine(int argc, const char* const* argv) {
    ParsedPackLine parsed;
    PackOptions& options = parsed.Given;
    bool haveBase = false;
    bool haveOutput = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--base" || arg == "-o" || arg == "--output" ||
                                arg == "-b" || arg == "--bodylist";
        if (!optionsEnded && arg == "--help") {
            parsed.What = PackRequest::Help;
            return parsed;
        }
        if (!optionsEnded && arg == "--version") {
            parsed.What = PackRequest::Version;
            return parsed;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && takesValue) {
            if (i + 1 >= argc) {
                return UsageError(std::string(arg) + " needs a value");
            }
            const std::string value = argv[++i];
            if (arg == "--base") {
                if (haveBase) {
                    return UsageError("only one --base can be given");
                }
                options.Base = value;
                haveBase = true;
            } else if (arg == "-b" || arg == "--bodylist") {
                options.BodyList = value;
                options.HaveBodyList = true;
            } else {
                if (haveOutput) {
                    return UsageError("only one -o can be given");
                }
                options.Output = value;
                haveOutput = true;
            }
        } else if (!optionsEnded && arg == "--in-place") {
            options.InPlace = true;
        } else if (!optionsEnded && arg == "--dry-run") {
            options.DryRun = true;
        } else if (!optionsEnded && (arg == "-q" || arg == "--quiet")) {
            options.Quiet = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else {
            options.Edits.emplace_back(arg);
        }
    }
    if (!haveBase) {
        return UsageError("no --base DATABASE given");
    }
    if (options.Edits.empty()) {
        return UsageError("no EDITS given");
    }
    if (haveOutput && options.InPlace) {
        return UsageError("-o and --in-place cannot be combined");
    }
    if (!haveOutput && !options.InPlace && !options.DryRun) {
        return UsageError("say where to write: -o OUT, --in-place, or --dry-run to write nothing");
    }
    if (options.InPlace) {
        options.Output = options.Base;
    }
    return parsed;
}
