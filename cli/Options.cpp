#include "Options.h"

#include "Paths.h"

#include <string_view>
#include <utility>

const char* const UsageText =
    "usage: tolvane-extract [-b FILE | --bodylist FILE] [-o DIR | --output-dir DIR]\n"
    "                       [-q | --quiet] [--format text|csv|json] DATABASE\n"
    "       tolvane-extract --info [--json] [--format text|csv|json] [-o DIR] DATABASE\n"
    "       tolvane-extract --help | --version\n";

const char* const HelpText =
    "Writes every section of a used-car database as a text file, 00.txt, 01.txt, ...\n"
    "\n"
    "  -b, --bodylist FILE    take entry names from this body list\n"
    "  -o, --output-dir DIR   write the section files into DIR (default: the current folder)\n"
    "  -q, --quiet            print nothing on success\n"
    "      --format FORMAT    text: 00.txt, ... (the default); csv: 00.csv, ...;\n"
    "                         json: one document, sections.json\n"
    "      --info             print the section table and write nothing\n"
    "      --json             with --info: print the table as one JSON document\n"
    "      --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when loading or extracting fails or the database is\n"
    "damaged, 2 on a usage error.\n";

namespace {

ParsedCommandLine UsageError(std::string problem) {
    return {Request::UsageError, {}, std::move(problem)};
}

} // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    Options& options = parsed.Given;
    bool haveDatabase = false;
    bool optionsEnded = false;
    // One pass, deciding at the first argument that settles the run, so that
    // "--help" wins over anything that follows it.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "-b" || arg == "--bodylist" || arg == "-o" ||
                                arg == "--output-dir" || arg == "--format";
        if (!optionsEnded && arg == "--help") {
            parsed.What = Request::Help;
            return parsed;
        }
        if (!optionsEnded && arg == "--version") {
            parsed.What = Request::Version;
            return parsed;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && takesValue) {
            if (i + 1 >= argc) {
                return UsageError(std::string(arg) + " needs a value");
            }
            const std::string_view value = argv[++i];
            if (arg == "-b" || arg == "--bodylist") {
                options.BodyList = std::string(value);
                options.HaveBodyList = true;
            } else if (arg == "--format") {
                if (value == "text") {
                    options.OutputFormat = Format::Text;
                } else if (value == "csv") {
                    options.OutputFormat = Format::Csv;
                } else if (value == "json") {
                    options.OutputFormat = Format::Json;
                } else {
                    return UsageError("unknown format " + std::string(value) +
                                      " (text, csv or json)");
                }
            } else {
                options.OutputDir = std::string(value);
            }
        } else if (!optionsEnded && (arg == "-q" || arg == "--quiet")) {
            options.Quiet = true;
        } else if (!optionsEnded && arg == "--info") {
            options.Info = true;
        } else if (!optionsEnded && arg == "--json") {
            options.InfoJson = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else if (haveDatabase) {
            return UsageError("only one DATABASE can be given");
        } else {
            options.Database = std::string(arg);
            haveDatabase = true;
        }
    }
    if (!haveDatabase) {
        return UsageError("no DATABASE given");
    }
    if (options.InfoJson && !options.Info) {
        return UsageError("--json goes with --info; for a JSON export use --format json");
    }
    // --info reads no names and prints nothing but the table, so these would
    // be silently ignored.
    if (options.Info && options.HaveBodyList) {
        return UsageError("--info takes no body list");
    }
    if (options.Info && options.Quiet) {
        return UsageError("--info and --quiet cannot be combined");
    }
    // Kept ending in a separator: the files' paths are the folder and their
    // names, and the summary names the folder so.
    options.OutputDir = vcl::AsFolder(std::move(options.OutputDir));
    return parsed;
}
