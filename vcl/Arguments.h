// The words a command-line tool was given, as UTF-8. Elsewhere they are
// argv as the shell made it. On Windows a program splits its own command
// line and expands its own wildcards, so the tools do both, the way a user
// of cmd or PowerShell means them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// One word of a Windows command line.
struct CommandWord {
    std::wstring Text;
    bool Wildcards = false; // a * or ? outside quotes: a pattern to expand
};

// Splits a command line at spaces and tabs outside double quotes. A quote
// only starts or ends quoting, and a backslash is always itself: no file
// name can hold a quote, so "sp ace\" is the folder sp ace\, which
// Windows' own rule would read as sp ace" and the rest of the line.
[[nodiscard]] std::vector<CommandWord> SplitCommandLine(std::wstring_view line);

// The program's words, argv[0] first, with argc and argv as main() got
// them. On Windows they are read again from the process's command line:
// split as above and each pattern expanded to the names it matches in its
// folder, in name order, or left as it is when nothing matches.
class ProgramArguments {
  public:
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    [[nodiscard]] int Count() const { return static_cast<int>(words_.size()); }
    // argv's form: Count() words, then a null pointer.
    [[nodiscard]] const char* const* Values() const { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<const char*> pointers_;
};

#ifdef _WIN32
// The UTF-8 names a word stands for: a pattern in its last part expanded,
// anything else (options, "/?", a pattern in a folder's name, a pattern
// that matches nothing) the word itself. Empty for text that is no UTF-16.
[[nodiscard]] std::vector<std::string> ExpandWord(const CommandWord& word);
#endif

} // namespace vcl
