// UTF-8 inside the program, UTF-16 at the Win32 calls. Text that is not
// valid in its encoding gives no value, so a damaged name is never changed
// into another file's name.
#pragma once

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace vcl {

// `flags` of MultiByteToWideChar decide what becomes of invalid text.
inline std::optional<std::wstring> WidenWith(std::string_view text, DWORD flags) {
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), needed) != needed) {
        return std::nullopt;
    }
    return wide;
}

inline std::optional<std::wstring> Widen(std::string_view text) {
    return WidenWith(text, MB_ERR_INVALID_CHARS);
}

inline std::optional<std::string> Narrow(std::wstring_view text) {
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(),
                            needed, nullptr, nullptr) != needed) {
        return std::nullopt;
    }
    return narrow;
}

// For texts shown on screen: a stray byte becomes U+FFFD rather than nothing.
inline std::wstring WidenForDisplay(std::string_view text) {
    return WidenWith(text, 0).value_or(std::wstring());
}

} // namespace vcl
