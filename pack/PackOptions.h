// The command line of tolvane-pack, read into one value.
#pragma once

#include <string>
#include <vector>

struct PackOptions {
    std::string Base;
    std::string Output;
    bool InPlace = false;
    bool DryRun = false;
    bool Quiet = false;
    std::string BodyList;
    bool HaveBodyList = false;
    std::vector<std::string> Edits;
};

enum class PackRequest { Run, Help, Version, UsageError };

struct [[nodiscard]] ParsedPackLine {
    PackRequest What = PackRequest::Run;
    PackOptions Given;
    std::string Problem; // for a usage error
};

ParsedPackLine ParsePackLine(int argc, const char* const* argv);

extern const char* const PackUsageText;
extern const char* const PackHelpText;
