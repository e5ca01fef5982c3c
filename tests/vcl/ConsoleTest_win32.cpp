// tolvane-extract.exe on consoles as Windows makes them: one of its own, as
// Explorer gives a double-clicked program, one shared with whoever started
// it, and none. The test makes the console, starts the tool on it suspended,
// leaves the console when the tool is to be alone there, and reads the screen
// and types into it through handles that stay open after it has left.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD WaitLimitMs = 30000;
constexpr const char* Prompt = "Press Enter to close this window.";

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() {
        if (Valid()) {
            CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

HANDLE OpenInheritable(const wchar_t* name) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

// A new console for this test process alone (under Wine a test starts with
// none that Windows programs can share).
class TestConsole {
  public:
    TestConsole() {
        FreeConsole();
        attached_ = AllocConsole() != 0;
        if (attached_) {
            input_ = std::make_unique<OwnedHandle>(OpenInheritable(L"CONIN$"));
            output_ = std::make_unique<OwnedHandle>(OpenInheritable(L"CONOUT$"));
        }
    }
    ~TestConsole() { Leave(); }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    bool Ready() const { return attached_ && input_->Valid() && output_->Valid(); }
    HANDLE Input() const { return input_->Get(); }
    HANDLE Output() const { return output_->Get(); }

    // Leaves the console to whoever else is attached.
    void Leave() {
        if (attached_) {
            FreeConsole();
            attached_ = false;
        }
    }

    // Everything on the screen buffer, row after row.
    std::string Screen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(Output(), &info)) {
            return "(screen unreadable)";
        }
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        std::string text(cells, '\0');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterA(Output(), text.data(), cells, COORD{0, 0}, &read)) {
            return "(screen unreadable)";
        }
        text.resize(read);
        return text;
    }

    // The same as the console shows it, outside any code page.
    std::wstring WideScreen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(Output(), &info)) {
            return L"(screen unreadable)";
        }
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        std::wstring text(cells, L'\0');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(Output(), text.data(), cells, COORD{0, 0}, &read)) {
            return L"(screen unreadable)";
        }
        text.resize(read);
        return text;
    }

    bool TypeEnter() const {
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            keys[i].Event.KeyEvent.uChar.AsciiChar = '\r';
        }
        DWORD written = 0;
        return WriteConsoleInputA(Input(), keys, 2, &written) != 0 && written == 2;
    }

  private:
    bool attached_ = false;
    std::unique_ptr<OwnedHandle> input_;
    std::unique_ptr<OwnedHandle> output_;
};

enum class Where { OwnConsole, SharedConsole, OwnConsoleInputFromFile, NoConsole };

// The tool, started suspended on the test's console (or none), so that the
// test can leave the console before the tool looks at who is on it.
class Tool {
  public:
    Tool(const std::string& arguments, Where where, const TestConsole& console,
         const char* program = TOLVANE_EXTRACT, HANDLE errorTo = nullptr) {
        std::string commandLine = std::string("\"") + program + "\"";
        if (!arguments.empty()) {
            commandLine += " " + arguments;
        }
        const std::wstring wide = std::filesystem::u8path(commandLine).wstring();
        std::vector<wchar_t> line(wide.begin(), wide.end());
        line.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        DWORD flags = CREATE_SUSPENDED;
        if (where == Where::NoConsole) {
            flags |= DETACHED_PROCESS;
        } else {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = console.Input();
            startup.hStdOutput = console.Output();
            startup.hStdError = errorTo != nullptr ? errorTo : console.Output();
        }
        if (where == Where::OwnConsoleInputFromFile) {
            SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            nul_ = std::make_unique<OwnedHandle>(CreateFileW(L"NUL", GENERIC_READ,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             &inherit, OPEN_EXISTING, 0, nullptr));
            startup.hStdInput = nul_->Get();
        }
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                  nullptr, &startup, &info) != 0;
        if (started_) {
            process_ = std::make_unique<OwnedHandle>(info.hProcess);
            thread_ = std::make_unique<OwnedHandle>(info.hThread);
        }
    }
    ~Tool() {
        // A tool that waits when it should not is ended here, after the
        // test has failed on it.
        if (started_ && Running()) {
            TerminateProcess(process_->Get(), 99);
            WaitForSingleObject(process_->Get(), WaitLimitMs);
        }
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    bool Started() const { return started_; }
    bool Resume() const { return ResumeThread(thread_->Get()) != static_cast<DWORD>(-1); }
    bool Running() const { return WaitForSingleObject(process_->Get(), 0) == WAIT_TIMEOUT; }
    bool Ends() const { return WaitForSingleObject(process_->Get(), WaitLimitMs) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0;
        return GetExitCodeProcess(process_->Get(), &code) ? code : 1000;
    }

  private:
    bool started_ = false;
    std::unique_ptr<OwnedHandle> nul_;
    std::unique_ptr<OwnedHandle> process_;
    std::unique_ptr<OwnedHandle> thread_;
};

} // namespace

TEST(ToolConsole, AloneOnItsOwnConsoleWithNoArgumentsItWaitsForEnter) {
    for (const char* program : {TOLVANE_EXTRACT, TOLVANE_PACK}) {
        const std::string name = std::filesystem::path(program).stem().string();
        SCOPED_TRACE(name);
        TestConsole console;
        ASSERT_TRUE(console.Ready());
        Tool tool("", Where::OwnConsole, console, program);
        ASSERT_TRUE(tool.Started());
        console.Leave();
        ASSERT_TRUE(tool.Resume());

        // The prompt is printed only once the tool has decided to wait.
        std::string screen;
        for (DWORD waited = 0; waited < WaitLimitMs; waited += 50) {
            screen = console.Screen();
            if (screen.find(Prompt) != std::string::npos || !tool.Running()) {
                break;
            }
            Sleep(50);
        }
        EXPECT_NE(screen.find(name + ": "), std::string::npos) << screen;
        EXPECT_NE(screen.find("usage: " + name), std::string::npos) << screen;
        EXPECT_NE(screen.find("e.g. " + name + ".exe --help"), std::string::npos) << screen;
        ASSERT_NE(screen.find(Prompt), std::string::npos) << screen;
        // Some time later it is still there, reading.
        Sleep(500);
        ASSERT_TRUE(tool.Running());

        ASSERT_TRUE(console.TypeEnter());
        ASSERT_TRUE(tool.Ends());
        EXPECT_EQ(tool.ExitCode(), 2u);
    }
}

struct EndsCase {
    const char* name;
    const char* arguments;
    Where where;
    const char* printed; // on the console's screen; "" for no console
    DWORD exitCode;
    const char* program = TOLVANE_EXTRACT;
};

TEST(ToolConsole, EverywhereElseItEndsAtOnceAsFromAShell) {
    const EndsCase cases[] = {
        {"no arguments on a console shared with the one who started it", "", Where::SharedConsole,
         "tolvane-extract: no DATABASE given", 2},
        {"a usage error with arguments on a console of its own", "--no-such-option",
         Where::OwnConsole, "tolvane-extract: unknown option --no-such-option", 2},
        {"a run that fails on a console of its own", "no-such-file.usedcar", Where::OwnConsole,
         "no-such-file.usedcar - File Open Error", 1},
        {"--version on a console of its own", "--version", Where::OwnConsole,
         "tolvane-extract " TOLVANE_VERSION, 0},
        {"no arguments on its own console, but input from a file", "",
         Where::OwnConsoleInputFromFile, "tolvane-extract: no DATABASE given", 2},
        {"no arguments and no console", "", Where::NoConsole, "", 2},
        {"/? on a console of its own", "/?", Where::OwnConsole, "usage: tolvane-extract", 0},
        {"tolvane-pack's /? on a console of its own", "/?", Where::OwnConsole,
         "usage: tolvane-pack", 0, TOLVANE_PACK},
        {"tolvane-pack with arguments on a console of its own", "--no-such-option",
         Where::OwnConsole, "tolvane-pack: unknown option --no-such-option", 2, TOLVANE_PACK},
    };
    for (const EndsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole console;
        ASSERT_TRUE(console.Ready());
        Tool tool(c.arguments, c.where, console, c.program);
        ASSERT_TRUE(tool.Started());
        if (c.where != Where::SharedConsole) {
            console.Leave();
        }
        ASSERT_TRUE(tool.Resume());
        ASSERT_TRUE(tool.Ends());
        EXPECT_EQ(tool.ExitCode(), c.exitCode);
        const std::string screen = console.Screen();
        EXPECT_NE(screen.find(c.printed), std::string::npos) << screen;
        EXPECT_EQ(screen.find(Prompt), std::string::npos) << screen;
    }
}

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of the test's own, removed with what is in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        // Wine gives small process ids again soon: the time as well. The
        // C runtime cannot remove a path past MAX_PATH, so what a test
        // leaves that deep stays in the prefix's temporary folder.
        path_ = std::filesystem::temp_directory_path() /
                (L"tolvane-console-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The tool run to its end on a console it shares with the test.
struct Shown {
    DWORD ExitCode = 1000;
    std::wstring Screen;
};

Shown RunOnConsole(const std::string& arguments, HANDLE errorTo = nullptr) {
    TestConsole console;
    Shown shown;
    if (!console.Ready()) {
        shown.Screen = L"(no console)";
        return shown;
    }
    Tool tool(arguments, Where::SharedConsole, console, TOLVANE_EXTRACT, errorTo);
    if (tool.Started() && tool.Resume() && tool.Ends()) {
        shown.ExitCode = tool.ExitCode();
    }
    shown.Screen = console.WideScreen();
    return shown;
}

std::string Quoted(const std::filesystem::path& path) {
    // Built a piece at a time: g++ 12 sees a false overlap in "\"" + text.
    std::string quoted(1, '"');
    quoted += Utf8(path);
    quoted += '"';
    return quoted;
}

} // namespace

// A name outside the console's code page is shown as it is, whatever the
// code page; a stream that is no console still takes UTF-8 bytes.
TEST(ToolConsole, TextOnAConsoleIsShownWholeAndBytesElsewhere) {
    ScratchFolder dir;
    const std::filesystem::path missing =
        dir.Path() / L"B\u00fccher \u65e5\u672c" / L"\u00e9t\u00e9.usedcar";
    const Shown shown = RunOnConsole(Quoted(missing));
    EXPECT_EQ(shown.ExitCode, 1u);
    const std::wstring line = missing.wstring() + L" - File Open Error";
    EXPECT_NE(shown.Screen.find(line), std::wstring::npos) << Utf8(shown.Screen);

    const std::filesystem::path log = dir.Path() / L"err.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    {
        OwnedHandle file(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        const Shown toFile = RunOnConsole(Quoted(missing), file.Get());
        EXPECT_EQ(toFile.ExitCode, 1u);
        EXPECT_EQ(toFile.Screen.find(L"File Open Error"), std::wstring::npos);
    }
    std::FILE* file = _wfopen(log.c_str(), L"rb");
    ASSERT_NE(file, nullptr);
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    // The system's reason follows in its own words, which differ between
    // Windows and the emulator.
    const std::string first = Utf8(missing) + " - File Open Error\r\n  reason: ";
    EXPECT_EQ(bytes.substr(0, first.size()), first);
    EXPECT_GT(bytes.size(), first.size() + 2);
    EXPECT_TRUE(bytes.ends_with("\r\n")) << bytes;
}

// Wildcards the tool expands itself, in a folder outside ASCII; a quoted
// folder that ends in a backslash; and paths longer than MAX_PATH.
TEST(ToolConsole, WildcardsBackslashesBeforeQuotesAndLongPathsReadAsMeant) {
    ScratchFolder dir;
    const std::filesystem::path books = dir.Path() / L"B\u00fccher";
    std::filesystem::create_directories(books);
    for (const wchar_t* name : {L"b.usedcar", L"a.usedcar"}) {
        std::filesystem::copy_file(TOLVANE_SAMPLE, books / name);
    }
    Shown shown = RunOnConsole("--info " + Quoted(books) + "\\*.usedcar");
    EXPECT_EQ(shown.ExitCode, 0u) << Utf8(shown.Screen);
    const std::size_t a = shown.Screen.find((books / L"a.usedcar").wstring() + L":");
    const std::size_t b = shown.Screen.find((books / L"b.usedcar").wstring() + L":");
    EXPECT_NE(a, std::wstring::npos) << Utf8(shown.Screen);
    EXPECT_NE(b, std::wstring::npos) << Utf8(shown.Screen);
    EXPECT_LT(a, b);
    // The folder's quote closes after its backslash, and the cars go in
    // under "sp ace": the next word is a database of its own.
    const std::filesystem::path space = dir.Path() / L"sp ace";
    std::filesystem::create_directories(space);
    shown = RunOnConsole("-q -o \"" + Utf8(space) + "\\\" \"" + Utf8(books / L"a.usedcar") + "\"");
    EXPECT_EQ(shown.ExitCode, 0u) << Utf8(shown.Screen);
    EXPECT_TRUE(std::filesystem::exists(space / L"00.txt")) << Utf8(shown.Screen);

    std::filesystem::path deep = dir.Path();
    while (deep.wstring().size() <= 300) {
        deep /= L"a-folder-name-of-forty-characters-\u00e9\u00e9\u00e9\u00e9\u00e9";
    }
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(TOLVANE_SAMPLE, deep / L"cars.usedcar");
    shown = RunOnConsole("-q -o " + Quoted(deep) + " " + Quoted(deep / L"cars.usedcar"));
    EXPECT_EQ(shown.ExitCode, 0u) << Utf8(shown.Screen);
    EXPECT_GT((deep / L"03.txt").wstring().size(), 260u);
    EXPECT_TRUE(std::filesystem::exists(deep / L"03.txt")) << Utf8(shown.Screen);
}
