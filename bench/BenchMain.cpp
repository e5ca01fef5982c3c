// Speed of the look-up and of the whole extraction, measured in one run beside
// the literal reference (one search of the whole text per entry, one write per
// line) and the floor (the same bytes, already formatted, written with one
// buffered stream per file). Ends with the ratios between them.
//
//   tolvane_bench [--short] [google benchmark flags]
//
// --short runs every benchmark on small inputs for a moment: it checks that
// they all run and that the core writes exactly what the literal reference
// writes, and says nothing about speed.
#include "BenchInputs.h"
#include "BodyList.h"
#include "Extraction.h"
#include "HeldFile.h"
#include "LineFormat.h"
#include "LiteralReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The lists are filled by position in FullSizes and ShortSizes. main takes back() as the largest
// size and LookupLines.front() as the smallest, so each list must be non-empty and ascending. The
// last literal sizes must also occur in Entries and Lines, or the Literal / Extract ratio has no
// Extract run to compare with.
struct Sizes {
    std::vector<std::int64_t> Entries;
    std::vector<std::int32_t> Sections;
    std::vector<std::int32_t> Lines;
    // The literal reference costs entries x text length: only these sizes.
    std::vector<std::int64_t> LiteralEntries;
    std::vector<std::int32_t> LiteralLines;
    std::vector<std::int32_t> LookupLines;
};

const Sizes FullSizes = {{10'000, 100'000, 1'000'000},
                         {1, 1000},
                         {100, 10'000, 100'000},
                         {10'000, 100'000},
                         {100, 10'000},
                         {100, 10'000, 100'000}};
// Short mode still looks up in lists of up to 100'000 lines; only the extraction inputs shrink.
const Sizes ShortSizes = {{1'000, 10'000}, {1, 100},     {100, 1'000},
                          {1'000, 10'000}, {100, 1'000}, {100, 10'000, 100'000}};

// 65,536 look-ups make one pass, which is one benchmark iteration of Lookup.
constexpr std::size_t QueryCount = 1 << 16;

// Set by Fail, and by main for a benchmark that left no time. main turns it into exit status 1, so
// one failure anywhere fails the whole run.
bool Failed = false;

// SkipWithError marks the run but does not leave the benchmark function, so a caller must return
// right after this.
void Fail(benchmark::State& state, const std::string& why) {
    Failed = true;
    state.SkipWithError(why.c_str());
}

// A folder on tmpfs, so that the disk does not decide the figures; removed
// with everything in it at the end.
class Workspace {
  public:
    // Falls back to the system's temporary folder when the chosen base is not a directory. mkdtemp
    // replaces the six X's in place and creates the folder, hence the writable string; if it
    // fails, path_ stays empty and Ready() is false.
    Workspace() {
        const char* chosen = std::getenv("TOLVANE_BENCH_DIR");
        fs::path base = chosen ? fs::path(chosen) : fs::path("/dev/shm");
        std::error_code error;
        if (!fs::is_directory(base, error)) {
            base = fs::temp_directory_path();
        }
        std::string pattern = (base / "tolvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~Workspace() {
        if (!path_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    bool Ready() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

    // A fresh folder of that name, as an output directory ending in '/'.
    std::string Folder(const std::string& name) const {
        const fs::path dir = path_ / name;
        std::error_code ignored;
        // Files left by an earlier case must go first: ReadOutput takes in whatever the folder
        // holds, and a stale file would count as extra output.
        fs::remove_all(dir, ignored);
        fs::create_directories(dir, ignored);
        return dir.string() + "/";
    }

  private:
    fs::path path_;
};

// Points at the Workspace local to main, which sets it before the benchmarks run. CaseOf and the
// benchmarks that write files dereference it without a check.
Workspace* Space = nullptr;

// Copies the bytes into a buffer with HeldFile::Spare zero bytes behind them. The allocation is
// not initialised, so both the copy and the memset are needed; LiteralExtract's string search
// relies on the zeros to stop. Size leaves the spare bytes out and is 32-bit signed, so the input
// must be below 2 GiB.
HeldFile Hold(std::string_view bytes) {
    HeldFile held;
    held.Data = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size() + HeldFile::Spare);
    std::memcpy(held.Data.get(), bytes.data(), bytes.size());
    std::memset(held.Data.get() + bytes.size(), 0, HeldFile::Spare);
    held.Size = static_cast<std::int32_t>(bytes.size());
    return held;
}

// A file that cannot be opened reads as an empty string, which then shows up as a difference in
// content.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Output = std::map<std::string, std::string>; // file name -> contents

// Keys are bare file names, so outputs written to different folders can be compared.
Output ReadOutput(const std::string& dir) {
    Output files;
    for (const auto& item : fs::directory_iterator(dir)) {
        files[item.path().filename().string()] = ReadWhole(item.path());
    }
    return files;
}

// Names the first difference, so that a failure can be followed up.
std::string Difference(const Output& expected, const Output& got) {
    for (const auto& [name, text] : expected) {
        const auto other = got.find(name);
        if (other == got.end()) {
            return name + " is missing";
        }
        if (other->second != text) {
            // The four-iterator form stops at the end of the shorter text, so a truncated file is
            // reported at its own length: "abc" against "ab" differs at byte 2.
            const auto at =
                std::mismatch(text.begin(), text.end(), other->second.begin(), other->second.end());
            return name + " differs at byte " + std::to_string(at.first - text.begin());
        }
    }
    // The first loop sees only the expected names; this one finds files that should not be there.
    // An empty result means both outputs are equal.
    for (const auto& [name, text] : got) {
        if (!expected.contains(name)) {
            return name + " is extra";
        }
    }
    return {};
}

// The generated text with its keys, and the same text again in the form that the index and the
// extractions take.
struct BodyList {
    BodyListText List;
    HeldFile Held;
};

// Makes each list once and keeps it until the program ends, so the pointer stored in a Case stays
// valid. The seed depends on the line count alone, so a crafted list has the same pattern of
// repeats, tabs and empty names as the random list of that length.
const BodyList& BodyListOf(std::int32_t lines, KeySet keys = KeySet::Random) {
    static std::map<std::pair<std::int32_t, KeySet>, std::unique_ptr<BodyList>> made;
    auto& slot = made[{lines, keys}];
    if (!slot) {
        slot = std::make_unique<BodyList>();
        slot->List = MakeBodyList(lines, 1000 + static_cast<std::uint64_t>(lines), keys);
        slot->Held = Hold(slot->List.Text);
    }
    return *slot;
}

struct Case {
    std::string Name; // "entries=N/sections=S/lines=M"
    std::string Database;
    const BodyList* Body = nullptr;
    Output Expected; // what the core writes: the floor's bytes
    // Empty when the trial run in CaseOf went well. The benchmarks of the case check it before
    // timing and fail with this text otherwise.
    std::string Problem;
};

// Makes the input of a case on first use and runs the core on it once to obtain Expected. Callers
// reach this before their timing loop starts, so none of it is measured. A case that failed is
// kept as well, and each benchmark using it reports the same problem.
const Case& CaseOf(std::int64_t entries, std::int32_t sections, std::int32_t lines) {
    static std::map<std::tuple<std::int64_t, std::int32_t, std::int32_t>, std::unique_ptr<Case>>
        made;
    auto& slot = made[{entries, sections, lines}];
    if (!slot) {
        slot = std::make_unique<Case>();
        Case& c = *slot;
        c.Name = "entries=" + std::to_string(entries) + "/sections=" + std::to_string(sections) +
                 "/lines=" + std::to_string(lines);
        c.Body = &BodyListOf(lines);
        c.Database = MakeDatabase(entries, sections, c.Body->List.Keys,
                                  static_cast<std::uint64_t>(entries * 7 + sections));
        const std::string dir = Space->Folder("expected");
        HeldFile database = Hold(c.Database);
        const RunOutcome run = ExtractSections(dir, database, c.Body->Held);
        if (run.Status != RunStatus::Completed) {
            c.Problem = "ExtractSections: " + run.Message;
        } else if (run.FilesWritten != sections || run.LinesWritten != entries) {
            c.Problem = "ExtractSections wrote " + std::to_string(run.FilesWritten) + " files, " +
                        std::to_string(run.LinesWritten) + " lines";
        }
        c.Expected = ReadOutput(dir);
    }
    return *slot;
}

// Extract, ExtractFresh, Literal and Floor all report throughput against this same total, which
// makes their bytes per second comparable.
std::int64_t OutputBytes(const Case& c) {
    std::int64_t bytes = 0;
    for (const auto& [name, text] : c.Expected) {
        bytes += static_cast<std::int64_t>(text.size());
    }
    return bytes;
}

// Index and queries are made before the loop, so only the look-ups are timed. The queries come
// from the list's own keys about half the time, in an order fixed by the seed.
void Lookup(benchmark::State& state, std::int32_t lines, KeySet keys = KeySet::Random) {
    const BodyList& body = BodyListOf(lines, keys);
    const BodyIndex index = BuildBodyIndex(body.Held);
    const std::vector<std::uint32_t> queries =
        MakeQueries(QueryCount, body.List.Keys, 77 + static_cast<std::uint64_t>(lines));
    std::size_t found = 0;
    for (auto _ : state) {
        for (const std::uint32_t key : queries) {
            const auto name = LookupBodyName(index, static_cast<std::uint16_t>(key >> 16),
                                             static_cast<std::uint16_t>(key & 0xFFFF));
            // Without this the compiler could drop work whose result goes unused.
            benchmark::DoNotOptimize(name);
            found += name ? 1u : 0u;
        }
    }
    // Half the queries are keys of the list: a look-up that finds nothing
    // would be fast and wrong.
    const std::size_t passes = static_cast<std::size_t>(state.iterations());
    // The share found is random, so the check allows from a third to two thirds: for one pass of
    // 65,536 queries, 21,845 to 43,690 hits. Zero passes, as after a skipped run, are left alone.
    if (passes > 0 && (found < passes * QueryCount / 3 || found > passes * QueryCount * 2 / 3)) {
        Fail(state, "found " + std::to_string(found / passes) + " of " +
                        std::to_string(QueryCount) + " keys, expected about half");
        return;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(QueryCount));
    // The rate is look-ups per second, and kInvert turns it into seconds per look-up: 65,536
    // look-ups in 0.00065536 s give 10 ns. RatioReporter finds the value under this name.
    state.counters["per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * QueryCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Part of every run of ExtractSections: reading the list once.
void BuildIndex(benchmark::State& state, std::int32_t lines) {
    const BodyList& body = BodyListOf(lines);
    for (auto _ : state) {
        // The index is destroyed at the end of each iteration, so freeing it is part of the
        // measured time.
        const BodyIndex index = BuildBodyIndex(body.Held);
        benchmark::DoNotOptimize(index);
    }
    // Counts the bytes of list text read, unlike the extraction benchmarks, which count output.
    state.SetBytesProcessed(state.iterations() * body.Held.Size);
}

// Times ExtractSections of the case into `dir`; with `fresh`, the folder is
// emptied (untimed) before each run, so the files are made, not replaced.
void TimeExtraction(benchmark::State& state, const Case& c, const std::string& dir,
                    bool fresh = false) {
    for (auto _ : state) {
        state.PauseTiming();
        // Copying the database is paused out of the timing, since the extraction itself would not
        // do it.
        HeldFile database = Hold(c.Database); // a completed run releases it
        if (fresh) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            fs::create_directories(dir, ignored);
        }
        state.ResumeTiming();
        const RunOutcome run = ExtractSections(dir, database, c.Body->Held);
        if (run.Status != RunStatus::Completed) {
            Fail(state, run.Message);
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(c));
}

void Extract(benchmark::State& state, const Case& c) {
    if (!c.Problem.empty()) {
        Fail(state, c.Problem);
        return;
    }
    // The folder starts empty, so the first iteration creates the files and later ones replace
    // them.
    TimeExtraction(state, c, Space->Folder("extract"));
}

// ExtractSections into an empty folder each time: every file is made anew,
// where Extract renames each over the file of the run before. (A link to
// /dev/null no longer keeps the file system out of the timing: the run
// replaces the link with a file of its own.)
void ExtractFresh(benchmark::State& state, const Case& c) {
    if (!c.Problem.empty()) {
        Fail(state, c.Problem);
        return;
    }
    TimeExtraction(state, c, Space->Folder("fresh"), true);
}

void Literal(benchmark::State& state, const Case& c) {
    if (!c.Problem.empty()) {
        Fail(state, c.Problem);
        return;
    }
    const std::string dir = Space->Folder("literal");
    // Held once for all iterations, because LiteralExtract takes the database as const and leaves
    // it in place.
    const HeldFile database = Hold(c.Database);
    for (auto _ : state) {
        const LiteralResult run = LiteralExtract(dir, database, c.Body->Held);
        if (!run.Completed) {
            Fail(state, run.Message);
            return;
        }
    }
    // Checks the files of the last iteration, after timing has stopped. This is where the core is
    // compared with the reference, so a difference fails the benchmark even though its speed was
    // measured.
    const std::string difference = Difference(c.Expected, ReadOutput(dir));
    if (!difference.empty()) {
        Fail(state, "core and literal reference differ: " + difference);
        return;
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(c));
}

void Floor(benchmark::State& state, const Case& c) {
    if (!c.Problem.empty()) {
        Fail(state, c.Problem);
        return;
    }
    const std::string dir = Space->Folder("floor");
    for (auto _ : state) {
        for (const auto& [name, text] : c.Expected) {
            std::FILE* out = std::fopen((dir + name).c_str(), "wb");
            if (!out) {
                Fail(state, "cannot create " + dir + name);
                return;
            }
            // The result is kept so that the stream is closed even after a short write. fclose
            // flushes the buffer, so a full disk may show only there, and both results count.
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (std::fclose(out) != 0 || !written) {
                Fail(state, "cannot write " + dir + name);
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(c));
}

// Keeps the time per iteration (or per look-up) of every run, to print the
// ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            // With repetitions the library also reports aggregates such as the mean; those are not
            // samples and would distort the median. Failed runs leave no time, so Ran stays false
            // for them.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            // Lookup runs carry finished seconds per look-up. For the others the accumulated wall
            // time covers all iterations and is divided by their number.
            const auto perLookup = run.counters.find("per_lookup");
            const double seconds =
                perLookup != run.counters.end()
                    ? perLookup->second.value
                    : run.real_accumulated_time / static_cast<double>(run.iterations);
            // function_name is the name as registered, without suffixes such as "/real_time", so
            // main can look it up by the string it passed to add.
            times_[run.run_name.function_name].push_back(seconds);
        }
        // The base class does the console printing; without this call the results would not be
        // shown.
        ConsoleReporter::ReportRuns(reports);
    }

    // The median over repetitions; negative when the benchmark did not run.
    double Seconds(const std::string& name) const {
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty()) {
            return -1;
        }
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        // With five repetitions this is the third smallest; with an even number it is the upper of
        // the two middle values.
        return sorted[sorted.size() / 2];
    }

    bool Ran(const std::string& name) const { return times_.contains(name); }

  private:
    std::map<std::string, std::vector<double>> times_;
};

// Prints the time of `slow` divided by that of `fast`: 3 ms over 2 ms gives 1.50x. The target is
// only printed, and missing it does not fail the run.
void PrintRatio(const RatioReporter& reporter, const char* what, const std::string& slow,
                const std::string& fast, const char* target) {
    const double a = reporter.Seconds(slow);
    const double b = reporter.Seconds(fast);
    if (a <= 0 || b <= 0) {
        std::printf("  %-58s not run\n", what);
        return;
    }
    std::printf("  %-58s %9.2fx  (target %s)\n", what, a / b, target);
}

} // namespace

int main(int argc, char** argv) {
    bool shortMode = false;
    bool filtered = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The library does not know --short and would report it as unrecognised, so it is kept out
        // of args.
        if (arg == "--short") {
            shortMode = true;
            continue;
        }
        filtered = filtered || arg.starts_with("--benchmark_filter");
        args.push_back(argv[i]);
    }
    std::string minTime = "--benchmark_min_time=0.001";
    if (shortMode) {
        // Goes right behind the program name. The library keeps a pointer into minTime's buffer at
        // least while parsing, so the string must outlive Initialize.
        args.insert(args.begin() + 1, minTime.data()); // flags given later win
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    // Declared here so that it outlives all benchmarks; the folder is removed when main returns,
    // by whichever path.
    Workspace space;
    if (!space.Ready()) {
        std::fprintf(stderr, "tolvane_bench: cannot make a work folder\n");
        return 1;
    }
    Space = &space;

    const Sizes& sizes = shortMode ? ShortSizes : FullSizes;
    std::vector<std::string> registered;
    // Records each name for the completeness check at the end and returns the library's object, so
    // that callers can chain Unit and UseRealTime.
    const auto add = [&](const std::string& name, auto&& run) {
        registered.push_back(name);
        return benchmark::RegisterBenchmark(name.c_str(), run);
    };
    for (const std::int32_t lines : sizes.LookupLines) {
        add("Lookup/lines=" + std::to_string(lines),
            [lines](benchmark::State& state) { Lookup(state, lines); });
        add("BuildIndex/lines=" + std::to_string(lines), [lines](benchmark::State& state) {
            BuildIndex(state, lines);
        })->Unit(benchmark::kMillisecond);
    }
    // The largest list again with each crafted key set: no set may make a
    // look-up much slower than random keys do.
    for (const KeySet keys : AllKeySets) {
        if (keys == KeySet::Random) {
            continue;
        }
        const std::int32_t lines = sizes.LookupLines.back();
        add("Lookup/lines=" + std::to_string(lines) + "/keys=" + KeySetName(keys),
            [lines, keys](benchmark::State& state) { Lookup(state, lines, keys); });
    }
    // Inputs are made when a benchmark first needs them, so a filter that
    // leaves out the big ones does not pay for them.
    for (const std::int64_t entries : sizes.Entries) {
        for (const std::int32_t sections : sizes.Sections) {
            for (const std::int32_t lines : sizes.Lines) {
                const std::string name = "entries=" + std::to_string(entries) +
                                         "/sections=" + std::to_string(sections) +
                                         "/lines=" + std::to_string(lines);
                // Both sizes must be on the literal lists. In full mode that leaves 8 of the 18
                // combinations: 10'000 or 100'000 entries, 100 or 10'000 lines, 1 or 1000
                // sections.
                const bool literal =
                    std::find(sizes.LiteralEntries.begin(), sizes.LiteralEntries.end(), entries) !=
                        sizes.LiteralEntries.end() &&
                    std::find(sizes.LiteralLines.begin(), sizes.LiteralLines.end(), lines) !=
                        sizes.LiteralLines.end();
                // Captures by value because it is called long after these loops have ended, when
                // the benchmark runs.
                const auto input = [=] { return &CaseOf(entries, sections, lines); };
                // Wall time is used for everything that writes files, so that waiting outside the
                // CPU counts as well.
                add("Extract/" + name,
                    [input](benchmark::State& state) { Extract(state, *input()); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                add("Floor/" + name, [input](benchmark::State& state) { Floor(state, *input()); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                // Only the largest entry count, the one the ratios below use.
                if (entries == sizes.Entries.back()) {
                    add("ExtractFresh/" + name,
                        [input](benchmark::State& state) { ExtractFresh(state, *input()); })
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
                if (literal) {
                    add("Literal/" + name,
                        [input](benchmark::State& state) { Literal(state, *input()); })
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Must build exactly the text used at registration; any difference would print "not run".
    const auto name = [](std::int64_t entries, std::int32_t sections, std::int32_t lines) {
        return "entries=" + std::to_string(entries) + "/sections=" + std::to_string(sections) +
               "/lines=" + std::to_string(lines);
    };
    const std::int64_t bigEntries = sizes.Entries.back();
    const std::int32_t bigLines = sizes.Lines.back();
    // The reference is not registered at the largest sizes, so its ratio uses the largest sizes
    // that both it and Extract have.
    const std::int64_t litEntries = sizes.LiteralEntries.back();
    const std::int32_t litLines = sizes.LiteralLines.back();
    std::printf("\nRatios%s:\n",
                shortMode ? " (short mode: the inputs are too small to judge)" : "");
    for (const std::int32_t sections : sizes.Sections) {
        const std::string big = name(bigEntries, sections, bigLines);
        const std::string lit = name(litEntries, sections, litLines);
        PrintRatio(reporter, ("Extract / Floor, " + big).c_str(), "Extract/" + big, "Floor/" + big,
                   "<= 2, stretch 1.5");
        PrintRatio(reporter, ("ExtractFresh / Floor, " + big).c_str(), "ExtractFresh/" + big,
                   "Floor/" + big, "none, new files instead of replaced ones");
        PrintRatio(reporter, ("Literal / Extract, " + lit).c_str(), "Literal/" + lit,
                   "Extract/" + lit, ">= 100");
    }
    const std::string lookupBig = "Lookup/lines=" + std::to_string(sizes.LookupLines.back());
    const std::string lookupSmall = "Lookup/lines=" + std::to_string(sizes.LookupLines.front());
    PrintRatio(reporter, "Lookup, largest / smallest body list", lookupBig, lookupSmall, "<= 1.3");
    for (const KeySet keys : AllKeySets) {
        if (keys != KeySet::Random) {
            PrintRatio(reporter,
                       (std::string("Lookup, ") + KeySetName(keys) + " / random keys").c_str(),
                       lookupBig + "/keys=" + KeySetName(keys), lookupBig, "<= 1.5");
        }
    }

    // A filter leaves benchmarks out on purpose. Without one, a registered name that has no time
    // either failed or never ran, and both count as failure.
    if (!filtered) {
        for (const std::string& benchmarkName : registered) {
            if (!reporter.Ran(benchmarkName)) {
                std::fprintf(stderr, "tolvane_bench: %s did not run\n", benchmarkName.c_str());
                Failed = true;
            }
        }
    }
    benchmark::Shutdown();
    if (Failed) {
        std::fprintf(stderr, "tolvane_bench: FAILED\n");
        return 1;
    }
    return 0;
}
