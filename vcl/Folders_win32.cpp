#include "Folders.h"

#include "WinText.h"

#include <windows.h>

#include <array>
#include <optional>

namespace vcl {

bool FolderWritable(const std::string& folder) {
    const std::optional<std::wstring> wide = Widen(folder);
    if (!wide) {
        return false;
    }
    std::wstring base = *wide;
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') {
        base += L'\\';
    }
    base += L".tolvane-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    // A probe left by a killed run, or another program's file of that name,
    // must not be taken for the answer: CREATE_NEW, and another name when
    // the name is taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring probe = base + std::to_wstring(attempt);
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            // A probe that cannot be removed again would be left for the
            // user to find; such a folder is no place for the output either.
            return DeleteFileW(probe.c_str()) != 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool IsSystemProgramFolder(std::string_view folder) {
    // Names are compared without regard to case, either separator counts,
    // and a long-path prefix changes nothing. The names compared with are
    // ASCII, so folding ASCII letters in the UTF-8 text is enough.
    std::string name(folder.starts_with("\\\\?\\") ? folder.substr(4) : folder);
    for (char& c : name) {
        if (c == '/') {
            c = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (name.size() > 3 && name.back() == '\\') {
        name.pop_back();
    }
    if (name == "c:\\windows") {
        return true;
    }
    // Every program's own folder under these is theirs too.
    constexpr std::array<std::string_view, 2> programs{"c:\\program files",
                                                       "c:\\program files (x86)"};
    for (const std::string_view root : programs) {
        if (name == root ||
            (name.starts_with(root) && name.size() > root.size() && name[root.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

} // namespace vcl
