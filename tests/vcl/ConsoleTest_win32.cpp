// tolvane-extract.exe on consoles as Windows makes them: one of its own, as
// Explorer gives a double-clicked program, one shared with whoever started
// it, and none. The test makes the console, starts the tool on it suspended,
// leaves the console when the tool is to be alone there, and reads the screen
// and types into it through handles that stay open after it has left.
#include <windows.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>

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
    Tool(const std::string& arguments, Where where, const TestConsole& console) {
        std::string commandLine = std::string("\"") + TOLVANE_EXTRACT + "\"";
        if (!arguments.empty()) {
            commandLine += " " + arguments;
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        DWORD flags = CREATE_SUSPENDED;
        if (where == Where::NoConsole) {
            flags |= DETACHED_PROCESS;
        } else {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = console.Input();
            startup.hStdOutput = console.Output();
            startup.hStdError = console.Output();
        }
        if (where == Where::OwnConsoleInputFromFile) {
            SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            nul_ = std::make_unique<OwnedHandle>(CreateFileW(L"NUL", GENERIC_READ,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             &inherit, OPEN_EXISTING, 0, nullptr));
            startup.hStdInput = nul_->Get();
        }
        PROCESS_INFORMATION info{};
        started_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &startup, &info) != 0;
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
    TestConsole console;
    ASSERT_TRUE(console.Ready());
    Tool tool("", Where::OwnConsole, console);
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
    EXPECT_NE(screen.find("tolvane-extract: no DATABASE given"), std::string::npos) << screen;
    EXPECT_NE(screen.find("usage: tolvane-extract"), std::string::npos) << screen;
    ASSERT_NE(screen.find(Prompt), std::string::npos) << screen;
    // Some time later it is still there, reading.
    Sleep(500);
    ASSERT_TRUE(tool.Running());

    ASSERT_TRUE(console.TypeEnter());
    ASSERT_TRUE(tool.Ends());
    EXPECT_EQ(tool.ExitCode(), 2u);
}

struct EndsCase {
    const char* name;
    const char* arguments;
    Where where;
    const char* printed; // on the console's screen; "" for no console
    DWORD exitCode;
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
    };
    for (const EndsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole console;
        ASSERT_TRUE(console.Ready());
        Tool tool(c.arguments, c.where, console);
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
