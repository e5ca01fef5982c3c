/*
 * Runs the tolvane-diff command, from its argument line to its exit status. ParseDiffLine turns
 * the arguments into options; RunDiff loads and checks OLD, then NEW, and compares their entries
 * while two background tasks hash the same bytes. The digests are waited for before their text is
 * used, since the patch header and the summary both draw on them. The whole result is built in one
 * string and then goes to a file or to standard output. Messages and the JSONL summary go to
 * standard error, so they stay out of the result.
 */
#include "DiffRun.h"

#include "BackgroundDigest.h"
#include "BodyList.h"
#include "Failure.h"
#include "Pack.h"
#include "PackRun.h"
#include "Patch.h"
#include "RunInputs.h"
#include "SectionFile.h"
#include "SourceFile.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <cstdio>

const char* const DiffUsageText =
    "usage: tolvane-diff [-b FILE | --bodylist FILE] [--format text|jsonl]\n"
    "                    [-o FILE | --output FILE] [-q | --quiet] OLD NEW\n"
    "       tolvane-diff -h | --help | -V | --version\n";

const char* const DiffHelpText =
    "Compares two databases section by section: each section's keys (code_a,\n"
    "code_b) are aligned as diff aligns lines. A pair whose value differs is\n"
    "changed; an entry of OLD without a partner is removed, one of NEW inserted.\n"
    "\n"
    "  -b, --bodylist FILE    name the entries by this body list (text form)\n"
    "      --format FORM      text (one line a difference, then a summary) or\n"
    "                         jsonl (a patch for tolvane-pack --patch, the summary\n"
    "                         on standard error)\n"
    "  -o, --output FILE      write to FILE instead of standard output (- is\n"
    "                         standard output)\n"
    "  -q, --quiet            text: print nothing, the exit status tells; jsonl:\n"
    "                         no summary\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "Examples:\n"
    "  tolvane-diff cars.usedcar trucks.usedcar\n"
    "  tolvane-diff -q cars.usedcar trucks.usedcar && echo same\n"
    "\n"
    "Exit status: 0 when both hold the same entries (bytes that no entry holds\n"
    "may differ), 1 when they differ, 2 on a usage error or an input that cannot\n"
    "be loaded or is damaged.\n";

// The options are bound to their variables first and filled by Parse. Any outcome but Run returns
// at once, so the checks after it see a line that parsed.
ParsedDiffLine ParseDiffLine(int argc, const char* const* argv) {
    ParsedDiffLine parsed;
    DiffOptions& options = parsed.Given;
    ToolLine line;
    std::string format = "text";
    std::vector<std::string> words;
    line.Value("-b,--bodylist", options.BodyList);
    line.Value("--format", format);
    line.Value("-o,--output", options.Output);
    line.Flag("-q,--quiet", options.Quiet);
    line.Words("OLD NEW", words);
    parsed.What = line.Parse(argc, argv, parsed.Problem);
    if (parsed.What != Request::Run) {
        return parsed;
    }
    const auto usage = [&](std::string problem) {
        parsed.What = Request::UsageError;
        parsed.Problem = std::move(problem);
        return parsed;
    };
    // Taken from the option's count, not from whether the path has text.
    options.HaveBodyList = line.Count("--bodylist") > 0;
    if (format != "text" && format != "jsonl") {
        return usage("--format is text or jsonl, not '" + format + "'");
    }
    options.Patch = format == "jsonl";
    if (words.size() != 2) {
        return usage("give two databases, OLD and NEW");
    }
    options.Old = words[0];
    options.New = words[1];
    // From here on an empty Output means standard output; RunDiff tests nothing else.
    if (options.Output == StandardStream) {
        options.Output.clear();
    }
    return parsed;
}

namespace {

// Kept apart from 1, which tells that the databases differ.
constexpr int Trouble = 2;

// Checked is made over the bytes that Data holds, so Data has to stay in place as long as the
// table is used. It is optional because there is nothing to check until the file has loaded.
struct Loaded {
    HeldFile Data;
    std::optional<CheckedTable> Checked;
};

// The database at `path`, or its message, prefixed with the path.
std::string Load(const std::string& path, Loaded& into, int& error) {
    const LoadOutcome outcome = LoadSource(path, into.Data);
    if (outcome.Status != LoadStatus::Loaded) {
        error = outcome.Error;
        return outcome.Message;
    }
    into.Checked.emplace(CheckSectionTable(into.Data.Bytes()));
    // Damage leaves `error` as the caller set it, since no system error lies behind it.
    if (const Damage* damage = into.Checked->Damaged()) {
        return path + " - " + DamageMessage(*damage);
    }
    return {};
}

std::string Summary(const std::vector<Difference>& differences, std::int32_t appended,
                    std::int32_t missing, bool bytesDiffer) {
    if (differences.empty()) {
        return bytesDiffer ? "no entries differ; the files differ in bytes that no entry holds"
                           : "no entries differ";
    }
    // Indexed by the value of ChangeKind: the text below relies on changed, inserted and removed
    // being 0, 1 and 2.
    std::size_t counts[3] = {0, 0, 0};
    std::int64_t sections = 0;
    std::int32_t last = -1;
    for (const Difference& d : differences) {
        counts[static_cast<std::size_t>(d.Kind)] += 1;
        // Counts runs of equal section numbers, which is right because DiffTables returns its
        // differences in section order: 3, 3, 7 gives two sections.
        if (d.Section != last) {
            ++sections;
            last = d.Section;
        }
    }
    std::string text = std::to_string(counts[0]) + (counts[0] == 1 ? " entry" : " entries") +
                       " changed, " + std::to_string(counts[1]) + " inserted, " +
                       std::to_string(counts[2]) + " removed in " + std::to_string(sections) +
                       (sections == 1 ? " section" : " sections");
    if (appended > 0) {
        text += ", " + std::to_string(appended) + (appended == 1 ? " section" : " sections") +
                " appended";
    }
    if (missing > 0) {
        text +=
            ", " + std::to_string(missing) + (missing == 1 ? " section" : " sections") + " missing";
    }
    return text;
}

// An inserted entry has no old index (it is -1), so its new one is used; the other kinds go by the
// old one. A pair that moved from 4 to 6 and changed gets Index 4 and Now 6. The key is the same
// on both sides, and the side without an entry has the value 0.
EntryChange AsChange(const Difference& d) {
    EntryChange change;
    change.Section = d.Section;
    change.Kind = d.Kind;
    change.Before = {d.Key.CodeA, d.Key.CodeB, d.Before};
    change.After = {d.Key.CodeA, d.Key.CodeB, d.After};
    change.Index = d.Kind == ChangeKind::Inserted ? d.NewIndex : d.OldIndex;
    change.Now = d.Kind == ChangeKind::Changed ? d.NewIndex : -1;
    return change;
}

} // namespace

int RunDiff(const DiffOptions& options) {
    // Done before anything is loaded, so an output that would replace one of the inputs is refused
    // while they are all still whole.
    if (!options.Output.empty()) {
        RunInputs inputs;
        inputs.Add(options.Old, "database");
        inputs.Add(options.New, "database");
        if (options.HaveBodyList) {
            inputs.Add(options.BodyList, "body list");
        }
        if (const std::string replaced = inputs.Replaced(options.Output); !replaced.empty()) {
            (void)PrintFailure(replaced);
            return Trouble;
        }
    }
    // Declared ahead of the digests, which read these bytes without a copy. Locals go in reverse
    // order, so on every return the digests wait for their threads before the bytes are released.
    Loaded before, after;
    int error = 0;
    if (const std::string problem = Load(options.Old, before, error); !problem.empty()) {
        (void)PrintFailure(problem, error);
        return Trouble;
    }
    // A digest's failure is told before that of a step after it began.
    const auto failAfter = [](const std::string& digest, const std::string& problem, int code) {
        (void)PrintFailure(digest.empty() ? problem : digest, digest.empty() ? code : 0);
        return Trouble;
    };
    // Started before NEW is loaded, so that hashing OLD overlaps with that work.
    BackgroundDigest beforeDigest(before.Data.Bytes(), options.Old);
    if (const std::string problem = Load(options.New, after, error); !problem.empty()) {
        return failAfter(beforeDigest.Message(), problem, error);
    }
    BackgroundDigest afterDigest(after.Data.Bytes(), options.New);
    // OLD's message comes first; when it has one, NEW's digest is not waited for here.
    const auto digestProblem = [&] {
        const std::string& first = beforeDigest.Message();
        return first.empty() ? afterDigest.Message() : first;
    };
    HeldFile bodyText;
    if (options.HaveBodyList) {
        const LoadOutcome body = LoadBodyList(options.BodyList, bodyText);
        if (body.Status != LoadStatus::Loaded) {
            return failAfter(digestProblem(), body.Message, body.Error);
        }
    }
    // Built from an empty HeldFile when no body list was given; the text output then passes a null
    // pointer in its place.
    const BodyIndex names = BuildBodyIndex(bodyText);
    // Load gave no message for either file, so neither is damaged and both tables can be had.
    const SectionTable& a = *before.Checked->Table();
    const SectionTable& b = *after.Checked->Table();
    const std::vector<Difference> differences = DiffTables(a, b);
    // The wait falls after the comparison, which ran beside the hashing. It must come before
    // Text(), which is empty when a digest failed.
    if (const std::string& problem = digestProblem(); !problem.empty()) {
        (void)PrintFailure(problem);
        return Trouble;
    }
    const std::string& oldSha = beforeDigest.Text();
    const std::string& newSha = afterDigest.Text();
    // At most one of the two is above zero: 5 sections against 7 gives 2 appended and 0 missing.
    const std::int32_t appended = std::max(0, b.SectionCount() - a.SectionCount());
    const std::int32_t missing = std::max(0, a.SectionCount() - b.SectionCount());
    const bool bytesDiffer = oldSha != newSha || a.Size() != b.Size();
    const std::string summary = Summary(differences, appended, missing, bytesDiffer);

    std::string out;
    if (options.Patch) {
        out = PatchHeaderLine({a.Size(), oldSha}, {b.Size(), newSha}) + "\n";
        // Room for 256 bytes a line keeps the string from being moved again and again as it grows.
        out.reserve(out.size() + 256 * differences.size()); // a line is about 220 bytes
        for (const Difference& d : differences) {
            AppendPatchLine(out, d);
            out.push_back('\n');
        }
    } else if (!options.Quiet || !options.Output.empty()) {
        // With --quiet this part is reached only for an output file, which gets the lines but no
        // summary.
        std::int32_t last = -1;
        for (const Difference& d : differences) {
            // A section past the shorter table is in one file alone, and gets a heading before its
            // first difference. With 5 sections in OLD and 7 in NEW, section 5 is headed as
            // appended and its entry count is read from NEW.
            if (d.Section != last && d.Section >= std::min(a.SectionCount(), b.SectionCount())) {
                const bool added = d.Section >= a.SectionCount();
                const Section s = added ? b.SectionAt(d.Section) : a.SectionAt(d.Section);
                out += "section " + std::to_string(d.Section) +
                       (added ? " appended: " : " missing: ") + std::to_string(s.EntryCount) +
                       (s.EntryCount == 1 ? " entry\n" : " entries\n");
            }
            last = d.Section;
            out += DescribeChange(AsChange(d), options.HaveBodyList ? &names : nullptr) + "\n";
        }
        if (!options.Quiet) {
            out += summary + "\n";
        }
    }
    // On standard output the flush is part of the write: fwrite may have done no more than fill
    // the buffer, and a full disk would show only then.
    if (!options.Output.empty()) {
        const Problem problem = WriteDatabase(
            options.Output, {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
        // Asked before the write's own problem, so a stopped run ends with the signal's status,
        // such as 130 for signal 2, and not with 2.
        if (const int signal = run_stop::Requested(); signal != 0) {
            const std::string_view line = StoppedLine();
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            return 128 + signal;
        }
        if (problem.Failed()) {
            (void)PrintFailure(problem.Message, problem.Error);
            return Trouble;
        }
    } else if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
               std::fflush(stdout) != 0 || std::ferror(stdout)) {
        (void)PrintFailure("tolvane-diff: cannot write to standard output", vcl::StreamError());
        return Trouble;
    }
    if (options.Patch && !options.Quiet) {
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    // Entries alone decide: bytesDiffer alters the summary's words, not the status.
    return differences.empty() ? 0 : 1;
}
