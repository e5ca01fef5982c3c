/*
 * Turns the command line of the packing tool into a request with its options, and holds the usage
 * and help texts. ParsePackLine binds the options to one result, has ToolLine fill them in, and
 * then applies the rules that span several options. The first rule broken decides the message, so
 * the order of the checks matters to the user. Nothing here opens a file: paths are passed on as
 * given.
 */
#include "PackOptions.h"

#include <algorithm>
#include <utility>

// Plain text, not built from the options that ParsePackLine registers: an option added, renamed or
// removed there has to be changed by hand here and in PackHelpText.
const char* const PackUsageText =
    "usage: tolvane-pack --base DATABASE (-o OUT | --in-place | --dry-run)\n"
    "                    [--resize] [-b FILE | --bodylist FILE] [-q | --quiet] EDITS...\n"
    "       tolvane-pack --base DATABASE --patch PATCH (-o OUT | --in-place | --dry-run)\n"
    "                    [-b FILE | --bodylist FILE] [-q | --quiet]\n"
    "       tolvane-pack -h | --help | -V | --version\n";

const char* const PackHelpText =
    "Writes edited section files back into a copy of their database. EDITS are\n"
    "section files as tolvane-extract writes them (NN.txt, NN.csv or any CSV with\n"
    "the section column, sections.json) or folders of them; - reads one from\n"
    "standard input. Every byte that no edit changes stays as it is in the base.\n"
    "\n"
    "      --base DATABASE    the database the edits were extracted from\n"
    "  -o, --output OUT       write the new database to OUT (its folder is made when\n"
    "                         missing); - writes it to standard output (and the\n"
    "                         summary to standard error)\n"
    "      --in-place         replace the base itself\n"
    "      --dry-run          print what would change and write nothing\n"
    "      --resize           each edit file gives whole sections: lines or rows may\n"
    "                         be added or removed, and sections appended\n"
    "      --patch PATCH      apply a patch that tolvane-diff --format jsonl wrote (or\n"
    "                         one written by hand): on its old database it gives the\n"
    "                         new one's entries, on another release each entry is\n"
    "                         found by its key; conflicts are listed and nothing is\n"
    "                         written\n"
    "  -b, --bodylist FILE    the body list the text files were made with\n"
    "  -q, --quiet            print nothing on success\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "Examples:\n"
    "  tolvane-pack --base cars.usedcar --dry-run out\n"
    "  tolvane-pack --base cars.usedcar -o new.usedcar out\n"
    "  tolvane-pack -q --base cars.usedcar --in-place out/03.csv\n"
    "  tolvane-pack --base cars.usedcar -o - out | cmp - cars.usedcar\n"
    "  tolvane-pack --base cars.usedcar --resize -o - out | cmp - cars.usedcar\n"
    "  tolvane-pack --base cars.usedcar --patch mod.jsonl --dry-run\n"
    "\n"
    "Exit status: 0 on success, 1 when loading, reading the edits or writing fails or\n"
    "the database is damaged or a patch conflicts, 2 on a usage error.\n";

namespace {

// The options read so far are dropped: a refused line carries only its message, with Given at its
// defaults.
ParsedPackLine UsageError(std::string problem) {
    return {Request::UsageError, {}, std::move(problem)};
}

} // namespace

ParsedPackLine ParsePackLine(int argc, const char* const* argv) {
    ParsedPackLine parsed;
    // A reference into the result, so that what the parser and the checks below store is returned
    // with it.
    PackOptions& options = parsed.Given;
    ToolLine line;
    line.Value("--base", options.Base);
    line.Value("-o,--output", options.Output);
    line.Flag("--in-place", options.InPlace);
    line.Flag("--dry-run", options.DryRun);
    line.Flag("--resize", options.Resize);
    line.Value("-b,--bodylist", options.BodyList);
    line.Flag("-q,--quiet", options.Quiet);
    line.Value("--patch", options.Patch);
    line.Words("EDITS", options.Edits);
    parsed.What = line.Parse(argc, argv, parsed.Problem);
    // Anything but a request to run goes back before the checks, so that such a line is not
    // refused for lacking --base or EDITS.
    if (parsed.What != Request::Run) {
        return parsed;
    }
    // Whether an option was given is told by its count, not by its value, so an empty value still
    // counts as given.
    const bool haveOutput = line.Count("--output") > 0;
    options.HaveBodyList = line.Count("--bodylist") > 0;
    if (line.Count("--base") == 0) {
        return UsageError("no --base DATABASE given");
    }
    options.HavePatch = line.Count("--patch") > 0;
    // Tested before --resize: "--patch P --resize 03.csv" breaks both rules and is told about
    // EDITS.
    if (options.HavePatch && !options.Edits.empty()) {
        return UsageError("--patch takes no EDITS: the patch gives every change");
    }
    if (options.HavePatch && options.Resize) {
        return UsageError("--patch and --resize cannot be combined: a patch inserts and removes "
                          "entries by itself");
    }
    if (options.Edits.empty() && !options.HavePatch) {
        return UsageError("no EDITS given");
    }
    if (haveOutput && options.InPlace) {
        return UsageError("-o and --in-place cannot be combined");
    }
    // One of the three is enough, and --dry-run may stand beside either of the others.
    if (!haveOutput && !options.InPlace && !options.DryRun) {
        return UsageError("say where to write: -o OUT, --in-place, or --dry-run to write nothing");
    }
    // Only repeats of the standard stream are refused here; a file path given twice passes.
    if (std::count(options.Edits.begin(), options.Edits.end(), StandardStream) > 1) {
        return UsageError("standard input can be read once: give - once among EDITS");
    }
    // From here on Output holds only a path: "-o -" becomes the flag with Output empty.
    options.ToStandardOutput = haveOutput && options.Output == StandardStream;
    if (options.ToStandardOutput) {
        options.Output.clear();
    }
    // This cannot overwrite a path from -o, since the two together were refused above.
    if (options.InPlace) {
        options.Output = options.Base;
    }
    return parsed;
}
