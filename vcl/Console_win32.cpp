// Whether the console is this process's own, on the Win32 API.
#include "Console.h"

#include "WinText.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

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

// The console's text: what the program writes to a standard stream that is
// a console goes into a pipe instead, and a thread of its own shows it with
// WriteConsoleW, whatever code page the console has.
struct ConsoleRelay {
    HANDLE Console = nullptr; // a handle of our own to the console's output
    HANDLE Reader = nullptr;  // the pipe's reading end
    HANDLE Thread = nullptr;
    std::vector<int> Streams; // the descriptors that now write into the pipe
};
ConsoleRelay Relay;
std::atomic<bool> RelayFinished{false};

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// How many of the bytes end in whole UTF-8 characters: a character cut
// between two reads waits for its rest.
std::size_t WholeCharacters(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

void Show(std::string_view bytes) {
    const std::wstring wide = WidenForDisplay(bytes);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        if (piece < rest.size() && IS_HIGH_SURROGATE(rest[piece - 1])) {
            piece -= 1; // a pair is never cut
        }
        DWORD written = 0;
        if (!WriteConsoleW(Relay.Console, rest.data(), piece, &written, nullptr) || written == 0) {
            return; // a console that takes nothing more: the text goes nowhere, as before
        }
        rest.remove_prefix(written);
    }
}

DWORD WINAPI RelayText(void*) {
    std::string pending;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(Relay.Reader, chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                      nullptr) ||
            got == 0) {
            break; // every writing end closed: the program has ended
        }
        pending.append(chunk.data(), got);
        const std::size_t whole = WholeCharacters(pending);
        Show(std::string_view(pending).substr(0, whole));
        pending.erase(0, whole);
    }
    Show(pending);
    return 0;
}

void FinishAtExit() {
    FinishConsoleText();
}

} // namespace

void UseConsoleText() {
    if (Relay.Thread != nullptr) {
        return;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<int> streams;
    if (IsConsole(out)) {
        streams.push_back(_fileno(stdout));
    }
    if (IsConsole(err)) {
        streams.push_back(_fileno(stderr));
    }
    if (streams.empty()) {
        return; // bytes, as a file or a pipe takes them
    }
    // Our own handle: the descriptors' own closes with them below.
    HANDLE console = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), IsConsole(out) ? out : err, GetCurrentProcess(),
                         &console, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, nullptr, 0)) {
        CloseHandle(console);
        return;
    }
    const int pipe = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    if (pipe < 0) {
        CloseHandle(writer);
        CloseHandle(reader);
        CloseHandle(console);
        return;
    }
    Relay.Console = console;
    Relay.Reader = reader;
    Relay.Thread = CreateThread(nullptr, 0, RelayText, nullptr, 0, nullptr);
    if (Relay.Thread == nullptr) {
        (void)_close(pipe);
        CloseHandle(reader);
        CloseHandle(console);
        Relay = ConsoleRelay();
        return;
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    for (const int stream : streams) {
        // One pipe for both streams keeps their lines in the order written;
        // unbuffered, as a console's stream is.
        if (_dup2(pipe, stream) == 0) {
            Relay.Streams.push_back(stream);
        }
    }
    (void)_close(pipe);
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    (void)std::atexit(FinishAtExit);
}

void FinishConsoleText() {
    if (Relay.Thread == nullptr || RelayFinished.exchange(true)) {
        return;
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    for (const int stream : Relay.Streams) {
        (void)_close(stream);
    }
    WaitForSingleObject(Relay.Thread, INFINITE);
}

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
