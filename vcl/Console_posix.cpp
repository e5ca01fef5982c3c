// A terminal outlives the programs started in it: nothing closes on exit.
#include "Console.h"

namespace vcl {

bool ConsoleClosesOnExit() {
    return false;
}

void UseBinaryMode(std::FILE*) {}

void UseConsoleText() {}

void FinishConsoleText() {}

bool PrintFromWindowProgram(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

} // namespace vcl
