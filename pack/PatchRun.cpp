// tolvane-pack --patch: a patch applied to the base, its conflicts listed
// with nothing written, the result written as every packed database is.
#include "BackgroundDigest.h"
#include "BodyList.h"
#include "Console.h"
#include "Failure.h"
#include "PackRun.h"
#include "Patch.h"
#include "RunInputs.h"
#include "SectionFile.h"
#include "SourceFile.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <cstdio>
#include <optional>
#include <string_view>

namespace {

int Fail(const std::string& message, int error = 0) {
    return PrintFailure(message, error);
}

// Only exactly one takes the singular, so 0 gives "0 entries", 1 gives "1 entry" and 2 gives "2
// entries".
std::string Counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Returns 0 when the patch went through, 1 when conflicts were found, 128 plus the signal number
// when a stop was requested, and otherwise whatever PrintFailure gives. The base is loaded and
// checked before the patch is read, and nothing is written until the conflicts are known.
int RunPatch(const PackOptions& options) {
    // Only a run that writes a file can replace one of its own inputs, so a dry run and a run to
    // standard output skip this. It comes before any loading, so a refused output costs no work.
    if (!options.DryRun && !options.ToStandardOutput) {
        RunInputs inputs;
        if (options.HaveBodyList) {
            inputs.Add(options.BodyList, "body list");
        }
        if (options.Patch == StandardStream) {
            inputs.AddStandardInput("patch");
        } else {
            inputs.Add(options.Patch, "patch");
        }
        if (const std::string replaced = inputs.Replaced(options.Output); !replaced.empty()) {
            return Fail(replaced);
        }
    }
    // Declared ahead of the digest and the table check that use its bytes, so it is destroyed
    // after them on every return.
    HeldFile base;
    const LoadOutcome source = LoadSource(options.Base, base);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message, source.Error);
    }
    const CheckedTable checked = CheckSectionTable(base.Bytes());
    // Returning here on damage is what lets the later calls dereference checked.Table() without a
    // test of their own.
    if (const Damage* damage = checked.Damaged()) {
        return Fail(DamageMessage(*damage));
    }
    // Started before the body list and the patch are read, so that hashing overlaps with that
    // work.
    BackgroundDigest digest(base.Bytes(), options.Base);
    HeldFile bodyText;
    if (options.HaveBodyList) {
        const LoadOutcome body = LoadBodyList(options.BodyList, bodyText);
        if (body.Status != LoadStatus::Loaded) {
            return Fail(body.Message, body.Error);
        }
    }
    const BodyIndex names = BuildBodyIndex(bodyText);
    HeldFile patchText;
    const bool fromInput = options.Patch == StandardStream;
    const std::string patchName = fromInput ? "standard input" : options.Patch;
    const LoadOutcome read = fromInput ? LoadHeldStream(patchName, stdin, patchText)
                                       : LoadHeldInput(options.Patch, patchText);
    if (read.Status != LoadStatus::Loaded) {
        return Fail(read.Message, read.Error);
    }
    Patch patch;
    const auto bytes = patchText.Bytes();
    // The text is passed as pointer and length without a copy, so a zero byte inside it does not
    // end it early.
    if (const Problem problem = ReadPatch(
            patchName, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, patch);
        problem.Failed()) {
        return Fail(problem.Message);
    }
    // The digest tells the whole-file roads apart, which a base of neither
    // end's size cannot take: such a run does not wait for it.
    const auto size = static_cast<std::int64_t>(base.Bytes().size());
    // With a base of 4096 bytes, an old file of 4000 and a new one of 4096, this is true but no
    // guess is made below, since only the old size starts one.
    const bool sized =
        (patch.Old && patch.Old->Size == size) || (patch.New && patch.New->Size == size);
    // The digest is the longest step of a run on the patch's old file, so
    // meanwhile the patch is applied as if the base were that file; a base
    // whose digest then puts it on another road is applied again on that one.
    std::optional<PatchOutcome> guessed;
    if (patch.Old && patch.Old->Size == size) {
        guessed =
            ApplyPatch(base.Bytes(), *checked.Table(), patch, patch.Old->Sha256, options.Base);
    }
    // A failed digest ends the run before its text is used, and before any failure inside the
    // guess is reported, as that guess may rest on the wrong file.
    if (const std::string& problem = sized ? digest.Message() : std::string(); !problem.empty()) {
        return Fail(problem);
    }
    // A guess exists only when the old size matched, so sized holds and the digest has already
    // been checked. If old and new are the same size and the base is really the new file, the
    // guess took the old file's digest, and it is dropped if the true one leads to another road.
    if (guessed && RoadFor(patch, size, digest.Text()) != guessed->Road) {
        guessed.reset();
    }
    PatchOutcome applied = guessed
                               ? std::move(*guessed)
                               : ApplyPatch(base.Bytes(), *checked.Table(), patch,
                                            sized ? digest.Text() : std::string(), options.Base);
    if (applied.Failure.Failed()) {
        return Fail(applied.Failure.Message);
    }
    // The index is built even without a body list, so a null pointer is what marks that none was
    // given.
    const BodyIndex* shown = options.HaveBodyList ? &names : nullptr;
    if (options.DryRun) {
        for (const EntryChange& change : applied.Applied) {
            std::printf("%s\n", DescribeChange(change, shown).c_str());
        }
        for (const std::string& line : applied.AlreadyThere) {
            std::printf("%s\n", line.c_str());
        }
        for (const std::string& line : applied.Conflicts) {
            std::printf("conflict: %s\n", line.c_str());
        }
        std::printf("%s to apply, %s already there, %s; dry run, nothing written\n",
                    Counted(applied.Applied.size(), "entry", "entries").c_str(),
                    std::to_string(applied.AlreadyThere.size()).c_str(),
                    Counted(applied.Conflicts.size(), "conflict", "conflicts").c_str());
        // Output is buffered, so a full disk or closed pipe may show only at the flush; ferror
        // also catches an earlier printf that failed.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return Fail("tolvane-pack: cannot write to standard output", vcl::StreamError());
        }
        return applied.Conflicts.empty() ? 0 : 1;
    }
    // One conflict stops the whole patch ahead of both ways of writing. The lines go to standard
    // error, so a reader of standard output gets no bytes.
    if (!applied.Conflicts.empty()) {
        for (const std::string& line : applied.Conflicts) {
            std::fprintf(stderr, "conflict: %s\n", line.c_str());
        }
        std::fprintf(stderr, "tolvane-pack: %s, nothing written\n",
                     Counted(applied.Conflicts.size(), "conflict", "conflicts").c_str());
        return 1;
    }
    if (options.ToStandardOutput) {
        // Must precede the first byte: on Windows a text-mode stream would turn each newline byte
        // of the database into two.
        vcl::UseBinaryMode(stdout);
        if (std::fwrite(applied.Output.data(), 1, applied.Output.size(), stdout) !=
                applied.Output.size() ||
            std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return Fail("tolvane-pack: cannot write to standard output", vcl::StreamError());
        }
    } else {
        const Problem problem = WriteDatabase(options.Output, applied.Output);
        // Asked before the write's own problem is looked at, so an interrupted run is reported as
        // stopped and not as a failed write. An interrupt, signal 2, gives 130.
        if (const int signal = run_stop::Requested(); signal != 0) {
            const std::string_view line = StoppedLine();
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            return 128 + signal;
        }
        if (problem.Failed()) {
            return Fail(problem.Message, problem.Error);
        }
    }
    if (!options.Quiet) {
        std::size_t counts[3] = {0, 0, 0};
        for (const EntryChange& change : applied.Applied) {
            // The kind is the array index, and the summary below reads 0 as changed, 1 as inserted
            // and 2 as removed. Reordering the kinds would mislabel the counts, and a further kind
            // needs a larger array.
            counts[static_cast<std::size_t>(change.Kind)] += 1;
        }
        const long long sections = applied.SectionsChanged;
        // When the database itself went to standard output, the summary moves to standard error so
        // that it does not end up appended to the database.
        std::fprintf(options.ToStandardOutput ? stderr : stdout,
                     "%zu entr%s changed, %zu inserted, %zu removed in %lld section%s, %zu "
                     "already there, %s\n",
                     counts[0], counts[0] == 1 ? "y" : "ies", counts[1], counts[2], sections,
                     sections == 1 ? "" : "s", applied.AlreadyThere.size(),
                     options.ToStandardOutput ? "written to standard output"
                                              : ("written to " + options.Output).c_str());
    }
    // Reached in quiet runs too. The database is already written by now, so a failure here
    // concerns the messages and does not mean the output was left alone.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return Fail("tolvane-pack: cannot write to standard output", vcl::StreamError());
    }
    return 0;
}
