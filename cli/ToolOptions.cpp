#include "ToolOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

namespace {

// CLI11 reports an option left without its value under the option's long
// name; the message names it as it was typed, and only the last argument
// can be such an option.
std::string MissingValueName(int argc, const char* const* argv) {
    const std::string_view last = argc > 1 ? argv[argc - 1] : "";
    if (last.starts_with("--")) {
        return std::string(last.substr(0, last.find('=')));
    }
    if (last.size() > 1 && last[0] == '-') {
        return std::string{'-', last.back()};
    }
    return std::string(last);
}

// "-b,--bodylist" as "-b" and "--bodylist".
std::vector<std::string> NamesOf(const std::string& names) {
    std::vector<std::string> split;
    std::string_view rest = names;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        split.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return split;
}

} // namespace

ToolLine::ToolLine() : app_(std::make_unique<CLI::App>()) {
    // Help, version and every failure are the program's own texts.
    app_->set_help_flag();
    app_->allow_extras();
    // A path such as "/data/cars.usedcar" (or a Wine path) is never an option,
    // on Windows either.
    app_->allow_windows_style_options(false);
    // As flags, so that CLI11 takes them anywhere; the scan before the
    // parse has answered them already but for what it cannot see.
    help_ = app_->add_flag("-h,--help")->disable_flag_override();
    version_ = app_->add_flag("-V,--version")->disable_flag_override();
}

ToolLine::~ToolLine() = default;

void ToolLine::Value(const std::string& names, std::string& value) {
    app_->add_option(names, value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const std::vector<std::string> split = NamesOf(names);
    valued_.insert(valued_.end(), split.begin(), split.end());
}

void ToolLine::Flag(const std::string& names, bool& value) {
    app_->add_flag(names, value)->disable_flag_override();
}

void ToolLine::Words(const std::string& name, std::vector<std::string>& words) {
    app_->add_option(name, words);
}

std::size_t ToolLine::Count(const std::string& name) const {
    // A name that was never declared was never given.
    const CLI::Option* option = app_->get_option_no_throw(name);
    return option == nullptr ? 0 : option->count();
}

bool ToolLine::TakesValue(std::string_view name) const {
    return std::find(valued_.begin(), valued_.end(), name) != valued_.end();
}

Request ToolLine::HelpOrVersion(int argc, const char* const* argv) const {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--help") {
            return Request::Help;
        }
#ifdef _WIN32
        // Windows programs' own spelling of help.
        if (arg == "/?") {
            return Request::Help;
        }
#endif
        if (arg == "--version") {
            return Request::Version;
        }
        if (arg.starts_with("--") || arg.size() < 2 || arg[0] != '-') {
            // "--name value" spends the next word; "--name=value" does not.
            i += TakesValue(arg) ? 1 : 0;
            continue;
        }
        // A bundle of short options, "-qh" or "-qbFILE" or "-qb FILE": the
        // first that takes a value takes the rest of the word, or else the
        // next word.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            if (arg[k] == 'h') {
                return Request::Help;
            }
            if (arg[k] == 'V') {
                return Request::Version;
            }
            if (TakesValue(std::string{'-', arg[k]})) {
                i += k + 1 == arg.size() ? 1 : 0;
                break;
            }
        }
    }
    return Request::Run;
}

Request ToolLine::Parse(int argc, const char* const* argv, std::string& problem) {
    if (const Request early = HelpOrVersion(argc, argv); early != Request::Run) {
        return early;
    }
    const auto Refuse = [&](std::string text) {
        problem = std::move(text);
        return Request::UsageError;
    };
    // CLI11 reads "--name=" as "--name" and takes the next word for its
    // value; GNU reads an empty value, and so does this line: the value is
    // given as a word of its own.
    std::vector<std::string> words;
    for (int i = argc - 1; i >= 1; --i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--") && arg.ends_with('=') &&
            TakesValue(arg.substr(0, arg.size() - 1))) {
            words.emplace_back();
            words.emplace_back(arg.substr(0, arg.size() - 1));
        } else {
            words.emplace_back(arg);
        }
    }
    try {
        // Backwards, as CLI11 keeps what is left to read.
        app_->parse(std::move(words));
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string_view what = e.what();
        if (what.ends_with(" missing")) {
            return Refuse(MissingValueName(argc, argv) + " needs a value");
        }
        constexpr std::string_view Override = " was given a disallowed flag override";
        if (what.ends_with(Override)) {
            // Only a long flag can be given "=value"; CLI11 names it bare.
            return Refuse("--" + std::string(what.substr(0, what.size() - Override.size())) +
                          " takes no value");
        }
        return Refuse(e.what());
    } catch (const CLI::ParseError& e) {
        return Refuse(e.what());
    }
    if (help_->count() > 0) {
        return Request::Help;
    }
    if (version_->count() > 0) {
        return Request::Version;
    }
    // CLI11 keeps the "--" that ends the options among what it did not take.
    for (const std::string& extra : app_->remaining()) {
        if (extra == "--") {
            break;
        }
        if (extra.size() > 1 && extra[0] == '-') {
            return Refuse("unknown option " + extra);
        }
    }
    return Request::Run;
}

int PrintRequested(std::string_view program, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return 0;
    }
    std::fprintf(stderr, "%.*s: cannot write to standard output\n",
                 static_cast<int>(program.size()), program.data());
    return 1;
}
