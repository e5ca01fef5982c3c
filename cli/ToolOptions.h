// What the command lines of tolvane-extract and tolvane-pack share: one
// CLI11 reading (in ToolOptions.cpp alone) with the same GNU forms, the same
// help-and-version rule and the same texts for every usage error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

enum class Request { Run, Help, Version, UsageError };

// "-" as a path: standard input or standard output.
inline constexpr const char* StandardStream = "-";

// One program's command line. Each option is declared once; the values land
// in the variables given. "--name=V", "--name V", "-nV", "-n V", bundled
// short flags ("-qb F") and "--" all work; an option given twice keeps its
// last value; -h/--help and -V/--version are declared by the line itself.
class ToolLine {
  public:
    ToolLine();
    ~ToolLine();
    ToolLine(const ToolLine&) = delete;
    ToolLine& operator=(const ToolLine&) = delete;

    // `names` as CLI11 spells them: "-b,--bodylist" or "--base".
    void Value(const std::string& names, std::string& value);
    // A flag takes no value: "--quiet=0" is refused rather than read as "no".
    void Flag(const std::string& names, bool& value);
    // The words that are no option, in order.
    void Words(const std::string& name, std::vector<std::string>& words);

    // Run, Help or Version, or UsageError with `problem` set to the text
    // after "PROGRAM: ". Help and version win over anything else on the
    // line, even words that would be refused, as long as they come before
    // "--" and are not an option's value ("-b -h" names a body list "-h").
    [[nodiscard]] Request Parse(int argc, const char* const* argv, std::string& problem);

    // How many times the option (any of its names) was given.
    [[nodiscard]] std::size_t Count(const std::string& name) const;

  private:
    [[nodiscard]] Request HelpOrVersion(int argc, const char* const* argv) const;
    [[nodiscard]] bool TakesValue(std::string_view name) const;

    std::unique_ptr<CLI::App> app_;
    const CLI::Option* help_ = nullptr;
    const CLI::Option* version_ = nullptr;
    // Every name of the options that take a value, with its dashes.
    std::vector<std::string> valued_;
};

// Prints the --help or --version text on standard output: 0, or 1 after
// "PROGRAM: cannot write to standard output" on standard error when it did
// not all get there (a full disk, a closed pipe), since the text is the
// whole result.
[[nodiscard]] int PrintRequested(std::string_view program, std::string_view text);
