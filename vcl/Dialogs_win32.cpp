// The dialogs on the Win32 API: the common open-file dialog, the shell's
// folder picker and MessageBoxW.
#include "FormImpl_win32.h"

#include "SysUtils.h"
#include "WinText.h"

#include <windows.h>

#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <vector>

namespace vcl {

using namespace win32;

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
