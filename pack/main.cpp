// tolvane-pack: edited section files written back into their database.
#include "BodyList.h"
#include "OutputFile.h"
#include "Pack.h"
#include "PackOptions.h"
#include "SourceFile.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// Whether `output` names the base, by another spelling or a link.
bool IsBase(const PackOptions& options) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::u8path(options.Base),
                                       std::filesystem::u8path(options.Output), error) &&
           !error;
}

int Run(const PackOptions& options) {
    if (!options.InPlace && !options.Output.empty() && IsBase(options)) {
        std::fprintf(stderr, "tolvane-pack: %s is the base; give --in-place to replace it\n",
                     options.Output.c_str());
        return 2;
    }
    HeldFile SourceData;
    const LoadOutcome source = LoadSource(options.Base, SourceData);
    if (source.Status != LoadStatus::Loaded) {
        return Fail(source.Message);
    }
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return Fail(DamageMessage(*damage));
    }
    HeldFile BodyText;
    if (options.HaveBodyList) {
        const LoadOutcome body = LoadBodyList(options.BodyList, BodyText);
        if (body.Status != LoadStatus::Loaded) {
            return Fail(body.Message);
        }
    }
    const BodyIndex names = BuildBodyIndex(BodyText);
    EditSet edits(*checked.Table(), names);
    for (const std::string& path : options.Edits) {
        if (const Problem problem = edits.ReadPath(path); problem.Failed()) {
            return Fail(problem.Message);
        }
    }
    for (const std::string& warning : edits.Warnings()) {
        std::fprintf(stderr, "tolvane-pack: warning: %s\n", warning.c_str());
    }
    const PackOutcome packed = ApplyEdits(SourceData.Bytes(), edits);
    if (packed.Failure.Failed()) {
        return Fail(packed.Failure.Message);
    }
    if (options.DryRun) {
        for (const EntryChange& change : packed.Changes) {
            std::printf("%s\n", DescribeChange(change).c_str());
        }
    } else if (const Problem problem = WriteOutputFile(options.Output, packed.Output);
               problem.Failed()) {
        return Fail(problem.Message);
    }
    if (!options.Quiet || options.DryRun) {
        const std::size_t n = packed.Changes.size();
        const std::string where =
            options.DryRun ? "dry run, nothing written" : "written to " + options.Output;
        std::printf("%zu entr%s changed in %lld section%s, %s\n", n, n == 1 ? "y" : "ies",
                    static_cast<long long>(packed.SectionsChanged),
                    packed.SectionsChanged == 1 ? "" : "s", where.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return Fail("tolvane-pack: cannot write to standard output");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const ParsedPackLine parsed = ParsePackLine(argc, argv);
        switch (parsed.What) {
        case PackRequest::Help:
            std::fputs(PackUsageText, stdout);
            std::fputs(PackHelpText, stdout);
            return 0;
        case PackRequest::Version:
            std::printf("tolvane-pack %s\n", TOLVANE_VERSION);
            return 0;
        case PackRequest::UsageError:
            std::fprintf(stderr, "tolvane-pack: %s\n%s", parsed.Problem.c_str(), PackUsageText);
            return 2;
        case PackRequest::Run:
            break;
        }
        return Run(parsed.Given);
    } catch (const std::bad_alloc&) {
        return Fail("Memory allocation Error");
    }
}
