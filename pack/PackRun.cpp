/*
 * Takes one packing run from its options to an exit status. RunPack refuses an output that is the
 * base, hands a patch over to RunPatch, and otherwise loads the base, checks its section table,
 * gathers the edits into one EditSet and applies them in memory. Only then does it produce
 * anything: a dry-run listing, the bytes on standard output, or a file through WriteDatabase. Each
 * step needs the one before it and ends the run with one message on failure, so a fault in the
 * inputs is found before the output is touched. The summary and the final check of standard output
 * come last.
 */
#include "PackRun.h"

#include "BodyList.h"
#include "Console.h"
#include "Failure.h"
#include "Paths.h"
#include "RunInputs.h"
#include "SectionFile.h"
#include "SourceFile.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// The value PrintFailure gives becomes the exit status, so a failing step can report and leave in
// one return statement.
int Fail(const std::string& message, int error = 0) {
    return PrintFailure(message, error);
}

int FailStandardOutput() {
    return Fail("tolvane-pack: cannot write to standard output", vcl::StreamError());
}

// Whether `output` names the base, by another spelling or a link.
bool IsBase(const PackOptions& options) {
    return vcl::SameFile(options.Base, options.Output);
}

// The message when the output, which the run replaces (with --in-place the
// base), is the body list or one of `edits`; empty when it is none of them.
std::string ReplacedInput(const PackOptions& options, std::span<const std::string> edits) {
    // Neither a dry run nor -o - replaces a file, so no input can be lost and there is nothing to
    // compare.
    if (options.DryRun || options.ToStandardOutput) {
        return {};
    }
    RunInputs inputs;
    if (options.HaveBodyList) {
        inputs.Add(options.BodyList, "body list");
    }
    for (const std::string& path : edits) {
        if (path == StandardStream) {
            inputs.AddStandardInput("edit file");
        } else {
            inputs.Add(path, "edit file");
        }
    }
    // RunPack asks this twice, first with the edits as named on the line and then with the paths
    // really read.
    return inputs.Replaced(options.Output);
}

bool WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    // Binary mode comes before the first byte, since a text-mode stream on Windows would write
    // each newline byte as two. The flush is part of the test because fwrite may only have filled
    // the buffer.
    vcl::UseBinaryMode(stdout);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace

Problem WriteDatabase(const std::string& path, std::span<const std::uint8_t> bytes) {
    OutputSet set(
        std::string(vcl::FolderOf(path)),
        {.Durable = true, .KeepMode = true, .WholePathInWriteError = true, .MakeFolder = true});
    SectionFile file(set, std::string(vcl::FileNameOf(path)));
    if (!file.Created()) {
        return {file.CreateError(), file.Error()};
    }
    // A block at a time, so that a stop is seen within a block.
    for (std::size_t at = 0; at < bytes.size(); at += SectionFile::BlockSize) {
        const std::size_t size = std::min(SectionFile::BlockSize, bytes.size() - at);
        if (!file.Write({reinterpret_cast<const char*>(bytes.data() + at), size})) {
            return {file.WriteError(), file.Error()};
        }
    }
    if (!file.Finish()) {
        return {file.WriteError(), file.Error()};
    }
    if (!set.Commit()) {
        // No commit error: a stop kept the commit from beginning.
        if (set.CommitError().empty()) {
            return {file.WriteError(), file.Error()};
        }
        return {set.CommitError(), set.CommitErrorCode()};
    }
    return {};
}

int RunPack(const PackOptions& options) {
    // Output is empty for -o -, which has no path to compare. This stands before the patch branch,
    // so it guards patches too.
    if (!options.InPlace && !options.Output.empty() && IsBase(options)) {
        std::fprintf(stderr, "tolvane-pack: %s is the base; give --in-place to replace it\n",
                     options.Output.c_str());
        return 2;
    }
    if (options.HavePatch) {
        return RunPatch(options);
    }
    // The files named on the line are looked at before anything is read, so
    // that the refusal, not what the file fails to parse as, is the message.
    if (const std::string replaced = ReplacedInput(options, options.Edits); !replaced.empty()) {
        return Fail(replaced);
    }
    // Held until the end of the run, because the span written out below may point straight into
    // these bytes.
    HeldFile SourceData;
    const LoadOutcome source = LoadSource(options.Base, SourceData);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message, source.Error);
    }
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return Fail(DamageMessage(*damage));
    }
    // Stays empty without a body list; the index is then built from the empty file, so EditSet
    // gets one either way.
    HeldFile BodyText;
    if (options.HaveBodyList) {
        const LoadOutcome body = LoadBodyList(options.BodyList, BodyText);
        if (body.Status != LoadStatus::Loaded) {
            return Fail(body.Message, body.Error);
        }
    }
    if (options.Resize) {
        if (const auto irregular = IrregularLayout(*checked.Table())) {
            return Fail(options.Base + " - --resize needs a plain base: " + *irregular +
                        "; its values can still be edited without --resize");
        }
    }
    const BodyIndex names = BuildBodyIndex(BodyText);
    EditSet edits(*checked.Table(), names, options.Resize);
    for (const std::string& path : options.Edits) {
        if (const Problem problem = edits.ReadPath(path); problem.Failed()) {
            return Fail(problem.Message, problem.Error);
        }
    }
    // Again for the files that the folders among the edits held.
    if (const std::string replaced = ReplacedInput(options, edits.PathsRead()); !replaced.empty()) {
        return Fail(replaced);
    }
    // Warnings go to standard error even with --quiet, which affects only the summary.
    for (const std::string& warning : edits.Warnings()) {
        std::fprintf(stderr, "tolvane-pack: warning: %s\n", warning.c_str());
    }
    const PackOutcome packed = ApplyEdits(SourceData.Bytes(), edits, UnchangedBase::LeftInPlace);
    if (packed.Failure.Failed()) {
        return Fail(packed.Failure.Message);
    }
    // When the edits leave the base as it is, packed.Output is not used and the bytes already
    // loaded are written instead.
    const std::span<const std::uint8_t> output =
        packed.BaseAsItIs ? SourceData.Bytes() : std::span<const std::uint8_t>(packed.Output);
    if (options.DryRun) {
        for (const EntryChange& change : packed.Changes) {
            std::printf("%s\n",
                        DescribeChange(change, options.HaveBodyList ? &names : nullptr).c_str());
        }
    } else if (options.ToStandardOutput) {
        if (!WriteStandardOutput(output)) {
            return FailStandardOutput();
        }
    } else {
        const Problem problem = WriteDatabase(options.Output, output);
        // Stopped before the commit began: the database is as it was. Once
        // it has begun, the run says how it went, whatever stop came.
        if (const int signal = run_stop::Requested();
            problem.Failed() && signal != 0 && !run_stop::CommitBegun()) {
            // The signal is added to 128 as shells do, so an interrupt (2) gives 130.
            const std::string_view line = StoppedLine();
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            return 128 + signal;
        }
        if (problem.Failed()) {
            return Fail(problem.Message, problem.Error);
        }
    }
    if (!options.Quiet || options.DryRun) {
        const std::size_t n = packed.Changes.size();
        const std::string where = options.DryRun             ? "dry run, nothing written"
                                  : options.ToStandardOutput ? "written to standard output"
                                                             : "written to " + options.Output;
        // Standard output holds the database alone.
        std::FILE* to = options.ToStandardOutput && !options.DryRun ? stderr : stdout;
        // Widened to match %lld, as the type behind a 64-bit integer differs between platforms.
        const long long sections = packed.SectionsChanged;
        if (options.Resize) {
            // Indexed by ChangeKind, so the enumerators must stay in the order changed, inserted,
            // removed that the line below prints.
            std::size_t counts[3] = {0, 0, 0};
            for (const EntryChange& change : packed.Changes) {
                counts[static_cast<std::size_t>(change.Kind)] += 1;
            }
            std::fprintf(to,
                         "%zu entr%s changed, %zu inserted, %zu removed in %lld section%s, %s\n",
                         counts[0], counts[0] == 1 ? "y" : "ies", counts[1], counts[2], sections,
                         sections == 1 ? "" : "s", where.c_str());
        } else {
            std::fprintf(to, "%zu entr%s changed in %lld section%s, %s\n", n, n == 1 ? "y" : "ies",
                         sections, sections == 1 ? "" : "s", where.c_str());
        }
    }
    // Checked last so that a listing or summary lost to a full disk or closed pipe fails the run,
    // even when the database itself is already in place.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return FailStandardOutput();
    }
    return 0;
}
