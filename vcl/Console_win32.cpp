// Whether the console is this process's own, on the Win32 API.
#include "Console.h"

#include "WinText.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>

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

namespace {

// A handle that closes itself.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (Usable()) {
            CloseHandle(handle_);
        }
    }
    bool Usable() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

bool WriteAll(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

bool PrintFromWindowProgram(std::string_view text) {
    // Lines end in CR LF, as Windows' text files and consoles have them.
    std::string lines;
    for (const char c : text) {
        if (c == '\n') {
            lines += '\r';
        }
        lines += c;
    }
    HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        GetFileType(given) != FILE_TYPE_UNKNOWN) {
        return WriteAll(given, lines);
    }
    // Started from Command Prompt or PowerShell: that window's console. The
    // shell does not wait for a window program, so the text may come after
    // its next prompt.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return true; // started from Explorer or a shortcut: nowhere to show it
    }
    const Handle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    const std::wstring wide = WidenForDisplay(lines);
    DWORD written = 0;
    const bool shown = console.Usable() &&
                       WriteConsoleW(console.Get(), wide.data(), static_cast<DWORD>(wide.size()),
                                     &written, nullptr) &&
                       written == wide.size();
    FreeConsole();
    return shown;
}

} // namespace vcl
