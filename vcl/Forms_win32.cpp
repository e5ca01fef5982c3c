// The forms layer on the Win32 API: a plain window with BUTTON and STATIC
// controls, the common open-file dialog and MessageBoxW. Texts are UTF-8 in
// the program and UTF-16 at the system calls.
#include "Forms.h"

#include "SysUtils.h"
#include "WinText.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

// winspool.h names a function AddForm; TApplication has its own.
#undef AddForm

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <utility>

namespace vcl {

namespace {

constexpr wchar_t FormClassName[] = L"TolvaneForm";
constexpr int FirstControlId = 100;
constexpr UINT DesignDpi = 96;

// Functions of newer systems, looked up at run time so that the program
// still starts where they are missing.
template <typename Fn> Fn SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) {
        return nullptr;
    }
    // void (*)() converts to any function type without a cast warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

using SetDpiContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

void BecomeDpiAware() {
    if (const auto set =
            SystemFunction<SetDpiContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
            set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
            return;
        }
    }
    SetProcessDPIAware();
}

UINT DpiOf(HWND window) {
    if (const auto get = SystemFunction<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow")) {
        if (const UINT dpi = get(window); dpi != 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignDpi;
}

int Scale(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(DesignDpi));
}

// The window's outer size for a client area of the given size.
SIZE FrameFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi) {
    RECT rect{0, 0, clientWidth, clientHeight};
    const auto adjust = SystemFunction<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust == nullptr || !adjust(&rect, style, FALSE, exStyle, dpi)) {
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

std::string WindowTextUtf8(HWND window) {
    return Narrow(WindowText(window)).value_or(std::string());
}

// A GDI font that deletes itself.
class Font {
  public:
    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font() { Reset(nullptr); }
    void Reset(HFONT font) {
        if (font_ != nullptr) {
            DeleteObject(font_);
        }
        font_ = font;
    }
    HFONT Get() const { return font_; }

  private:
    HFONT font_ = nullptr;
};

struct Control {
    HWND Window = nullptr;
    TBounds Bounds; // at 96 dpi
    TButton* Button = nullptr;
    int TabOrder = -1; // -1: no tab stop
    bool AutoSize = false;
    bool ElideMiddle = false;
    std::wstring Caption; // an eliding label's whole caption
};

int TextWidth(HDC dc, std::wstring_view text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// As much of the text as fits the width, "…" in place of its middle: the
// first half of the characters kept and the last half, never half of a
// surrogate pair.
std::wstring ElidedInTheMiddle(HDC dc, const std::wstring& text, int width) {
    if (text.empty() || TextWidth(dc, text) <= width) {
        return text;
    }
    const auto keeping = [&text](std::size_t kept) {
        std::size_t head = (kept + 1) / 2;
        std::size_t tail = text.size() - (kept - head);
        if (head > 0 && IS_HIGH_SURROGATE(text[head - 1])) {
            --head;
        }
        if (tail < text.size() && IS_LOW_SURROGATE(text[tail])) {
            ++tail;
        }
        return text.substr(0, head) + L'\u2026' + text.substr(tail);
    };
    // The widths grow with the characters kept: the most that fit, by halves.
    std::size_t fits = 0;
    std::size_t over = text.size();
    while (over - fits > 1) {
        const std::size_t kept = fits + (over - fits) / 2;
        if (TextWidth(dc, keeping(kept)) <= width) {
            fits = kept;
        } else {
            over = kept;
        }
    }
    return keeping(fits);
}

} // namespace

// --- Form state ----------------------------------------------------------------

struct TForm::Impl {
    TForm* Owner = nullptr;
    HWND Window = nullptr;
    TFormSettings Settings;
    std::wstring FontName;
    UINT Dpi = DesignDpi;
    Font ControlFont;
    std::vector<Control> Controls;
    HWND SavedFocus = nullptr;
    HWND Tooltip = nullptr; // made with the first eliding label, owned by the form
    int NextId = FirstControlId;

    void MakeFont() {
        const int height = Settings.FontHeight < 0 ? -Scale(-Settings.FontHeight, Dpi) : 0;
        HFONT font = nullptr;
        if (!FontName.empty()) {
            font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, FontName.c_str());
        }
        if (font == nullptr) {
            // The system's dialog font, at the form's height.
            NONCLIENTMETRICSW metrics{};
            metrics.cbSize = sizeof metrics;
            if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
                if (height != 0) {
                    metrics.lfMessageFont.lfHeight = height;
                }
                font = CreateFontIndirectW(&metrics.lfMessageFont);
            }
        }
        ControlFont.Reset(font);
    }

    void Place(const Control& control) const {
        SetWindowPos(control.Window, nullptr, Scale(control.Bounds.Left, Dpi),
                     Scale(control.Bounds.Top, Dpi), Scale(control.Bounds.Width, Dpi),
                     Scale(control.Bounds.Height, Dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(control.Window, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont.Get()), TRUE);
        if (control.ElideMiddle) {
            ShowCaption(control);
        }
    }

    // An eliding label: its caption cut to the label's width at the font
    // of now, and the whole caption as its tooltip when it does not all show.
    void ShowCaption(const Control& label) const {
        std::wstring shown = label.Caption;
        RECT client{};
        HDC dc = GetDC(label.Window);
        if (dc != nullptr && GetClientRect(label.Window, &client)) {
            HGDIOBJ old = SelectObject(dc, ControlFont.Get());
            shown = ElidedInTheMiddle(dc, label.Caption, client.right - client.left);
            SelectObject(dc, old);
        }
        if (dc != nullptr) {
            ReleaseDC(label.Window, dc);
        }
        SetWindowTextW(label.Window, shown.c_str());
        if (Tooltip != nullptr) {
            // An empty text shows no tip.
            std::wstring tip = shown == label.Caption ? std::wstring() : label.Caption;
            TTTOOLINFOW tool{};
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.hwnd = Window;
            tool.uId = reinterpret_cast<UINT_PTR>(label.Window);
            tool.lpszText = tip.data();
            SendMessageW(Tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }

    // The tooltip of a label; the tooltip window is made once per form.
    void AddTooltip(HWND label) {
        if (Tooltip == nullptr) {
            INITCOMMONCONTROLSEX classes{};
            classes.dwSize = sizeof classes;
            classes.dwICC = ICC_WIN95_CLASSES;
            InitCommonControlsEx(&classes);
            Tooltip = CreateWindowExW(
                WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window, nullptr,
                reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(Window, GWLP_HINSTANCE)), nullptr);
        }
        if (Tooltip == nullptr) {
            return; // the label still elides, with no tip to show the rest
        }
        wchar_t none[] = L"";
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        // The label takes the mouse (SS_NOTIFY) and the tooltip watches it.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = Window;
        tool.uId = reinterpret_cast<UINT_PTR>(label);
        tool.lpszText = none;
        SendMessageW(Tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    DWORD Style() const {
        if (Settings.BorderStyle == TFormBorderStyle::Dialog) {
            // A caption with the system menu and its close box; no minimize
            // or maximize box and no sizing border.
            return WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        }
        return WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    }

    DWORD ExStyle() const {
        // The dialog frame shows no icon in the caption; the task bar still
        // gets the application's icon.
        return Settings.BorderStyle == TFormBorderStyle::Dialog
                   ? WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW
                   : WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
    }

    Control* Find(HWND child) {
        for (Control& control : Controls) {
            if (control.Window == child) {
                return &control;
            }
        }
        return nullptr;
    }

    // The first enabled control in tab order, or none.
    HWND FirstTabStop() const {
        const Control* best = nullptr;
        for (const Control& control : Controls) {
            if (control.TabOrder >= 0 && IsWindowEnabled(control.Window) &&
                (best == nullptr || control.TabOrder < best->TabOrder)) {
                best = &control;
            }
        }
        return best != nullptr ? best->Window : nullptr;
    }

    void RestoreFocus() {
        HWND target = SavedFocus;
        if (target == nullptr || !IsWindow(target) || !IsWindowEnabled(target) ||
            GetParent(target) != Window) {
            target = FirstTabStop();
        }
        SetFocus(target != nullptr ? target : Window);
    }
};

// --- Application -------------------------------------------------------------

struct TApplication::Impl {
    HINSTANCE Instance = nullptr;
    HICON BigIcon = nullptr;
    HICON SmallIcon = nullptr;
};

namespace {
TApplication TheApplication;

TApplication::Impl* AppImpl = nullptr;

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
} // namespace

TApplication* const Application = &TheApplication;

TApplicationScope TApplication::Initialize() {
    if (impl_) {
        return TApplicationScope(false);
    }
    BecomeDpiAware();
    auto impl = std::make_unique<Impl>();
    impl->Instance = GetModuleHandleW(nullptr);
    title_ = TitleFromExecutablePath(vcl::ExecutablePath());

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = impl->Instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = FormClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        std::fputs("The window class cannot be registered.\n", stderr);
        return TApplicationScope(false);
    }
    impl_ = std::move(impl);
    AppImpl = impl_.get();
    return TApplicationScope(true);
}

namespace {

// Input that arrived while a handler blocked the loop belongs to no handler:
// it is dropped, so a click made during a long run starts nothing afterwards.
void DropQueuedInput() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
}

} // namespace

void TApplication::Run() {
    if (!impl_ || forms_.empty()) {
        return;
    }
    TForm& main = *forms_.front();
    main.Show();
    HWND mainWindow = main.Native().Window;
    MSG message;
    // A quit posted before the loop (Terminate in OnCreate) is fetched here
    // at once, after Show has painted the window.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsWindow(mainWindow) && IsDialogMessageW(mainWindow, &message)) {
            continue; // tab order, arrow keys, Enter and Space on the buttons
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyForms();
}

void TApplication::Terminate() {
    if (!impl_) {
        return;
    }
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::SetIcon(std::string_view resource) {
    if (!impl_) {
        return;
    }
    // The resource is named by the file name's stem: ":/tolvane/tolvane.png"
    // is the icon resource TOLVANE.
    const std::size_t slash = resource.find_last_of("/\\:");
    std::string_view stem = slash == std::string_view::npos ? resource : resource.substr(slash + 1);
    stem = stem.substr(0, stem.find('.'));
    std::wstring name = WidenForDisplay(stem);
    for (wchar_t& c : name) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    if (name.empty()) {
        return;
    }
    const auto load = [&](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(impl_->Instance, name.c_str(), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_SHARED));
    };
    impl_->BigIcon = load(SM_CXICON, SM_CYICON);
    impl_->SmallIcon = load(SM_CXSMICON, SM_CYSMICON);
    for (const auto& form : forms_) {
        HWND window = form->Native().Window;
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(impl_->BigIcon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(impl_->SmallIcon));
    }
}

namespace {

HWND MessageOwner() {
    TForm* main = Application->MainForm();
    if (main == nullptr) {
        return nullptr;
    }
    HWND window = main->Native().Window;
    return IsWindow(window) && IsWindowVisible(window) ? window : nullptr;
}

} // namespace

void TApplication::ShowException(const std::exception& error) {
    const std::wstring text = WidenForDisplay(error.what());
    const std::wstring title = WidenForDisplay(Title());
    MessageBoxW(MessageOwner(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::AfterHandler() {
    DropQueuedInput();
}

void TApplication::Finalize() {
    DestroyForms();
    if (impl_) {
        UnregisterClassW(FormClassName, impl_->Instance);
    }
    AppImpl = nullptr;
    impl_.reset();
    title_.clear();
    terminated_ = false;
}

// --- Form --------------------------------------------------------------------

namespace {

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (form == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_COMMAND: {
        HWND child = reinterpret_cast<HWND>(lParam);
        const WORD code = HIWORD(wParam);
        if (child == nullptr && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            // Enter presses the focused button, as on a form; Esc does nothing.
            if (LOWORD(wParam) == IDOK) {
                child = GetFocus();
                if (Control* control = form->Find(child);
                    control == nullptr || control->Button == nullptr || !IsWindowEnabled(child)) {
                    return 0;
                }
            } else {
                return 0;
            }
        } else if (code != BN_CLICKED) {
            break;
        }
        if (Control* control = form->Find(child); control != nullptr && control->Button) {
            TButton* button = control->Button;
            Application->RunHandler(button->OnClick);
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && GetParent(focus) == window) {
                form->SavedFocus = focus;
            }
        } else {
            form->RestoreFocus();
        }
        return 0;
    case WM_SETFOCUS:
        form->RestoreFocus();
        return 0;
    case WM_DPICHANGED: {
        form->Dpi = HIWORD(wParam);
        form->MakeFont();
        for (const Control& control : form->Controls) {
            form->Place(control);
        }
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // The forms are destroyed after the loop, each after its OnDestroy.
        if (Application->MainForm() == form->Owner) {
            Application->Terminate();
        } else {
            ShowWindow(window, SW_HIDE);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

TForm::TForm(const TFormSettings& settings) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.Owner = this;
    impl.Settings = settings;
    impl.FontName = WidenForDisplay(settings.FontName);
    HINSTANCE instance = AppImpl != nullptr ? AppImpl->Instance : GetModuleHandleW(nullptr);
    const std::wstring caption = WidenForDisplay(settings.Caption);
    // Made hidden at the design position; Show sizes it for the screen's dpi.
    impl.Window = CreateWindowExW(impl.ExStyle(), FormClassName, caption.c_str(), impl.Style(),
                                  settings.Bounds.Left, settings.Bounds.Top, settings.Bounds.Width,
                                  settings.Bounds.Height, nullptr, nullptr, instance, &impl);
    if (impl.Window == nullptr) {
        throw std::runtime_error("The window cannot be created.");
    }
    impl.Dpi = DpiOf(impl.Window);
    impl.MakeFont();
    if (AppImpl != nullptr && AppImpl->BigIcon != nullptr) {
        SendMessageW(impl.Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AppImpl->BigIcon));
        SendMessageW(impl.Window, WM_SETICON, ICON_SMALL,
                     reinterpret_cast<LPARAM>(AppImpl->SmallIcon));
    }
}

TForm::~TForm() {
    if (impl_->Window != nullptr) {
        SetWindowLongPtrW(impl_->Window, GWLP_USERDATA, 0);
        DestroyWindow(impl_->Window);
    }
}

std::string TForm::Caption() const {
    return WindowTextUtf8(impl_->Window);
}

void TForm::Show() {
    Impl& impl = *impl_;
    // Tab order is the controls' z-order: put them in TabOrder's order.
    std::vector<const Control*> order;
    for (const Control& control : impl.Controls) {
        if (control.TabOrder >= 0) {
            order.push_back(&control);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Control* a, const Control* b) { return a->TabOrder < b->TabOrder; });
    HWND after = HWND_TOP;
    for (const Control* control : order) {
        SetWindowPos(control->Window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = control->Window;
    }

    const TBounds& bounds = impl.Settings.Bounds;
    const SIZE frame = FrameFor(Scale(bounds.Width, impl.Dpi), Scale(bounds.Height, impl.Dpi),
                                impl.Style(), impl.ExStyle(), impl.Dpi);
    int left = Scale(bounds.Left, impl.Dpi);
    int top = Scale(bounds.Top, impl.Dpi);
    if (impl.Settings.Position == TPosition::ScreenCenter) {
        RECT work{};
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(MonitorFromWindow(impl.Window, MONITOR_DEFAULTTOPRIMARY), &info)) {
            work = info.rcWork;
        } else {
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        }
        left = work.left + (work.right - work.left - frame.cx) / 2;
        top = work.top + (work.bottom - work.top - frame.cy) / 2;
    }
    SetWindowPos(impl.Window, nullptr, left, top, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The monitor it landed on may have another dpi than the one it was made on.
    if (const UINT dpi = DpiOf(impl.Window); dpi != impl.Dpi) {
        impl.Dpi = dpi;
        impl.MakeFont();
        for (const Control& control : impl.Controls) {
            impl.Place(control);
        }
    }
    ShowWindow(impl.Window, SW_SHOW);
    // Painted now: a quit that is already posted is fetched before WM_PAINT.
    UpdateWindow(impl.Window);
    SetForegroundWindow(impl.Window);
    impl.RestoreFocus();
}

// --- Controls ----------------------------------------------------------------

namespace {

HWND MakeControl(TForm::Impl& form, const wchar_t* windowClass, std::string_view caption,
                 DWORD style, const TBounds& bounds, TButton* button, int tabOrder,
                 bool autoSize = false) {
    const int id = form.NextId++;
    const std::wstring text = WidenForDisplay(caption);
    HWND window = CreateWindowExW(
        0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, Scale(bounds.Left, form.Dpi),
        Scale(bounds.Top, form.Dpi), Scale(bounds.Width, form.Dpi), Scale(bounds.Height, form.Dpi),
        form.Window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(form.Window, GWLP_HINSTANCE)), nullptr);
    if (window == nullptr) {
        throw std::runtime_error("A control cannot be created.");
    }
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.ControlFont.Get()), FALSE);
    form.Controls.push_back({window, bounds, button, tabOrder, autoSize, false, std::wstring()});
    return window;
}

void ForgetControl(TForm::Impl& form, HWND window) {
    std::erase_if(form.Controls, [window](const Control& c) { return c.Window == window; });
    if (IsWindow(window)) {
        DestroyWindow(window);
    }
}

} // namespace

struct TButton::Impl {
    TForm::Impl* Form = nullptr;
    HWND Window = nullptr;
};

TButton::TButton(TForm& owner, const TButtonSettings& settings) : impl_(std::make_unique<Impl>()) {
    impl_->Form = &owner.Native();
    const DWORD style = WS_TABSTOP | BS_PUSHBUTTON | (settings.Enabled ? 0 : WS_DISABLED);
    impl_->Window = MakeControl(owner.Native(), L"BUTTON", settings.Caption, style, settings.Bounds,
                                this, settings.TabOrder);
}

TButton::~TButton() {
    ForgetControl(*impl_->Form, impl_->Window);
}

std::string TButton::Caption() const {
    return WindowTextUtf8(impl_->Window);
}

void TButton::SetCaption(std::string_view caption) {
    const std::wstring text = WidenForDisplay(caption);
    if (WindowText(impl_->Window) != text) {
        SetWindowTextW(impl_->Window, text.c_str());
        // Painted now: a long handler must show its "Doing" while it runs.
        UpdateWindow(impl_->Window);
    }
}

bool TButton::Enabled() const {
    return IsWindowEnabled(impl_->Window) != 0;
}

void TButton::SetEnabled(bool enabled) {
    HWND window = impl_->Window;
    if ((IsWindowEnabled(window) != 0) == enabled) {
        return;
    }
    // A disabled control keeps no keyboard focus: pass it on first.
    if (!enabled && GetFocus() == window) {
        HWND form = impl_->Form->Window;
        HWND next = GetNextDlgTabItem(form, window, FALSE);
        ::SetFocus(next != nullptr && next != window ? next : form);
    }
    EnableWindow(window, enabled ? TRUE : FALSE);
    UpdateWindow(window);
}

void TButton::SetFocus() {
    HWND window = impl_->Window;
    if (!IsWindowEnabled(window)) {
        return;
    }
    // Kept as the form's focus, so that it comes back there after a message
    // box or a switch to another window.
    impl_->Form->SavedFocus = window;
    ::SetFocus(window);
}

struct TLabel::Impl {
    TForm::Impl* Form = nullptr;
    HWND Window = nullptr;
    bool AutoSize = true;
    bool ElideMiddle = false;
};

TLabel::TLabel(TForm& owner, const TLabelSettings& settings) : impl_(std::make_unique<Impl>()) {
    impl_->Form = &owner.Native();
    impl_->AutoSize = settings.AutoSize;
    // A label that grows to its caption has nothing to elide.
    impl_->ElideMiddle =
        !settings.AutoSize && settings.EllipsisPosition == TEllipsisPosition::Middle;
    DWORD align = SS_LEFT;
    if (settings.Alignment == TAlignment::Center) {
        align = SS_CENTER;
    } else if (settings.Alignment == TAlignment::RightJustify) {
        align = SS_RIGHT;
    }
    // SS_NOPREFIX: a "&" in a file name is shown as it is. An eliding label
    // is one line (SS_CENTERIMAGE: never wrapped, centred in its height) and
    // takes the mouse for its tooltip (SS_NOTIFY).
    DWORD style = align | SS_NOPREFIX;
    if (impl_->ElideMiddle) {
        style |= SS_CENTERIMAGE | SS_NOTIFY;
    }
    impl_->Window = MakeControl(owner.Native(), L"STATIC", "", style, settings.Bounds, nullptr, -1,
                                settings.AutoSize);
    if (impl_->ElideMiddle) {
        impl_->Form->Controls.back().ElideMiddle = true;
        impl_->Form->AddTooltip(impl_->Window);
    }
    SetCaption(settings.Caption);
}

TLabel::~TLabel() {
    ForgetControl(*impl_->Form, impl_->Window);
}

std::string TLabel::Caption() const {
    if (const Control* control = impl_->Form->Find(impl_->Window);
        control != nullptr && control->ElideMiddle) {
        return Narrow(control->Caption).value_or(std::string());
    }
    return WindowTextUtf8(impl_->Window);
}

void TLabel::SetCaption(std::string_view caption) {
    const std::wstring text = WidenForDisplay(caption);
    if (Control* control = impl_->Form->Find(impl_->Window);
        control != nullptr && control->ElideMiddle) {
        control->Caption = text;
        impl_->Form->ShowCaption(*control);
    } else {
        SetWindowTextW(impl_->Window, text.c_str());
    }
    if (impl_->AutoSize) {
        HDC dc = GetDC(impl_->Window);
        if (dc != nullptr) {
            HGDIOBJ old = SelectObject(dc, impl_->Form->ControlFont.Get());
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(impl_->Window, dc);
            SetWindowPos(impl_->Window, nullptr, 0, 0, size.cx, size.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // The loop may be blocked by the handler that set it: paint it now.
    InvalidateRect(impl_->Window, nullptr, TRUE);
    UpdateWindow(impl_->Window);
}

// --- Open dialog and message box ---------------------------------------------

TOpenDialog::TOpenDialog(TForm& owner, const TOpenDialogSettings& settings)
    : Filter(settings.Filter), owner_(owner) {}

bool TOpenDialog::Execute() {
    // "Description|pattern|..." becomes "Description\0pattern\0...\0\0".
    std::wstring filter = WidenForDisplay(Filter);
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.append(2, L'\0');
    const std::wstring title = WidenForDisplay(Title);
    const std::wstring initial = WidenForDisplay(FileName);
    // Room for the longest path the system takes; the dialog writes no more
    // than nMaxFile characters.
    std::vector<wchar_t> file(std::max<std::size_t>(32768, initial.size() + 1), L'\0');
    std::copy(initial.begin(), initial.end(), file.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_.Native().Window;
    dialog.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // No existence check: a typed name of a missing file comes back too.
    dialog.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&dialog)) {
        return false;
    }
    const std::optional<std::string> chosen = Narrow(file.data());
    if (!chosen) {
        return false;
    }
    FileName = *chosen;
    return true;
}

namespace {

// Holds one reference of a COM object and releases it.
template <class T> class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    T** Put() { return &object_; }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }

  private:
    T* object_ = nullptr;
};

// COM on this thread for as long as it lives; a thread that already has it
// in another mode can still show the dialog.
class ComScope {
  public:
    ComScope()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

  private:
    HRESULT result_;
};

// Freed with CoTaskMemFree, as the shell hands it out.
class ShellText {
  public:
    ShellText() = default;
    ShellText(const ShellText&) = delete;
    ShellText& operator=(const ShellText&) = delete;
    ~ShellText() { CoTaskMemFree(text_); }
    PWSTR* Put() { return &text_; }
    PCWSTR Get() const { return text_; }

  private:
    PWSTR text_ = nullptr;
};

} // namespace

TFolderDialog::TFolderDialog(TForm& owner, const TFolderDialogSettings&) : owner_(owner) {}

bool TFolderDialog::Execute() {
    const ComScope com;
    if (!com.Usable()) {
        return false;
    }
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.Put())))) {
        return false;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                  FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR))) {
        return false;
    }
    const std::wstring title = WidenForDisplay(Title);
    if (!title.empty() && FAILED(dialog->SetTitle(title.c_str()))) {
        return false;
    }
    // A start folder that is gone or unnamed leaves the dialog where the
    // system would open it.
    if (const std::optional<std::wstring> start = Widen(Folder); start && !start->empty()) {
        ComRef<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(start->c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.Put())))) {
            (void)dialog->SetFolder(folder.Get());
        }
    }
    // Cancel comes back as a failure too.
    if (FAILED(dialog->Show(owner_.Native().Window))) {
        return false;
    }
    ComRef<IShellItem> result;
    ShellText path;
    if (FAILED(dialog->GetResult(result.Put())) ||
        FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, path.Put())) || path.Get() == nullptr) {
        return false;
    }
    const std::optional<std::string> chosen = Narrow(path.Get());
    if (!chosen || chosen->empty()) {
        return false;
    }
    Folder = *chosen;
    return true;
}

void ShowMessage(std::string_view text) {
    const std::wstring wide = WidenForDisplay(text);
    const std::wstring title = WidenForDisplay(Application->Title());
    // MB_OK without an icon flag: OK is the default and the cancel button.
    MessageBoxW(MessageOwner(), wide.c_str(), title.c_str(), MB_OK | MB_SETFOREGROUND);
}

} // namespace vcl
