// tolvane-extract: the window's road (Source, Bodylist, Extract) from a shell,
// with a preview of the section table and CSV and JSON exports beside it.
#include "Arguments.h"
#include "BodyList.h"
#include "Console.h"
#include "Export.h"
#include "Extraction.h"
#include "Failure.h"
#include "HeldFile.h"
#include "Info.h"
#include "Options.h"
#include "OutputNames.h"
#include "Paths.h"
#include "RunInputs.h"
#include "SectionFile.h"
#include "SourceFile.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const char* const InputName = "standard input";

int Fail(const std::string& message, int error = 0) {
    return PrintFailure(message, error);
}

int FailStandardOutput() {
    return Fail("tolvane-extract: cannot write to standard output", vcl::StreamError());
}

LoadOutcome Load(const std::string& path, bool isDatabase, HeldFile& file) {
    if (path != StandardStream) {
        return isDatabase ? LoadSource(path, file) : LoadBodyList(path, file);
    }
    vcl::UseBinaryMode(stdin);
    const LoadOutcome outcome = LoadHeldStream(InputName, stdin, file);
    if (outcome.Status != LoadStatus::Loaded || !isDatabase) {
        return outcome;
    }
    return CheckSourceTag(InputName, file);
}

// The sections asked for that the database lacks, named in one message;
// empty when all are there.
std::string SelectionProblem(const std::string& database, const SectionTable& table,
                             const Options& options) {
    const auto count = static_cast<std::int32_t>(table.Sections().size());
    // Each range that lies wholly past the last section, as it was written;
    // one that reaches into the database is cut at its end, so that
    // "2-2147483647" is all but the first two.
    std::string missing;
    bool several = false;
    for (const SectionRange& range : options.Sections) {
        if (range.First < count) {
            continue;
        }
        const std::int32_t first = range.First;
        several = several || !missing.empty() || first != range.Last;
        if (!missing.empty()) {
            missing.append(", ");
        }
        missing.append(std::to_string(first));
        if (first != range.Last) {
            missing.push_back('-');
            missing.append(std::to_string(range.Last));
        }
    }
    if (missing.empty()) {
        return {};
    }
    const std::string name = database == StandardStream ? InputName : database;
    return name + " - no section" + (several ? "s " : " ") + missing + " (it has " +
           (count == 1 ? "section 0" : "sections 0 to " + std::to_string(count - 1)) + ")";
}

// The message when a file that the run would replace is a database of the
// line or its body list, by any name; empty when none is. Every database of
// a batch counts, not only this one: replacing another's file would lose
// it, read already or still to come.
std::string ReplacedInput(const Options& options, const std::string& database,
                          const SectionTable& table) {
    if (options.ToStandardOutput) {
        return {};
    }
    RunInputs inputs;
    if (database == StandardStream) {
        inputs.AddStandardInput("database");
    } else {
        for (const std::string& each : options.Databases) {
            inputs.Add(each, "database");
        }
    }
    if (options.HaveBodyList && options.BodyList == StandardStream) {
        inputs.AddStandardInput("body list");
    } else if (options.HaveBodyList) {
        inputs.Add(options.BodyList, "body list");
    }
    if (inputs.Empty()) {
        return {};
    }
    if (options.OutputFormat == Format::Json || options.OutputFormat == Format::Jsonl) {
        return inputs.Replaced(OutputFileFor(options.OutputFormat, options.OutputDir, 0));
    }
    std::vector<std::string> names;
    for (const Section& section : table.Sections()) {
        if (SectionChosen(options.Sections, section.Index)) {
            names.push_back(OutputFileName(options.OutputFormat, section.Index));
        }
    }
    return inputs.ReplacedIn(options.OutputDir, names);
}

// The body list of the whole run: loaded and indexed at the first database
// that needs it, then served to every other, so that a list read from
// standard input names the entries of each database of a batch. A list that
// fails to load fails each database with its message.
class RunBodyList {
  public:
    explicit RunBodyList(const Options& options) : options_(options) {}
    ~RunBodyList() {
        if (early_.joinable()) {
            early_.join();
        }
    }
    RunBodyList(const RunBodyList&) = delete;
    RunBodyList& operator=(const RunBodyList&) = delete;

    // Loads and indexes the list on a thread of its own while the first
    // database loads, where another processor can take it. What it made is
    // only a head start: a failure there is met again by the load at the
    // usual time, which gives the message, so the messages and their order
    // stay as they were. Not for standard input, nor for a list that is one
    // of the databases, whose opens, each shared with nobody, would meet.
    void StartEarly() {
        if (!options_.HaveBodyList || options_.Info || options_.BodyList == StandardStream ||
            vcl::UsableProcessors() < 2) {
            return;
        }
        for (const std::string& database : options_.Databases) {
            if (database != StandardStream && vcl::SameFile(database, options_.BodyList)) {
                return;
            }
        }
        try {
            early_ = std::thread([this] {
                try {
                    if (LoadBodyList(options_.BodyList, BodyText_).Status == LoadStatus::Loaded) {
                        index_ = BuildBodyIndex(BodyText_);
                        earlyDone_ = true;
                    }
                } catch (const std::bad_alloc&) {
                    // The load at the usual time meets it again and says so.
                    index_ = {};
                    BodyText_.Release();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the list is loaded when it is needed.
        }
    }

    // The index, or null with Problem() set.
    const BodyIndex* Index() {
        if (!loaded_) {
            loaded_ = true;
            if (early_.joinable()) {
                early_.join();
            }
            if (earlyDone_) {
                return &index_;
            }
            if (options_.HaveBodyList) {
                const LoadOutcome body = Load(options_.BodyList, false, BodyText_);
                if (body.Status != LoadStatus::Loaded) {
                    problem_ = body.Message;
                    error_ = body.Error;
                    return nullptr;
                }
            }
            index_ = BuildBodyIndex(BodyText_);
        }
        return problem_.empty() ? &index_ : nullptr;
    }
    const std::string& Problem() const { return problem_; }
    int Error() const { return error_; }

  private:
    const Options& options_;
    bool loaded_ = false;
    HeldFile BodyText_;
    BodyIndex index_;
    std::string problem_;
    int error_ = 0;
    std::thread early_;
    bool earlyDone_ = false; // by the early thread, read once it is joined
};

RunOutcome Extract(const Options& options, const SectionTable& table, const BodyIndex& index) {
    if (options.OutputFormat == Format::Text) {
        return ExtractSections(options.OutputDir, table, index, options.Sections,
                               {.MakeFolder = true});
    }
    const ExportTarget target{options.OutputFormat, options.OutputDir, options.ToStandardOutput,
                              options.Sections};
    return Export(target, table, index);
}

// The end of a run stopped from outside: its line and 128 + the signal.
int Stopped() {
    const std::string_view line = StoppedLine();
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    return 128 + run_stop::Requested();
}

// Whether the summary reached its stream.
bool PrintSummary(const Options& options, const RunOutcome& run) {
    const char* counted = options.OutputFormat == Format::Text ? "line" : "entr";
    const char* plural = options.OutputFormat == Format::Text ? "s" : "ies";
    const char* single = options.OutputFormat == Format::Text ? "" : "y";
    const auto lines = static_cast<long long>(run.LinesWritten);
    if (options.ToStandardOutput) {
        // Standard output holds the export alone.
        std::fprintf(stderr, "%lld %s%s written to standard output\n", lines, counted,
                     lines == 1 ? single : plural);
        return true;
    }
    const std::string where = options.OutputDir.empty() ? "the current folder" : options.OutputDir;
    std::printf("%lld file%s, %lld %s%s written to %s\n", static_cast<long long>(run.FilesWritten),
                run.FilesWritten == 1 ? "" : "s", lines, counted, lines == 1 ? single : plural,
                where.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// One database, with `options.OutputDir` its own folder, made (with the
// folders above it) once the database has been found sound. Among several
// databases, a message that does not name its database is given its name in
// front.
int Run(const Options& options, const std::string& database, RunBodyList& names) {
    const bool many = options.Databases.size() > 1;
    const auto Fail = [&](const std::string& message, int error = 0) {
        return ::Fail(many && !message.starts_with(database) ? database + ": " + message : message,
                      error);
    };
    HeldFile SourceData;
    const LoadOutcome source = Load(database, true, SourceData);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message, source.Error);
    }
    // The one check of the table: everything below reads through it.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return Fail(DamageMessage(*damage));
    }
    const SectionTable& table = *checked.Table();
    if (const std::string problem = SelectionProblem(database, table, options); !problem.empty()) {
        return Fail(problem);
    }
    if (options.Info) {
        PrintInfo(stdout, table, options);
        // The table is the whole result, so losing it is a failure.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return Fail("tolvane-extract: cannot write to standard output", vcl::StreamError());
        }
        return 0;
    }
    const BodyIndex* index = names.Index();
    if (index == nullptr) {
        return Fail(names.Problem(), names.Error());
    }
    // Before the folder is made: a folder that is not there holds no input.
    if (const std::string replaced = ReplacedInput(options, database, table); !replaced.empty()) {
        return Fail(replaced);
    }
    if (options.ToStandardOutput) {
        vcl::UseBinaryMode(stdout);
    }
    const RunOutcome run = Extract(options, table, *index);
    // Stopped before its commit began, so nothing was replaced; a stop that
    // came later is the caller's to see. A batch ends with its summary first.
    if (run.Status == RunStatus::Interrupted) {
        return many ? 128 + run_stop::Requested() : Stopped();
    }
    if (run.Status != RunStatus::Completed) {
        return Fail(run.Message, run.Error);
    }
    if (!options.Quiet && !PrintSummary(options, run)) {
        return FailStandardOutput();
    }
    return 0;
}

// Each database into a subfolder named after it; one that fails does not
// stop the others.
int RunEach(const Options& options) {
    RunBodyList names(options);
    names.StartEarly();
    int ran = 0;
    int failed = 0;
    bool stopped = false;
    for (const std::string& database : options.Databases) {
        // A stop that came after the last database's commit, or one that
        // stopped this database before its own: what is done stays done, and
        // the rest is not wanted.
        if (run_stop::Requested() != 0) {
            stopped = true;
            break;
        }
        Options one = options;
        const std::string stem = DatabaseStem(database);
        one.OutputDir = vcl::AsFolder(vcl::JoinPath(options.OutputDir, stem));
        // A JSON table is one document per database, in the order given, so
        // that the stream stays JSON for jq; a text table gets the name above.
        if (options.Info && !options.InfoJson) {
            std::printf("%s%s:\n", &database == &options.Databases.front() ? "" : "\n",
                        database.c_str());
        }
        const int status = Run(one, database, names);
        if (status > 128) {
            stopped = true;
            break;
        }
        ran += 1;
        if (status != 0) {
            failed += 1;
        }
    }
    const auto total = static_cast<int>(options.Databases.size());
    const int done = ran - failed;
    if (failed > 0 || stopped || !options.Quiet) {
        // Beside a JSON table, or after failures or a stop under --quiet, the
        // count goes where it cannot spoil the output.
        std::FILE* to = (failed > 0 || stopped) && options.Quiet ? stderr
                        : options.InfoJson                       ? stderr
                                                                 : stdout;
        std::fprintf(to, "%d of %d databases done, %d failed\n", done, total, failed);
        if (to == stdout && (std::fflush(stdout) != 0 || std::ferror(stdout)) && !stopped) {
            return FailStandardOutput();
        }
    }
    if (stopped) {
        return Stopped();
    }
    return failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    vcl::UseConsoleText();
    InstallStopHandlers("tolvane-extract");
    SetHeldFileWait(ToolHeldFileWait);
    // The core turns a failed allocation of a held file into its message;
    // the tool's own tables and texts do the same, rather than abort.
    try {
        const vcl::ProgramArguments words(argc, argv);
        const ParsedCommandLine parsed = ParseCommandLine(words.Count(), words.Values());
        switch (parsed.What) {
        case Request::Help:
            return PrintRequested("tolvane-extract", std::string(UsageText) + HelpText);
        case Request::Version:
            return PrintRequested("tolvane-extract", "tolvane-extract " TOLVANE_VERSION "\n");
        case Request::UsageError:
            std::fprintf(stderr, "tolvane-extract: %s\n%s", parsed.Problem.c_str(), UsageText);
            // No arguments at all: most likely a double-click, whose console
            // would close before the usage could be read.
            if (words.Count() == 1) {
                vcl::HoldConsoleUntilEnter(
                    "\nThis is a command-line tool: run it from Command Prompt or PowerShell,\n"
                    "e.g. tolvane-extract.exe --help\n"
                    "Press Enter to close this window.\n");
            }
            return 2;
        case Request::Run:
            break;
        }
        const Options& options = parsed.Given;
        if (options.Databases.size() > 1) {
            return RunEach(options);
        }
        RunBodyList names(options);
        names.StartEarly();
        return Run(options, options.Databases.front(), names);
    } catch (const std::bad_alloc&) {
        return Fail("Memory allocation Error");
    }
}
