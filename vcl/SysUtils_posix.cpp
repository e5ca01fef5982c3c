#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vcl {

namespace {

// The negative result that carries `error`; a failure always has a code.
int Failed(int error) {
    return -(error > 0 ? error : EIO);
}

// "No sharing" on POSIX: an advisory exclusive lock that every handle of ours
// takes, so a second opener fails instead of waiting.
bool LockExclusive(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void CloseQuietly(int fd) {
    // After close() the descriptor is gone even on EINTR; never retry it.
    (void)close(fd);
}

// Closes `fd` on a failure found after the open, keeping that failure's code.
int CloseFailing(int fd, int error) {
    CloseQuietly(fd);
    return Failed(error);
}

// The code for a file that is not the regular file asked for.
int NotARegularFile(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
}

// What is wrong with the file open as `fd`, 0 when it is a regular file (or,
// with `devices`, a character device); `st` is left as fstat gave it.
int KindProblem(int fd, bool devices, struct stat& st) {
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    const bool taken = S_ISREG(st.st_mode) || (devices && S_ISCHR(st.st_mode));
    return taken ? 0 : NotARegularFile(st);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NONBLOCK keeps a FIFO from hanging the open; the descriptor goes back to
// blocking mode once the type is known.
bool ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Moves the whole count where the system allows it: short transfers and
// interrupted calls are retried here, so callers can compare the count.
template <typename Byte, typename Step>
std::int32_t MoveAll(Byte* data, std::size_t size, Step step) {
    if (size > static_cast<std::size_t>(INT32_MAX)) {
        return Failed(EFBIG);
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failed(errno);
        }
        if (n == 0) {
            break; // end of file, or a device that takes no more
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int32_t>(done);
}

// The system's code after a call that failed, as a status.
SysStatus Status(bool done) {
    return {done ? 0 : -Failed(errno)};
}

// `folder` without the separators at its end, but "/" itself.
std::string WithoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The folder above `folder` (which ends in no separator), or empty for the
// current one.
std::string FolderAbove(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return WithoutTrailingSeparators(folder.substr(0, slash + 1));
}

// Makes the one folder `folder`; done when it is a folder afterwards, so
// that a run beside this one making the same folder is no failure.
SysStatus MakeOneFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0777) == 0) {
        return {};
    }
    const int error = errno;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) {
        return {S_ISDIR(st.st_mode) ? 0 : ENOTDIR};
    }
    return {-Failed(error)};
}

} // namespace

std::string ErrorText(int error) {
    // strerror is not safe beside other threads; GNU's strerror_r gives its
    // own text, the XSI one fills the buffer.
    char buffer[256] = {};
    struct Pick {
        const char* buffer;
        const char* operator()(const char* gnu) const { return gnu; }
        const char* operator()(int xsi) const { return xsi == 0 ? buffer : nullptr; }
    };
    const char* text = Pick{buffer}(strerror_r(error, buffer, sizeof buffer));
    if (text == nullptr || *text == '\0') {
        return "error " + std::to_string(error);
    }
    return text;
}

int StreamError() {
    return errno;
}

int TooLargeError() {
    return EFBIG;
}

int NameTakenError() {
    return EEXIST;
}

bool IsHeldElsewhereError(int error) {
    // What flock gives for a lock another handle holds.
    return error == EWOULDBLOCK || error == EAGAIN;
}

int FileOpen(const std::string& path) {
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return Failed(errno);
    }
    struct stat st {};
    if (const int problem = KindProblem(fd, false, st); problem != 0) {
        return CloseFailing(fd, problem);
    }
    if (!ClearNonBlocking(fd) || !LockExclusive(fd)) {
        return CloseFailing(fd, errno);
    }
    return fd;
}

int FileCreate(const std::string& path) {
    // Truncate only after the lock is ours, so a file held elsewhere keeps its
    // contents.
    const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Failed(errno);
    }
    // A FIFO would block the first write once its buffer fills: take files and
    // character devices only.
    struct stat st {};
    if (const int problem = KindProblem(fd, true, st); problem != 0) {
        return CloseFailing(fd, problem);
    }
    if (!ClearNonBlocking(fd) || !LockExclusive(fd)) {
        return CloseFailing(fd, errno);
    }
    // Devices such as /dev/full cannot be truncated and are written as they are.
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        return CloseFailing(fd, errno);
    }
    return fd;
}

int FileCreateNew(const std::string& path) {
    // No lock: the name is new and this process's own, and nothing of ours
    // opens it but this handle.
    const int fd =
        OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? Failed(errno) : fd;
}

SysStatus FileReplaceable(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {errno == ENOENT ? 0 : -Failed(errno)};
    }
    if (S_ISLNK(st.st_mode)) {
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        return {NotARegularFile(st)};
    }
    // A file that nobody may write is kept, even from root, as Windows keeps
    // a read-only file from everybody. Another handle on the file is no
    // reason to keep it: that handle goes on reading the old contents.
    if ((st.st_mode & 0222) == 0) {
        return {EACCES};
    }
    // The owner's own bit answers without asking the system again; for
    // other owners the system knows the groups and access lists.
    if (st.st_uid == geteuid()) {
        return {(st.st_mode & S_IWUSR) != 0 ? 0 : EACCES};
    }
    return Status(access(path.c_str(), W_OK) == 0);
}

SysStatus FileRename(const std::string& from, const std::string& to) {
    return Status(std::rename(from.c_str(), to.c_str()) == 0);
}

RenameOutcome FileRenameIfThere(const std::string& from, const std::string& to) {
    const SysStatus renamed = FileRename(from, to);
    return {static_cast<bool>(renamed), renamed.Error == ENOENT ? 0 : renamed.Error};
}

RenameOutcome FileRenameNew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {true, 0};
    }
    // A file system that has no such rename says so with EINVAL.
    const int error = errno;
    return {false,
            error == EEXIST || error == EINVAL || error == ENOSYS ? NameTakenError() : error};
#else
    // A system without it (the page's) takes the longer way every time.
    (void)from;
    (void)to;
    return {false, NameTakenError()};
#endif
}

bool NameExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int FileCreateLocked(const std::string& path) {
    const int fd =
        OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Failed(errno);
    }
    // Another process that tests the lock holds it only for a moment.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return CloseFailing(fd, errno);
        }
    }
    return fd;
}

int FileOpenIfUnlocked(const std::string& path) {
    const int fd = OpenRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return Failed(errno);
    }
    struct stat st {};
    if (const int problem = KindProblem(fd, false, st); problem != 0) {
        return CloseFailing(fd, problem);
    }
    // Another user's file is never ours to act on: in a shared folder it
    // could name our files for us to move.
    if (st.st_uid != geteuid()) {
        return CloseFailing(fd, EPERM);
    }
    if (!ClearNonBlocking(fd) || !LockExclusive(fd)) {
        return CloseFailing(fd, errno);
    }
    return fd;
}

bool FileStillNamed(int handle, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return fstat(handle, &open) == 0 && open.st_nlink > 0 && lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool FileRemove(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

const bool FolderNamesExact = true;

std::optional<std::vector<std::string>> FolderNames(const std::string& folder) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    const bool complete = errno == 0;
    (void)closedir(dir);
    if (!complete) {
        return std::nullopt;
    }
    return names;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsPipe(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::unique_ptr<std::FILE, int (*)(std::FILE*)> StreamOpen(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(nullptr, std::fclose);
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return stream;
    }
    stream.reset(fdopen(fd, "rb"));
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

std::optional<FileId> FileIdentity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> StandardInputIdentity() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SysStatus ForceDirectories(const std::string& folder) {
    std::string at = WithoutTrailingSeparators(folder);
    if (at.empty() || IsFolder(at)) {
        return {};
    }
    // Up to the first folder that is there or can be made, then down again:
    // the folders above that one are never touched.
    std::vector<std::string> below;
    while (true) {
        const SysStatus made = MakeOneFolder(at);
        if (made.Error != ENOENT) {
            if (!made) {
                return made;
            }
            break;
        }
        std::string above = FolderAbove(at);
        below.push_back(std::move(at));
        if (above.empty()) {
            break; // the current folder is there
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
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // A machine of more processors than the set holds fails the call.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint32_t ProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

std::int32_t FileSeek(int handle, std::int64_t offset, SeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == SeekOrigin::Current) {
        whence = SEEK_CUR;
    } else if (origin == SeekOrigin::End) {
        whence = SEEK_END;
    }
    const off_t position = lseek(handle, static_cast<off_t>(offset), whence);
    if (position < 0) {
        return Failed(errno);
    }
    if (position > INT32_MAX) {
        return Failed(EFBIG);
    }
    return static_cast<std::int32_t>(position);
}

std::int32_t FileRead(int handle, std::span<std::uint8_t> buffer) {
    return MoveAll(buffer.data(), buffer.size(),
                   [handle](std::uint8_t* at, std::size_t n) { return read(handle, at, n); });
}

std::int32_t FileWrite(int handle, std::span<const std::uint8_t> buffer) {
    return MoveAll(buffer.data(), buffer.size(), [handle](const std::uint8_t* at, std::size_t n) {
        return write(handle, at, n);
    });
}

void FileClose(int handle) {
    if (handle >= 0) {
        CloseQuietly(handle);
    }
}

SysStatus FileSync(int handle) {
    int result;
    do {
        result = fsync(handle);
    } while (result != 0 && errno == EINTR);
    return Status(result == 0);
}

SysStatus FileTakeMode(int handle, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return Status(fchmod(handle, st.st_mode & 07777) == 0);
}

bool FolderSync(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool synced = static_cast<bool>(FileSync(fd));
    CloseQuietly(fd);
    return synced;
}

std::string ExecutablePath() {
    // readlink does not say how long the link is: grow until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

void ForgetPages(std::span<std::uint8_t> buffer) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + buffer.size()) & ~(page - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

void AdviseLargePages(std::span<std::uint8_t> buffer) {
#ifdef MADV_HUGEPAGE
    // Only the whole 2 MiB pages inside the buffer: the advice covers the
    // pages it names, and the ones at the ends may hold other allocations.
    constexpr std::uintptr_t Huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + Huge - 1) & ~(Huge - 1);
    const std::uintptr_t last = (begin + buffer.size()) & ~(Huge - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
#endif
}

void ReturnLargeBlocksToTheSystem() {
#ifdef __GLIBC__
    // A fixed threshold: glibc raises its own after each large free, and
    // then keeps the next file's buffer in a heap that only grows.
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace vcl
