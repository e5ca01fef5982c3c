// The program's entry: answer --help or --version, or start the toolkit,
// build the window and run until it closes.
#include "Console.h"
#include "Unit1.h"

#include <span>
#include <string>
#include <string_view>

namespace {

const char* const UsageLine = "Usage: tolvane [--help | --version]\n";

const char* const HelpText =
    "\n"
    "Opens a window that writes every section of a used-car database (a file\n"
    "tagged UCAR) as a text file, 00.txt, 01.txt, ..., with the names of an\n"
    "optional body list. Source picks the database, Bodylist the body list and\n"
    "Extract writes the files.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The window takes no other arguments: any other word is ignored.\n"
    "From a shell, tolvane-extract does the same and also exports CSV and JSON;\n"
    "tolvane-pack writes edited section files back into a database.\n";

enum class Answer { None, Help, Version };

// The first of help and version on the line wins, as with the command-line
// tools. Decided before the toolkit starts, so that neither needs a display.
Answer AnswerAsked(std::span<char*> args) {
    for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
        const std::string_view word = arg == nullptr ? std::string_view() : arg;
        if (word == "--") {
            break;
        }
        if (word == "-h" || word == "--help" || word == "/?") {
            return Answer::Help;
        }
        if (word == "-V" || word == "--version") {
            return Answer::Version;
        }
    }
    return Answer::None;
}

} // namespace

int main(int argc, char** argv) {
    switch (AnswerAsked(std::span<char*>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0))) {
    case Answer::Help:
        return vcl::PrintFromWindowProgram(std::string(UsageLine) + HelpText) ? 0 : 1;
    case Answer::Version:
        return vcl::PrintFromWindowProgram("tolvane " TOLVANE_VERSION "\n") ? 0 : 1;
    case Answer::None:
        break;
    }
    const vcl::TApplicationScope scope = vcl::Application->Initialize();
    if (!scope) {
        return 1;
    }
    try {
        vcl::Application->SetIcon(":/tolvane/tolvane.png");
        vcl::Application->CreateForm(Form1);
        vcl::Application->Run();
    } catch (const std::exception& error) {
        vcl::Application->ShowException(error);
    }
    return 0;
}
