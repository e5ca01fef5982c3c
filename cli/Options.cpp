#include "Options.h"

#include "Paths.h"
#include "ToolOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

const char* const UsageText =
    "usage: tolvane-extract [-b FILE | --bodylist FILE] [-o DIR | --output-dir DIR]\n"
    "                       [-q | --quiet] [--format text|csv|json|jsonl]\n"
    "                       [--sections LIST] DATABASE...\n"
    "       tolvane-extract --info [--json] [--format FORMAT] [--sections LIST]\n"
    "                       [-o DIR] DATABASE...\n"
    "       tolvane-extract -h | --help | -V | --version\n";

const char* const HelpText =
    "Writes every section of a used-car database as a text file, 00.txt, 01.txt, ...\n"
    "\n"
    "  -b, --bodylist FILE    take entry names from this body list; - reads it from\n"
    "                         standard input\n"
    "  -o, --output-dir DIR   write the section files into DIR (default: the current\n"
    "                         folder), made with its parents when missing; - with\n"
    "                         csv, json or jsonl: standard output\n"
    "  -q, --quiet            print nothing on success\n"
    "      --format FORMAT    text: 00.txt, ... (the default); csv: 00.csv, ...;\n"
    "                         json: one document, sections.json;\n"
    "                         jsonl: one entry per line, sections.jsonl\n"
    "      --sections LIST    only these sections, e.g. 0,3-5\n"
    "      --info             print the section table and write nothing\n"
    "      --json             with --info: print the table as one JSON document\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "A DATABASE of - is read from standard input. Several databases go into\n"
    "subfolders of DIR named after their files: cars.usedcar into DIR/cars/.\n"
    "\n"
    "Examples:\n"
    "  tolvane-extract -b body.txt -o out cars.usedcar\n"
    "  tolvane-extract --info --sections 0,3-5 cars.usedcar\n"
    "  tolvane-extract -o - --format jsonl cars.usedcar | jq .name\n"
    "  cat cars.usedcar | tolvane-extract --format csv -o - - > cars.csv\n"
    "  tolvane-extract -q -o out cars.usedcar trucks.usedcar\n"
    "\n"
    "Exit status: 0 on success, 1 when loading or extracting fails or the database is\n"
    "damaged (with several databases: when any of them fails), 2 on a usage error.\n";

namespace {

ParsedCommandLine UsageError(std::string problem) {
    return {Request::UsageError, {}, std::move(problem)};
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The folder a stem names where the set may end up: Windows drops a name's
// trailing dots and spaces, and Windows and macOS ignore case, so "a." and
// "A" are one folder there.
std::string FolderKey(std::string_view stem) {
    const std::size_t end = stem.find_last_not_of(". ");
    return LowerAscii(stem.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

#ifdef _WIN32
// Windows opens a device, not a folder, for these names, whatever follows
// their first dot.
bool IsDeviceName(std::string_view stem) {
    std::string base = LowerAscii(stem.substr(0, stem.find('.')));
    base.erase(base.find_last_not_of(' ') + 1);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") {
        return true;
    }
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
           base[3] >= '1' && base[3] <= '9';
}
#endif

bool ParseIndex(std::string_view text, std::int32_t& index) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    return error == std::errc{} && end == text.data() + text.size();
}

// Whether `stem` is one folder's name inside the output folder. Names of
// dots alone are refused on every system: "." and ".." name no subfolder,
// and Windows drops a name's trailing dots, so "..." would be "" there. For
// the same reason Windows refuses dots and spaces alone (". ", "  "), whose
// trailing spaces it drops too, a drive's colon, which would leave the
// output folder as a separator does, and a device's name.
bool StemIsOwnFolder(std::string_view stem) {
#ifdef _WIN32
    if (stem.find_first_not_of(". ") == std::string_view::npos ||
        stem.find(':') != std::string_view::npos || IsDeviceName(stem)) {
        return false;
    }
#else
    if (stem.find_first_not_of('.') == std::string_view::npos) {
        return false;
    }
#endif
    return std::none_of(stem.begin(), stem.end(), vcl::IsPathSeparator);
}

} // namespace

bool ParseSectionList(const std::string& list, std::vector<SectionRange>& sections) {
    std::vector<SectionRange> chosen;
    std::string_view rest = list;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        SectionRange range;
        if (!ParseIndex(item.substr(0, dash), range.First)) {
            return false;
        }
        range.Last = range.First;
        if (dash != std::string_view::npos &&
            (!ParseIndex(item.substr(dash + 1), range.Last) || range.Last < range.First)) {
            return false;
        }
        chosen.push_back(range);
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const SectionRange& a, const SectionRange& b) { return a.First < b.First; });
    std::vector<SectionRange> merged;
    for (const SectionRange& range : chosen) {
        // Overlapping or touching ranges become one ("1-3,4" is 1-4).
        if (!merged.empty() && std::int64_t{range.First} <= std::int64_t{merged.back().Last} + 1) {
            merged.back().Last = std::max(merged.back().Last, range.Last);
        } else {
            merged.push_back(range);
        }
    }
    sections = std::move(merged);
    return true;
}

std::string DatabaseStem(const std::string& database) {
    const std::string_view name = vcl::FileNameOf(database);
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    Options& options = parsed.Given;

    ToolLine line;
    std::string format = "text";
    std::string sections;
    line.Value("-b,--bodylist", options.BodyList);
    line.Value("-o,--output-dir", options.OutputDir);
    line.Flag("-q,--quiet", options.Quiet);
    line.Value("--format", format);
    line.Value("--sections", sections);
    line.Flag("--info", options.Info);
    line.Flag("--json", options.InfoJson);
    line.Words("DATABASE", options.Databases);
    parsed.What = line.Parse(argc, argv, parsed.Problem);
    if (parsed.What != Request::Run) {
        return parsed;
    }
    options.HaveBodyList = line.Count("--bodylist") > 0;

    if (format == "text") {
        options.OutputFormat = Format::Text;
    } else if (format == "csv") {
        options.OutputFormat = Format::Csv;
    } else if (format == "json") {
        options.OutputFormat = Format::Json;
    } else if (format == "jsonl") {
        options.OutputFormat = Format::Jsonl;
    } else {
        return UsageError("unknown format " + format + " (text, csv, json or jsonl)");
    }
    if (line.Count("--sections") > 0 && !ParseSectionList(sections, options.Sections)) {
        return UsageError("bad section list " + sections + " (e.g. 0,3-5)");
    }
    if (options.Databases.empty()) {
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

    options.ToStandardOutput =
        line.Count("--output-dir") > 0 && options.OutputDir == StandardStream;
    if (options.ToStandardOutput) {
        options.OutputDir.clear();
        if (options.OutputFormat == Format::Text) {
            return UsageError("-o - needs --format csv, json or jsonl: section files are files");
        }
        if (options.Databases.size() > 1) {
            return UsageError("-o - takes one DATABASE");
        }
    }
    const bool databaseFromInput = std::find(options.Databases.begin(), options.Databases.end(),
                                             StandardStream) != options.Databases.end();
    if (databaseFromInput && options.Databases.size() > 1) {
        return UsageError("- (standard input) can only be the one DATABASE");
    }
    if (databaseFromInput && options.HaveBodyList && options.BodyList == StandardStream) {
        return UsageError("standard input can be read once: as DATABASE or as the body list");
    }
    if (options.Databases.size() > 1) {
        // Folders compared as Windows and macOS compare them: a set made on
        // Linux may be copied there.
        std::vector<std::pair<std::string, const std::string*>> stems;
        for (const std::string& database : options.Databases) {
            const std::string stem = DatabaseStem(database);
            if (stem.empty()) {
                return UsageError("no file name in DATABASE " + database);
            }
            // Each database's files go into its own subfolder and nowhere
            // else: never into the output folder's parent or loose in it.
            if (!StemIsOwnFolder(stem)) {
                return UsageError("DATABASE " + database + " would go into " + stem +
                                  ", not a subfolder of its own");
            }
            stems.emplace_back(FolderKey(stem), &database);
        }
        std::stable_sort(stems.begin(), stems.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 1; i < stems.size(); ++i) {
            if (stems[i].first == stems[i - 1].first) {
                return UsageError(*stems[i - 1].second + " and " + *stems[i].second +
                                  " would share the folder " + DatabaseStem(*stems[i].second));
            }
        }
    }
    // Kept ending in a separator: the files' paths are the folder and their
    // names, and the summary names the folder so.
    options.OutputDir = vcl::AsFolder(std::move(options.OutputDir));
    return parsed;
}
