// The file routines and the executable's path on the Win32 API. Paths are
// UTF-8 inside the program and become UTF-16 only at the system call, so a
// name outside the machine's ANSI code page still opens.
#include "SysUtils.h"

#include "WinText.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// "An operation is not supported on a directory": newer than MinGW's list.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace vcl {

namespace {

// The negative result that carries `error`; a failure always has a code,
// and one that an int cannot hold becomes a general one.
int Failed(DWORD error) {
    if (error == 0 || error > static_cast<DWORD>(INT_MAX)) {
        error = ERROR_GEN_FAILURE;
    }
    return -static_cast<int>(error);
}

SysStatus StatusOf(DWORD error) {
    return {-Failed(error)};
}

// The system's code after a call that failed, as a status.
SysStatus Status(bool done) {
    return done ? SysStatus{} : StatusOf(GetLastError());
}

// The core sees small non-negative ints; the table turns them back into the
// system's handles, so an int that was never handed out, or was closed,
// reaches no system call.
class HandleTable {
  public:
    int Add(HANDLE handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i] == nullptr) {
                slots_[i] = handle;
                return static_cast<int>(i);
            }
        }
        if (slots_.size() >= static_cast<std::size_t>(INT_MAX)) {
            return -1;
        }
        slots_.push_back(handle);
        return static_cast<int>(slots_.size() - 1);
    }

    HANDLE Get(int handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (handle < 0 || static_cast<std::size_t>(handle) >= slots_.size()) {
            return nullptr;
        }
        return slots_[static_cast<std::size_t>(handle)];
    }

    HANDLE Take(int handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (handle < 0 || static_cast<std::size_t>(handle) >= slots_.size()) {
            return nullptr;
        }
        HANDLE taken = slots_[static_cast<std::size_t>(handle)];
        slots_[static_cast<std::size_t>(handle)] = nullptr;
        return taken;
    }

  private:
    std::mutex mutex_;
    std::vector<HANDLE> slots_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Gives the handle to the table, or closes it when the table is full.
int Register(HANDLE handle) {
    const int id = Handles().Add(handle);
    if (id < 0) {
        CloseHandle(handle);
        return Failed(ERROR_TOO_MANY_OPEN_FILES);
    }
    return id;
}

// Closes `handle` on a failure found after the open, keeping that
// failure's code.
int CloseFailing(HANDLE handle, DWORD error) {
    CloseHandle(handle);
    return Failed(error);
}

// A path as the system takes it, or no value when it cannot name a file:
// text that is not UTF-8, or nothing at all.
std::optional<std::wstring> SystemPath(const std::string& path) {
    std::optional<std::wstring> wide = Widen(path);
    if (wide && wide->empty()) {
        return std::nullopt;
    }
    return wide;
}

HANDLE OpenShared0(const std::string& path, DWORD access, DWORD disposition,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const std::optional<std::wstring> wide = SystemPath(path);
    if (!wide) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Share mode 0: every other opener is refused while the handle is open,
    // and a file that another handle holds cannot be opened (nor emptied).
    return CreateFileW(wide->c_str(), access, 0, nullptr, disposition, attributes, nullptr);
}

// Moves the whole count where the system allows it, in pieces that a DWORD
// can count.
template <typename Byte, typename Step>
std::int32_t MoveAll(Byte* data, std::size_t size, Step step) {
    if (size > static_cast<std::size_t>(INT32_MAX)) {
        return Failed(ERROR_FILE_TOO_LARGE);
    }
    std::size_t done = 0;
    while (done < size) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD moved = 0;
        if (!step(data + done, piece, &moved)) {
            return Failed(GetLastError());
        }
        if (moved == 0) {
            break; // end of file
        }
        done += moved;
    }
    return static_cast<std::int32_t>(done);
}

// `folder` without the separators at its end, but a drive's root keeps its
// own ("C:\").
std::string WithoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
           folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    return folder;
}

// The folder above `folder`, or empty for the current one.
std::string FolderAbove(const std::string& folder) {
    const std::size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos) {
        return {};
    }
    std::string above = WithoutTrailingSeparators(folder.substr(0, separator + 1));
    return above == folder ? std::string() : above;
}

// Makes the one folder `folder`; done when it is a folder afterwards, so
// that a run beside this one making the same folder is no failure.
SysStatus MakeOneFolder(const std::string& folder) {
    const std::optional<std::wstring> wide = SystemPath(folder);
    if (!wide) {
        return StatusOf(ERROR_INVALID_NAME);
    }
    if (CreateDirectoryW(wide->c_str(), nullptr) != 0) {
        return {};
    }
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return StatusOf(error);
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? SysStatus{} : StatusOf(ERROR_DIRECTORY);
}

} // namespace

std::string ErrorText(int error) {
    const std::string fallback = "error " + std::to_string(error);
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> held(text, &LocalFree);
    if (length == 0 || text == nullptr) {
        return fallback;
    }
    std::wstring_view words(text, length);
    // The system's texts end in a line end, some in spaces before it.
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                              words.back() == L' ' || words.back() == L'\t')) {
        words.remove_suffix(1);
    }
    const std::optional<std::string> narrow = Narrow(words);
    return narrow && !narrow->empty() ? *narrow : fallback;
}

int StreamError() {
    // The C library keeps the system's own code beside errno.
    return static_cast<int>(_doserrno);
}

int TooLargeError() {
    return ERROR_FILE_TOO_LARGE;
}

int NameTakenError() {
    return ERROR_FILE_EXISTS;
}

bool IsHeldElsewhereError(int error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int FileOpen(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    HANDLE handle = OpenShared0(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    // Devices and pipes (NUL, CON, \\.\pipe\...) are no files to load.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return CloseFailing(handle, ERROR_NOT_SUPPORTED);
    }
    return Register(handle);
}

int FileCreate(const std::string& path) {
    // CREATE_ALWAYS empties an existing file only once the handle, shared
    // with nobody, is ours: a file held elsewhere fails and keeps its bytes.
    HANDLE handle = OpenShared0(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
        return CloseFailing(handle, ERROR_NOT_SUPPORTED);
    }
    return Register(handle);
}

int FileCreateNew(const std::string& path) {
    // CREATE_NEW fails on any name that is there, a link included, so nothing
    // is ever opened through one. Hidden: Explorer does not show a
    // temporary while it is written; the rename shows it.
    HANDLE handle =
        OpenShared0(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    return Register(handle);
}

SysStatus FileReplaceable(const std::string& path) {
    const std::optional<std::wstring> wide = SystemPath(path);
    if (!wide) {
        return StatusOf(ERROR_INVALID_NAME);
    }
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A missing folder fails later, at the create, and says so there.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SysStatus{}
                                                                              : StatusOf(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {}; // a link to a file: the rename replaces the link itself
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return StatusOf(ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return StatusOf(ERROR_FILE_READ_ONLY);
    }
    // Held elsewhere with no sharing, or no file on a disk (a device).
    HANDLE handle = OpenShared0(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return StatusOf(GetLastError());
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk ? SysStatus{} : StatusOf(ERROR_NOT_SUPPORTED);
}

namespace {

// MoveFileExW with `flags`, a hidden `from` shown first: the name keeps the
// attributes of the file moved to it.
SysStatus MoveShown(const std::string& from, const std::string& to, DWORD flags) {
    const std::optional<std::wstring> source = SystemPath(from);
    const std::optional<std::wstring> target = SystemPath(to);
    if (!source || !target) {
        return StatusOf(ERROR_INVALID_NAME);
    }
    const DWORD attributes = GetFileAttributesW(source->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
        const DWORD shown = attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
        if (!SetFileAttributesW(source->c_str(), shown != 0 ? shown : FILE_ATTRIBUTE_NORMAL)) {
            return Status(false);
        }
    }
    return Status(MoveFileExW(source->c_str(), target->c_str(), flags) != 0);
}

} // namespace

SysStatus FileRename(const std::string& from, const std::string& to) {
    return MoveShown(from, to, MOVEFILE_REPLACE_EXISTING);
}

RenameOutcome FileRenameNew(const std::string& from, const std::string& to) {
    const SysStatus renamed = MoveShown(from, to, 0);
    if (renamed) {
        return {true, 0};
    }
    const bool taken = renamed.Error == ERROR_ALREADY_EXISTS || renamed.Error == ERROR_FILE_EXISTS;
    return {false, taken ? NameTakenError() : renamed.Error};
}

RenameOutcome FileRenameIfThere(const std::string& from, const std::string& to) {
    const SysStatus renamed = FileRename(from, to);
    return {static_cast<bool>(renamed), renamed.Error == ERROR_FILE_NOT_FOUND ? 0 : renamed.Error};
}

bool NameExists(const std::string& path) {
    const std::optional<std::wstring> wide = Widen(path);
    return wide && !wide->empty() && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Windows' locks keep others from the bytes they cover, so the lock covers
// one byte far past any file of ours: its bytes stay readable.
constexpr DWORD LockOffsetHigh = 0x40000000;

bool LockFar(HANDLE handle, DWORD flags) {
    OVERLAPPED at{};
    at.OffsetHigh = LockOffsetHigh;
    return LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

int FileCreateLocked(const std::string& path) {
    const std::optional<std::wstring> wide = SystemPath(path);
    if (!wide) {
        return Failed(ERROR_INVALID_NAME);
    }
    // Hidden, as the temporary files are.
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    // Another process that tests the lock holds it only for a moment.
    if (!LockFar(handle, LOCKFILE_EXCLUSIVE_LOCK)) {
        return CloseFailing(handle, GetLastError());
    }
    return Register(handle);
}

int FileOpenIfUnlocked(const std::string& path) {
    const std::optional<std::wstring> wide = SystemPath(path);
    if (!wide) {
        return Failed(ERROR_INVALID_NAME);
    }
    HANDLE handle =
        CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return CloseFailing(handle, ERROR_INVALID_FUNCTION);
    }
    if (!LockFar(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        return CloseFailing(handle, GetLastError());
    }
    return Register(handle);
}

bool FileStillNamed(int handle, const std::string& path) {
    HANDLE file = Handles().Get(handle);
    const std::optional<std::wstring> wide = Widen(path);
    if (file == nullptr || !wide || wide->empty()) {
        return false;
    }
    // A file removed while open stays, pending, until its last handle
    // closes; Windows opens it no more, but Wine still does.
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        return false;
    }
    HANDLE named = CreateFileW(wide->c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(file, &a) &&
                      GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool FileRemove(const std::string& path) {
    const std::optional<std::wstring> wide = Widen(path);
    return wide && !wide->empty() && DeleteFileW(wide->c_str()) != 0;
}

const bool FolderNamesExact = false;

std::optional<std::vector<std::string>> FolderNames(const std::string& folder) {
    std::string pattern = folder.empty() ? std::string(".\\") : folder;
    if (pattern.back() != '\\' && pattern.back() != '/') {
        pattern += '\\';
    }
    pattern += '*';
    const std::optional<std::wstring> wide = Widen(pattern);
    if (!wide) {
        return std::nullopt;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool complete = true;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::optional<std::string> narrow = Narrow(name);
        if (narrow) {
            names.push_back(std::move(*narrow));
        }
    } while (FindNextFileW(search, &found) != 0);
    complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!complete) {
        return std::nullopt;
    }
    return names;
}

bool IsPipe(const std::string&) {
    return false;
}

std::unique_ptr<std::FILE, int (*)(std::FILE*)> StreamOpen(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(nullptr, std::fclose);
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        _doserrno = ERROR_NO_UNICODE_TRANSLATION;
        return stream;
    }
    // N: not inherited by the programs this process starts.
    stream.reset(_wfopen(wide->c_str(), L"rbN"));
    return stream;
}

bool IsFolder(const std::string& path) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

std::optional<FileId> IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace

std::optional<FileId> FileIdentity(const std::string& path) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide || wide->empty()) {
        return std::nullopt;
    }
    // No access asked for, every sharing allowed: the file is only looked
    // at, even while another handle holds it shared with nobody. Backup
    // semantics opens a folder too.
    HANDLE handle =
        CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileId> id = IdentityOf(handle);
    CloseHandle(handle);
    return id;
}

std::optional<FileId> StandardInputIdentity() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    return IdentityOf(input);
}

SysStatus ForceDirectories(const std::string& folder) {
    std::string at = WithoutTrailingSeparators(folder);
    if (at.empty() || IsFolder(at)) {
        return {};
    }
    // Up to the first folder that is there or can be made, then down again:
    // the folders above that one (a drive, a share) are never touched.
    std::vector<std::string> below;
    while (true) {
        const SysStatus made = MakeOneFolder(at);
        if (made.Error != ERROR_PATH_NOT_FOUND && made.Error != ERROR_FILE_NOT_FOUND) {
            if (!made) {
                return made;
            }
            break;
        }
        std::string above = FolderAbove(at);
        below.push_back(std::move(at));
        if (above.empty()) {
            break; // the current folder, or the top, is there
        }
        at = std::move(above);
    }
    for (auto next = below.rbegin(); next != below.rend(); ++next) {
        if (const SysStatus made = MakeOneFolder(*next); !made) {
            return made;
        }
    }
    return {};
}

unsigned UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask covers the process's own group of processors only.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint32_t ProcessId() {
    return GetCurrentProcessId();
}

std::int32_t FileSeek(int handle, std::int64_t offset, SeekOrigin origin) {
    HANDLE file = Handles().Get(handle);
    if (file == nullptr) {
        return Failed(ERROR_INVALID_HANDLE);
    }
    DWORD method = FILE_BEGIN;
    if (origin == SeekOrigin::Current) {
        method = FILE_CURRENT;
    } else if (origin == SeekOrigin::End) {
        method = FILE_END;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, distance, &position, method)) {
        return Failed(GetLastError());
    }
    if (position.QuadPart < 0 || position.QuadPart > INT32_MAX) {
        return Failed(ERROR_FILE_TOO_LARGE);
    }
    return static_cast<std::int32_t>(position.QuadPart);
}

std::int32_t FileRead(int handle, std::span<std::uint8_t> buffer) {
    HANDLE file = Handles().Get(handle);
    if (file == nullptr) {
        return Failed(ERROR_INVALID_HANDLE);
    }
    return MoveAll(buffer.data(), buffer.size(), [file](std::uint8_t* at, DWORD n, DWORD* moved) {
        return ReadFile(file, at, n, moved, nullptr) != 0;
    });
}

std::int32_t FileWrite(int handle, std::span<const std::uint8_t> buffer) {
    HANDLE file = Handles().Get(handle);
    if (file == nullptr) {
        return Failed(ERROR_INVALID_HANDLE);
    }
    return MoveAll(buffer.data(), buffer.size(),
                   [file](const std::uint8_t* at, DWORD n, DWORD* moved) {
                       return WriteFile(file, at, n, moved, nullptr) != 0;
                   });
}

void FileClose(int handle) {
    HANDLE file = Handles().Take(handle);
    if (file != nullptr) {
        CloseHandle(file);
    }
}

SysStatus FileSync(int handle) {
    HANDLE file = Handles().Get(handle);
    if (file == nullptr) {
        return StatusOf(ERROR_INVALID_HANDLE);
    }
    return Status(FlushFileBuffers(file) != 0);
}

SysStatus FileTakeMode(int, const std::string&) {
    return {};
}

bool FolderSync(const std::string&) {
    return true;
}

std::string ExecutablePath() {
    // The path may be longer than MAX_PATH: grow until it fits. A result that
    // fills the buffer may have been cut.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) {
            return {};
        }
        if (n < size) {
            return Narrow(std::wstring_view(buffer.data(), n)).value_or(std::string());
        }
        if (buffer.size() >= (1u << 20)) {
            return {}; // far past the longest path the system allows
        }
        buffer.resize(buffer.size() * 2);
    }
}

void ForgetPages(std::span<std::uint8_t>) {
    // The heap's blocks are not this program's to decommit page by page.
}

void AdviseLargePages(std::span<std::uint8_t>) {
    // Large pages on Windows need a privilege that a user rarely holds.
}

void ReturnLargeBlocksToTheSystem() {
    // The Windows heap takes blocks this large from VirtualAlloc and frees
    // them back already.
}

} // namespace vcl
