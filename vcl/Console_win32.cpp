// Whether the console is this process's own, on the Win32 API.
#include "Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vcl {

bool ConsoleClosesOnExit() {
    // Two slots tell one process from more; a longer list only makes the
    // count larger than the buffer, which is still not one.
    DWORD ids[2] = {};
    const DWORD attached = GetConsoleProcessList(ids, 2);
    DWORD mode = 0;
    const bool inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    return ConsoleIsOwnAlone(attached, inputIsConsole);
}

void UseBinaryMode(std::FILE* stream) {
    (void)_setmode(_fileno(stream), _O_BINARY);
}

} // namespace vcl
