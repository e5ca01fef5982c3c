#include "Console.h"

#include <cstdio>

namespace vcl {

void HoldConsoleUntilEnter(const char* prompt) {
    if (!ConsoleClosesOnExit()) {
        return;
    }
    std::fputs(prompt, stderr);
    // Nothing is printed after the prompt: everything is shown before the
    // wait, as a console that is being read from may show nothing more.
    FinishConsoleText();
    int c = 0;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

} // namespace vcl
