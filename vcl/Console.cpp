#include "Console.h"

#include <cstdio>

namespace vcl {

void HoldConsoleUntilEnter(const char* prompt) {
    if (!ConsoleClosesOnExit()) {
        return;
    }
    std::fputs(prompt, stderr);
    int c = 0;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

} // namespace vcl
