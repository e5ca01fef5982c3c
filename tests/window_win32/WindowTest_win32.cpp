// The Win32 window, driven in this process: the real buttons are clicked,
// and the real open-file dialog and message boxes are answered from a timer
// that fires inside their modal loops. Runs without a display on Wine's null
// graphics driver. The section files go to a temporary folder given to the
// form as its program folder.
#include "ButtonStates.h"
#include "Fixtures.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <windows.h>

#include <commctrl.h>

// It brings in <windows.h>, which renames vcl names such as AddForm: so after them.
#include "Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

ButtonStates States() {
    return {Form1->Button1.Enabled(), Form1->Button2.Enabled(), Form1->Button3.Enabled(),
            Form1->Button4.Enabled(), Form1->Button4.Caption()};
}

HWND Form() {
    return FindWindowW(L"TolvaneForm", L" Tolvane");
}

// The form's BUTTON child with this caption at start.
HWND Child(const wchar_t* windowClass, const wchar_t* text) {
    return FindWindowExW(Form(), nullptr, windowClass, text);
}

std::wstring Text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring Wide(const std::string& utf8) {
    const std::u8string u8(utf8.begin(), utf8.end());
    return std::filesystem::path(u8).wstring();
}

// What the timer does with the next modal window of the given title.
struct Answer {
    std::wstring Title;
    std::wstring FileName; // typed into an open-file dialog; empty: cancel it
    std::wstring Seen;     // the texts of the window's STATIC controls
    bool Answered = false;
};

// Answered in this order, each once its window is up.
std::vector<Answer*> Queue;

BOOL CALLBACK CollectStatic(HWND child, LPARAM into) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (std::wstring(name) == L"Static") {
        reinterpret_cast<std::wstring*>(into)->append(Text(child));
    }
    return TRUE;
}

int Ticks = 0;

// Cancels every dialog of this thread: a window that the test does not
// expect must fail the test, not hang it.
BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    return TRUE;
}

void CALLBACK AnswerModal(HWND, UINT, UINT_PTR, DWORD) {
    // 10 s at 50 ms a tick.
    if (++Ticks > 200) {
        EnumThreadWindows(GetCurrentThreadId(), CancelDialog, 0);
        return;
    }
    if (Queue.empty()) {
        return;
    }
    Answer& answer = *Queue.front();
    HWND dialog = FindWindowW(L"#32770", answer.Title.c_str());
    if (dialog == nullptr || !IsWindowVisible(dialog)) {
        return; // not up yet: the next tick looks again
    }
    Ticks = 0;
    EnumChildWindows(dialog, CollectStatic, reinterpret_cast<LPARAM>(&answer.Seen));
    // The file name box of the Explorer-style dialog is the combo box 1148;
    // that of the folder dialog (IFileOpenDialog) is the edit box 1152.
    int nameBox = 0;
    for (const int id : {1148, 1152}) {
        if (nameBox == 0 && GetDlgItem(dialog, id) != nullptr) {
            nameBox = id;
        }
    }
    const bool fileDialog = nameBox != 0;
    if (fileDialog && !answer.FileName.empty()) {
        SetDlgItemTextW(dialog, nameBox, answer.FileName.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    } else if (fileDialog) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    } else {
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    answer.Answered = true;
    Queue.erase(Queue.begin());
}

// Clicks the button; `answers` deal with the modal windows it opens, in turn.
void Click(HWND button, std::vector<Answer*> answers = {}) {
    Queue = answers;
    Ticks = 0;
    // Also without an expected window: one that comes up is cancelled.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerModal);
    ASSERT_NE(timer, 0u);
    SendMessageW(button, BM_CLICK, 0, 0);
    KillTimer(nullptr, timer);
    Queue.clear();
    for (const Answer* answer : answers) {
        EXPECT_TRUE(answer->Answered) << "no window came up titled as expected";
    }
}

// A key pressed on the form's focused control, as the program's message
// loop hands it on: through the dialog manager, which moves the focus on Tab
// and presses the focused button on Enter.
void PressKey(WPARAM key, std::vector<Answer*> answers = {}) {
    Queue = answers;
    Ticks = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerModal);
    ASSERT_NE(timer, 0u);
    MSG message{};
    message.hwnd = GetFocus();
    message.message = WM_KEYDOWN;
    message.wParam = key;
    EXPECT_TRUE(IsDialogMessageW(Form(), &message));
    KillTimer(nullptr, timer);
    Queue.clear();
    for (const Answer* answer : answers) {
        EXPECT_TRUE(answer->Answered) << "no window came up titled as expected";
    }
}

// A new form, as a new start of the program makes it, with `programDir` for
// its program's folder.
void Restart(const std::string& programDir) {
    vcl::Application->DestroyForms();
    vcl::Application->CreateForm(Form1);
    Form1->ExeDir = programDir;
    Form1->Show();
}

// A file that a run which wrongly went into a system folder would leave
// there; removed however the test ends.
struct RemoveStray {
    std::string Path;
    ~RemoveStray() {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(std::u8string(Path.begin(), Path.end())),
                                ignored);
    }
};

class Win32Window : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scope_ = new vcl::TApplicationScope(vcl::Application->Initialize());
        ASSERT_TRUE(*scope_);
        vcl::Application->CreateForm(Form1);
        Form1->Show();
    }
    static void TearDownTestSuite() {
        delete scope_;
        scope_ = nullptr;
    }
    static vcl::TApplicationScope* scope_;
};

vcl::TApplicationScope* Win32Window::scope_ = nullptr;

} // namespace

TEST_F(Win32Window, IsLaidOutAsTheFormDescriptionSays) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(IsWindowVisible(form));
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "resizable";

    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, scaled(203));
    EXPECT_EQ(client.bottom, scaled(93));

    // Centred on the work area, frame and all.
    RECT frame{};
    RECT work{};
    GetWindowRect(form, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);

    struct Place {
        const wchar_t* windowClass;
        const wchar_t* text;
        int left, top, width, height;
        bool enabled;
    };
    for (const Place& p :
         {Place{L"Button", L"Source", 16, 8, 75, 25, true},
          Place{L"Button", L"Bodylist", 112, 8, 75, 25, true},
          Place{L"Button", L"Colorlist", 16, 40, 75, 25, false},
          Place{L"Button", L"Extract", 112, 40, 75, 25, false},
          Place{L"Static", L"Pick a database with Source", 0, 72, 203, 17, true}}) {
        HWND child = Child(p.windowClass, p.text);
        ASSERT_NE(child, nullptr) << static_cast<const void*>(p.text);
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, scaled(p.left));
        EXPECT_EQ(r.top, scaled(p.top));
        EXPECT_EQ(r.right - r.left, scaled(p.width));
        EXPECT_EQ(r.bottom - r.top, scaled(p.height));
        EXPECT_EQ(IsWindowEnabled(child) != 0, p.enabled);
    }
    EXPECT_TRUE(GetWindowLongW(Child(L"Static", L"Pick a database with Source"), GWL_STYLE) &
                SS_CENTER);

    // Tab order 0 to 3, the disabled buttons skipped; focus on the first.
    HWND source = Child(L"Button", L"Source");
    HWND bodylist = Child(L"Button", L"Bodylist");
    EXPECT_EQ(GetFocus(), source);
    EXPECT_EQ(GetNextDlgTabItem(form, source, FALSE), bodylist);
    EXPECT_EQ(GetNextDlgTabItem(form, bodylist, FALSE), source);
    HWND order[4] = {};
    HWND child = GetWindow(form, GW_CHILD);
    for (int i = 0; i < 4 && child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring(name) == L"Button") {
            order[i++] = child;
        }
    }
    EXPECT_EQ(order[0], source);
    EXPECT_EQ(order[1], bodylist);
    EXPECT_EQ(order[2], Child(L"Button", L"Colorlist"));
    EXPECT_EQ(order[3], Child(L"Button", L"Extract"));
}

TEST_F(Win32Window, RunsTheRoadOfOneExtraction) {
    TempDir dir;
    Form1->ExeDir = dir.Dir() + "out\\";
    std::filesystem::create_directory(dir.Path() / "out");
    const std::string database = dir.File("sample.usedcar");
    WriteFile(database, ExampleDatabase());
    HWND source = Child(L"Button", L"Source");
    HWND bodylist = Child(L"Button", L"Bodylist");
    HWND extract = Child(L"Button", L"Extract");
    ASSERT_NE(extract, nullptr);
    ASSERT_EQ(States(), Started);

    {
        SCOPED_TRACE("Source, cancelled");
        Answer cancel{L"Pick usedcar database", L"", L"", false};
        Click(source, {&cancel});
        EXPECT_EQ(States(), Started);
    }
    {
        SCOPED_TRACE("Source, a missing file: the dialog takes it, the load refuses it");
        const std::string missing = dir.File("missing.usedcar");
        Answer choose{L"Pick usedcar database", Wide(missing), L"", false};
        Answer box{Wide(vcl::Application->Title()), L"", L"", false};
        Click(source, {&choose, &box});
        EXPECT_EQ(box.Seen, Wide(missing + " - File Open Error"));
        EXPECT_EQ(States(), Started);
    }
    {
        SCOPED_TRACE("Source, the example database");
        Answer choose{L"Pick usedcar database", Wide(database), L"", false};
        Click(source, {&choose});
        EXPECT_EQ(States(), DatabaseLoaded);
        EXPECT_EQ(Form1->Label1.Caption(), "sample.usedcar loaded");
    }
    {
        SCOPED_TRACE("Extract");
        Click(extract);
        EXPECT_EQ(States(), RunCompleted);
        EXPECT_EQ(ReadFile(dir.File("out/00.txt")),
                  "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n");
        EXPECT_EQ(ListDir(dir.Path() / "out"), std::vector<std::string>{"00.txt"});
    }
    {
        SCOPED_TRACE("Bodylist, then Source and Extract again: names from the list");
        const std::string body = dir.File("body.txt");
        WriteFile(body, std::string("0012 0340 Example name\r\n"));
        Answer list{L"Pick Bodylist", Wide(body), L"", false};
        Click(bodylist, {&list});
        EXPECT_EQ(States(), RunCompleted);
        Answer choose{L"Pick usedcar database", Wide(database), L"", false};
        Click(source, {&choose});
        Click(extract);
        EXPECT_EQ(States(), RunCompleted);
        EXPECT_EQ(ReadFile(dir.File("out/00.txt")),
                  "05  12.345 Example name\r\nFF   1.500 0001 ABCD\r\n");
    }
}

// The message box: the application's title as its caption, the text as the
// core gave it, closed by its one button.
TEST_F(Win32Window, ShowsAFailureInAMessageBoxTitledAsTheProgram) {
    TempDir dir;
    const std::string path = dir.File("not-a-database");
    WriteFile(path, std::string("ucar"));
    const std::wstring title = Wide(vcl::Application->Title());
    // The file name without its folder and extension; only the first
    // character may stay upper case.
    EXPECT_EQ(vcl::Application->Title(), "window_win32_tests");

    Answer choose{L"Pick usedcar database", Wide(path), L"", false};
    Answer box{title, L"", L"", false};
    Click(Child(L"Button", L"Source"), {&choose, &box});
    EXPECT_EQ(box.Seen, Wide(path + " - Unknown File Type"));
    EXPECT_FALSE(Form1->Button4.Enabled());
}

// Beside the program wherever it can go there; elsewhere the first Extract
// asks for a folder, opening at the database's folder (a name typed there
// without a folder lands in it), and later runs use the same folder.
TEST_F(Win32Window, WritesBesideTheProgramOrIntoAFolderAskedForOnce) {
    TempDir dir;
    const std::string database = dir.File("sample.usedcar");
    WriteFile(database, ExampleDatabase());
    std::filesystem::create_directory(dir.Path() / "program");
    std::filesystem::create_directory(dir.Path() / "chosen");
    const std::string lines = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";
    struct Row {
        const char* Name;
        std::string ProgramDir;
        bool Asks;
    };
    const std::vector<Row> rows{
        {"writable program folder", dir.Dir() + "program\\", false},
        {"program folder gone", dir.Dir() + "gone\\", true},
        // No file can be made there, not even by root, whom Wine runs as in CI.
        {"a folder that takes no files", "Z:\\proc\\", true},
        {"C:\\Windows", "C:\\Windows\\", true},
        {"C:\\Program Files\\Tolvane", "C:\\Program Files\\Tolvane\\", true},
        {"c:\\PROGRAM FILES (X86)\\Tolvane", "c:\\PROGRAM FILES (X86)\\Tolvane\\", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const RemoveStray stray{row.Asks ? row.ProgramDir + "00.txt" : std::string()};
        Restart(row.ProgramDir);
        // As the dialog gives it back, with the separator the label adds.
        const std::string target =
            row.Asks ? (dir.Path() / "chosen").string() + "\\" : row.ProgramDir;
        const std::string notice = row.Asks ? "1 file written to " + target : "1 file written";
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "first run" : "second run");
            std::error_code ignored;
            std::filesystem::remove(dir.Path() / "chosen" / "00.txt", ignored);
            std::filesystem::remove(dir.Path() / "program" / "00.txt", ignored);
            Answer choose{L"Pick usedcar database", Wide(database), L"", false};
            Click(Child(L"Button", L"Source"), {&choose});
            ASSERT_EQ(States(), DatabaseLoaded);
            Answer folder{L"Pick output folder", L"chosen", L"", false};
            std::vector<Answer*> answers;
            if (row.Asks && first) {
                answers.push_back(&folder);
            }
            Click(Child(L"Button", L"Extract"), answers);
            EXPECT_EQ(States(), RunCompleted);
            EXPECT_EQ(Form1->Label1.Caption(), notice);
            EXPECT_EQ(ReadFile(target + "00.txt"), lines);
            EXPECT_EQ(ListDir(dir.Path() / "chosen"),
                      row.Asks ? std::vector<std::string>{"00.txt"} : std::vector<std::string>{});
            EXPECT_EQ(ListDir(dir.Path() / "program"),
                      row.Asks ? std::vector<std::string>{} : std::vector<std::string>{"00.txt"});
            if (row.Asks) {
                EXPECT_FALSE(std::filesystem::exists(
                    std::filesystem::path(std::u8string(stray.Path.begin(), stray.Path.end()))));
            }
        }
    }
}

TEST_F(Win32Window, CancelledOutputFolderRunsNothingAndIsAskedAgain) {
    TempDir dir;
    const std::string database = dir.File("sample.usedcar");
    WriteFile(database, ExampleDatabase());
    std::filesystem::create_directory(dir.Path() / "chosen");
    Restart(dir.Dir() + "gone\\");
    Answer choose{L"Pick usedcar database", Wide(database), L"", false};
    Click(Child(L"Button", L"Source"), {&choose});
    ASSERT_EQ(States(), DatabaseLoaded);
    const std::string notice = Form1->Label1.Caption();

    Answer cancel{L"Pick output folder", L"", L"", false};
    Click(Child(L"Button", L"Extract"), {&cancel});
    EXPECT_EQ(States(), DatabaseLoaded);
    EXPECT_EQ(Form1->Label1.Caption(), notice);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"chosen", "sample.usedcar"}));
    EXPECT_EQ(ListDir(dir.Path() / "chosen"), std::vector<std::string>{});

    Answer folder{L"Pick output folder", L"chosen", L"", false};
    Click(Child(L"Button", L"Extract"), {&folder});
    EXPECT_EQ(States(), RunCompleted);
    EXPECT_EQ(ListDir(dir.Path() / "chosen"), std::vector<std::string>{"00.txt"});
}

// The tooltip control of the form's label and its text, or none.
BOOL CALLBACK FindTooltip(HWND window, LPARAM into) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (std::wstring(name) == L"tooltips_class32" && GetWindow(window, GW_OWNER) == Form()) {
        *reinterpret_cast<HWND*>(into) = window;
        return FALSE;
    }
    return TRUE;
}

std::optional<std::wstring> TooltipText(HWND label) {
    HWND tooltip = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindTooltip, reinterpret_cast<LPARAM>(&tooltip));
    if (tooltip == nullptr) {
        return std::nullopt;
    }
    std::vector<wchar_t> text(4096, L'\0');
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = Form();
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = text.data();
    SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    return std::wstring(text.data());
}

// A notice longer than the label: the count and the folder's end are shown,
// "…" in place of the middle, on one line that fits the label as its own
// font measures it; the whole notice is the tooltip. A notice that fits
// afterwards is shown whole, with an empty tooltip.
TEST_F(Win32Window, ALongNoticeIsElidedInTheMiddleWithTheWholeTextAsItsTooltip) {
    struct Row {
        const char* Name;
        std::vector<std::wstring> Folders; // nested under a temporary folder
    };
    for (const Row& row :
         {Row{"plain names",
              {L"alice", L"Documents", L"Used car databases", L"exported in winter"}},
          Row{"names outside ASCII, with surrogate pairs",
              {L"\u00c6r\u00f8sk\u00f8bing", L"Gebrauchtwagen-\u00dcbersicht",
               L"\U0001F697\U0001F697\U0001F697\U0001F697\U0001F697\U0001F697",
               L"\u65e5\u672c\u306e\u4e2d\u53e4\u8eca"}}}) {
        SCOPED_TRACE(row.Name);
        TempDir dir;
        const std::string database = dir.File("sample.usedcar");
        WriteFile(database, ExampleDatabase());
        std::filesystem::path folder = dir.Path();
        for (const std::wstring& name : row.Folders) {
            folder /= name;
        }
        std::filesystem::create_directories(folder);
        Restart(dir.Dir() + "gone\\");
        Answer choose{L"Pick usedcar database", Wide(database), L"", false};
        Click(Child(L"Button", L"Source"), {&choose});
        ASSERT_EQ(States(), DatabaseLoaded);
        Answer chosen{L"Pick output folder", folder.wstring(), L"", false};
        Click(Child(L"Button", L"Extract"), {&chosen});
        ASSERT_EQ(States(), RunCompleted);
        ASSERT_EQ(ListDir(folder), std::vector<std::string>{"00.txt"});

        const std::u8string folder8 = folder.u8string();
        const std::string notice =
            "1 file written to " + std::string(folder8.begin(), folder8.end()) + "\\";
        EXPECT_EQ(Form1->Label1.Caption(), notice);
        HWND label = FindWindowExW(Form(), nullptr, L"Static", nullptr);
        ASSERT_NE(label, nullptr);
        const std::wstring shown = Text(label);
        const std::wstring whole = Wide(notice);

        RECT client{};
        GetClientRect(label, &client);
        HDC dc = GetDC(label);
        ASSERT_NE(dc, nullptr);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
        const auto width = [dc](const std::wstring& text) {
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            return static_cast<int>(size.cx);
        };
        const int wholeWidth = width(whole);
        const int shownWidth = width(shown);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        ASSERT_GT(wholeWidth, client.right) << "the notice fits";
        EXPECT_LE(shownWidth, client.right);
        // As much as fits, not a stub of it.
        EXPECT_GT(shownWidth, client.right * 3 / 4);
        EXPECT_TRUE(shown.starts_with(L"1 file"));
        EXPECT_TRUE(
            shown.ends_with(row.Folders.back().substr(row.Folders.back().size() - 2) + L"\\"));
        EXPECT_EQ(std::count(shown.begin(), shown.end(), L'\u2026'), 1);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(IS_HIGH_SURROGATE(shown[i]),
                      i + 1 < shown.size() && IS_LOW_SURROGATE(shown[i + 1]))
                << "half a surrogate pair at " << i;
        }
        EXPECT_TRUE(GetWindowLongW(label, GWL_STYLE) & SS_CENTERIMAGE) << "may wrap";
        EXPECT_EQ(TooltipText(label), whole);
        std::filesystem::create_directories(TOLVANE_TEST_OUTPUT);
        const std::filesystem::path shot =
            std::filesystem::path(TOLVANE_TEST_OUTPUT) /
            (std::string("status-line-win32-") +
             (row.Folders.front() == L"alice" ? "ascii" : "non-ascii") + ".bmp");
        // The picture shows the notice: the label's place holds drawn text.
        const std::optional<Screenshot> picture = TakeScreenshot(Form());
        ASSERT_TRUE(picture.has_value());
        RECT place{};
        GetWindowRect(label, &place);
        MapWindowPoints(nullptr, Form(), reinterpret_cast<POINT*>(&place), 2);
        EXPECT_GT(picture->DarkPixels(place), 50) << "no text where the notice is";
        EXPECT_TRUE(SaveBmp(*picture, shot)) << shot.string();

        Click(Child(L"Button", L"Source"), {&choose});
        EXPECT_EQ(Text(label), L"sample.usedcar loaded");
        EXPECT_EQ(Form1->Label1.Caption(), "sample.usedcar loaded");
        EXPECT_EQ(TooltipText(label), std::wstring());
    }
}

// The run disables every button, which takes the keyboard focus off them;
// afterwards it is on Source, and Tab and Enter work from there.
TEST_F(Win32Window, AfterARunTheFocusIsOnSource) {
    TempDir dir;
    const std::string database = dir.File("sample.usedcar");
    WriteFile(database, ExampleDatabase());
    std::filesystem::create_directory(dir.Path() / "out");
    Restart(dir.Dir() + "out\\");
    HWND source = Child(L"Button", L"Source");
    Answer choose{L"Pick usedcar database", Wide(database), L"", false};
    Click(source, {&choose});
    // Extract pressed from the keyboard, as a user without a mouse does.
    HWND extract = Child(L"Button", L"Extract");
    SetFocus(extract);
    ASSERT_EQ(GetFocus(), extract);
    PressKey(VK_RETURN);
    ASSERT_EQ(States(), RunCompleted);
    ASSERT_EQ(ListDir(dir.Path() / "out"), std::vector<std::string>{"00.txt"});

    EXPECT_EQ(GetFocus(), source);
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), Child(L"Button", L"Bodylist"));
    PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), source);
    Answer again{L"Pick usedcar database", L"", L"", false};
    PressKey(VK_RETURN, {&again});
    EXPECT_EQ(States(), RunCompleted);
}
