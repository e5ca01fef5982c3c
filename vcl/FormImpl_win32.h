// What the Win32 forms files share: the form's state, which its controls and
// dialogs reach through TForm::Native(), and the helpers they all use.
#pragma once

#include "Forms.h"

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <string_view>
#include <vector>

namespace vcl::win32 {

inline constexpr int FirstControlId = 100;
inline constexpr UINT DesignDpi = 96;

// Pixels at 96 dpi, at `dpi`.
int Scale(int pixels, UINT dpi);

std::wstring WindowText(HWND window);
std::string WindowTextUtf8(HWND window);

// The main form while it shows, else none: the owner of a message box.
HWND MessageOwner();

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

// As much of the text as fits the width, "…" in place of its middle.
std::wstring ElidedInTheMiddle(HDC dc, const std::wstring& text, int width);

} // namespace vcl::win32

namespace vcl {

struct TForm::Impl {
    TForm* Owner = nullptr;
    HWND Window = nullptr;
    TFormSettings Settings;
    std::wstring FontName;
    UINT Dpi = win32::DesignDpi;
    win32::Font ControlFont;
    std::vector<win32::Control> Controls;
    HWND SavedFocus = nullptr;
    HWND Tooltip = nullptr; // made with the first eliding label, owned by the form
    int NextId = win32::FirstControlId;

    void MakeFont() {
        const int height = Settings.FontHeight < 0 ? -win32::Scale(-Settings.FontHeight, Dpi) : 0;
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

    void Place(const win32::Control& control) const {
        SetWindowPos(control.Window, nullptr, win32::Scale(control.Bounds.Left, Dpi),
                     win32::Scale(control.Bounds.Top, Dpi), win32::Scale(control.Bounds.Width, Dpi),
                     win32::Scale(control.Bounds.Height, Dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(control.Window, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont.Get()), TRUE);
        if (control.ElideMiddle) {
            ShowCaption(control);
        }
    }

    // An eliding label: its caption cut to the label's width at the font
    // of now, and the whole caption as its tooltip when it does not all show.
    void ShowCaption(const win32::Control& label) const {
        std::wstring shown = label.Caption;
        RECT client{};
        HDC dc = GetDC(label.Window);
        if (dc != nullptr && GetClientRect(label.Window, &client)) {
            HGDIOBJ old = SelectObject(dc, ControlFont.Get());
            shown = win32::ElidedInTheMiddle(dc, label.Caption, client.right - client.left);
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

    win32::Control* Find(HWND child) {
        for (win32::Control& control : Controls) {
            if (control.Window == child) {
                return &control;
            }
        }
        return nullptr;
    }

    // The first enabled control in tab order, or none.
    HWND FirstTabStop() const {
        const win32::Control* best = nullptr;
        for (const win32::Control& control : Controls) {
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

} // namespace vcl
