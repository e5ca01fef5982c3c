// The window's controls on the Win32 API: BUTTON and STATIC windows, and a
// label that elides its caption in the middle with the whole of it as a
// tooltip.
#include "FormImpl_win32.h"

#include "SysUtils.h"
#include "WinText.h"

#include <windows.h>

#include <stdexcept>

namespace vcl {

using namespace win32;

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

} // namespace vcl
