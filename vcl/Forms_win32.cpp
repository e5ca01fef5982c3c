// The forms layer on the Win32 API: the application and its message loop,
// and the plain window that holds the controls (Controls_win32.cpp) and
// owns the dialogs (Dialogs_win32.cpp). Texts are UTF-8 in the program and
// UTF-16 at the system calls.
#include "FormImpl_win32.h"

#include "SysUtils.h"
#include "WinText.h"

#include <windows.h>

// winspool.h names a function AddForm; TApplication has its own.
#undef AddForm

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vcl::win32 {

int Scale(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(DesignDpi));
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

HWND MessageOwner() {
    TForm* main = Application->MainForm();
    if (main == nullptr) {
        return nullptr;
    }
    HWND window = main->Native().Window;
    return IsWindow(window) && IsWindowVisible(window) ? window : nullptr;
}

} // namespace vcl::win32

namespace vcl {

using namespace win32;

namespace {

constexpr wchar_t FormClassName[] = L"TolvaneForm";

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
// The window's outer size for a client area of the given size.
SIZE FrameFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi) {
    RECT rect{0, 0, clientWidth, clientHeight};
    const auto adjust = SystemFunction<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust == nullptr || !adjust(&rect, style, FALSE, exStyle, dpi)) {
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}
} // namespace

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

} // namespace vcl
