// The command line of tolvane-extract, read into one value.
#pragma once

#include <string>

enum class Format { Text, Csv, Json };

struct Options {
    std::string Database;
    std::string BodyList;
    bool HaveBodyList = false;
    std::string OutputDir; // empty, or ends in a separator
    bool Quiet = false;
    Format OutputFormat = Format::Text;
    bool Info = false;
    bool InfoJson = false;
};

enum class Request { Run, Help, Version, UsageError };

struct [[nodiscard]] ParsedCommandLine {
    Request What = Request::Run;
    Options Given;
    std::string Problem; // for a usage error
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

extern const char* const UsageText;
extern const char* const HelpText;
