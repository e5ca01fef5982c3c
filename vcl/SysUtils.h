// Handle-based file routines and the executable's path: the small part of the
// platform's system utilities that the core uses. None of them throws. A
// routine that gives a handle or a count gives a negative number on failure:
// minus the system's code for it (errno on POSIX, a Win32 error code on
// Windows), so that a message can say why. Callers test for `< 0`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vcl {

enum class SeekOrigin { Begin, Current, End };

// The outcome of a routine with nothing else to give: done, or the system's
// code for why not.
struct [[nodiscard]] SysStatus {
    int Error = 0;
    explicit operator bool() const { return Error == 0; }
};

// The system's code within a negative result of the routines below; 0 for
// any other result.
[[nodiscard]] constexpr int ErrorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : 0;
}

// The system's own words for the code `error`, in UTF-8 and without a line
// end (strerror on POSIX, FormatMessageW on Windows).
[[nodiscard]] std::string ErrorText(int error);

// The system's code for the last C stream call of this thread that failed
// (errno on POSIX, the Win32 code the C library saw on Windows), for a
// failure that ferror() reports; 0 when there is none.
[[nodiscard]] int StreamError();

// The code for a file too large for the routines below, which give a size
// as a signed 32-bit number.
[[nodiscard]] int TooLargeError();

// The code for a name that is taken already.
[[nodiscard]] int NameTakenError();

// Whether `error`, of a failed open, says that another handle holds the file.
[[nodiscard]] bool IsHeldElsewhereError(int error);

// Opens an existing regular file for reading, shared with nobody: it fails
// while another handle holds the file.
[[nodiscard]] int FileOpen(const std::string& path);

// Creates a file, or empties an existing one, for reading and writing, shared
// with nobody. A file that is held elsewhere is left as it was.
[[nodiscard]] int FileCreate(const std::string& path);

// Creates a file that does not exist yet, never through a link, for reading
// and writing; the mode is the system's default for new files (0666 less the
// umask). On Windows it is shared with nobody and hidden.
[[nodiscard]] int FileCreateNew(const std::string& path);

// Whether a new file may be renamed over `path`: nothing is there, or a link
// (the rename replaces the link, never what it points to), or a regular file
// that this process may write. A folder, a FIFO, a device or a read-only file
// is not, nor on Windows a file that another handle holds, which the rename
// could not replace; the error then says which it is.
[[nodiscard]] SysStatus FileReplaceable(const std::string& path);

// Renames `from` over `to` in one step, replacing whatever name `to` was.
// On Windows a hidden `from` is shown first, so that `to` is not hidden.
[[nodiscard]] SysStatus FileRename(const std::string& from, const std::string& to);

// What FileRenameIfThere did: renamed, nothing there to rename (neither
// Renamed nor an Error), or refused with the system's code.
struct [[nodiscard]] RenameOutcome {
    bool Renamed = false;
    int Error = 0;
};

// Renames `from` over `to` like FileRename, but tells a name that is not
// there (nothing to move) from a rename the system refused.
[[nodiscard]] RenameOutcome FileRenameIfThere(const std::string& from, const std::string& to);

// Renames `from` to `to` only while nothing is under the name `to`, in one
// step: Renamed, or an Error, which is NameTakenError() when something is
// there. Where the system cannot tell that in one step, the Error is
// NameTakenError() too, and the caller takes the longer way.
[[nodiscard]] RenameOutcome FileRenameNew(const std::string& from, const std::string& to);

// Whether anything, a link included, is under the name `path`.
[[nodiscard]] bool NameExists(const std::string& path);

// Advisory locks that hold between processes whatever their ids: in another
// PID namespace, or on another host where the file system carries locks
// (flock on POSIX, LockFileEx on Windows). A lock lasts as long as its
// handle, and a process that ends, however it ends, lets it go.

// Creates a file that does not exist yet, never through a link, for reading
// and writing, and takes its lock, waiting while another process tests it.
// On Windows others may still open, rename and remove it, so that they can
// test the lock, and it is hidden.
[[nodiscard]] int FileCreateLocked(const std::string& path);

// Opens the existing regular file `path` (not through a link) for reading
// and writing and takes its lock; a failure at once when another handle
// holds the lock, when the file cannot be opened or is no regular file, or
// (POSIX) when another user owns it.
[[nodiscard]] int FileOpenIfUnlocked(const std::string& path);

// Whether `path` still names the file open as `handle`: it has been neither
// removed nor replaced since it was opened.
[[nodiscard]] bool FileStillNamed(int handle, const std::string& path);

// Removes the name `path` (a link itself, never its target).
[[nodiscard]] bool FileRemove(const std::string& path);

// The names in `folder` (the current one when empty) but "." and "..", or
// nothing when it cannot be read.
[[nodiscard]] std::optional<std::vector<std::string>> FolderNames(const std::string& folder);

// Whether two names of a folder are one file only when their bytes are equal,
// so that a name missing from FolderNames is no file's: false where names
// are matched without regard to case (Windows).
extern const bool FolderNamesExact;

// Whether `path` names a folder, through a link; false when it names
// anything else, nothing, or cannot be looked at.
[[nodiscard]] bool IsFolder(const std::string& path);

// Whether `path` names a pipe, through links: a FIFO, or what a shell's
// process substitution or /dev/stdin on a pipe gives. Such a file has no
// size and can be read only once, front to back, as a stream. Always false
// on Windows, whose shells give no pipe a name; a pipe there is standard
// input.
[[nodiscard]] bool IsPipe(const std::string& path);

// Opens `path` as a C stream that reads bytes, not kept across the
// programs this process starts; nothing when it cannot be opened, and
// StreamError() says why. For a FIFO it waits for a writer, as `cat` does.
[[nodiscard]] std::unique_ptr<std::FILE, int (*)(std::FILE*)> StreamOpen(const std::string& path);

// Makes the folder `folder` and every missing folder above it, as
// `mkdir -p` does; done when it is a folder afterwards, made now or before.
// An empty folder is the current one. Something there that is no folder is
// "not a directory".
[[nodiscard]] SysStatus ForceDirectories(const std::string& folder);

// The processors this process may run on, by its affinity (taskset, a
// container's set of processors), not every one the machine has: work cut
// into more threads than can run at once only costs more. At least 1.
[[nodiscard]] unsigned UsableProcessors();

// This process's id: part of the names of its temporary files, so that two
// processes never make the same one.
[[nodiscard]] std::uint32_t ProcessId();

// What tells one file from another however it is named: the device and
// inode on POSIX, the volume's serial number and the file's index on
// Windows. Two names, links or spellings of one file have the same.
struct FileId {
    std::uint64_t Volume = 0;
    std::uint64_t Index = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the file that `path` names, through links; nothing when
// nothing is there or it cannot be looked at.
[[nodiscard]] std::optional<FileId> FileIdentity(const std::string& path);

// The identity of the file that standard input reads, when it is one (a
// shell's "< FILE"); nothing for a pipe, a terminal or a closed stream.
[[nodiscard]] std::optional<FileId> StandardInputIdentity();

// Whether `a` and `b` name one file (through links, by any spelling, or as
// two hard links); false when either names nothing.
[[nodiscard]] inline bool SameFile(const std::string& a, const std::string& b) {
    const std::optional<FileId> first = FileIdentity(a);
    return first && FileIdentity(b) == first;
}

// Returns the new position, or a failure when it does not fit a signed
// 32-bit number ("file too large": a file of 2 GiB or more has no size here).
[[nodiscard]] std::int32_t FileSeek(int handle, std::int64_t offset, SeekOrigin origin);

// Move the whole buffer where the system allows it; return the count moved,
// which is short only at end of file or when the system stops early without
// an error, or a failure.
[[nodiscard]] std::int32_t FileRead(int handle, std::span<std::uint8_t> buffer);
[[nodiscard]] std::int32_t FileWrite(int handle, std::span<const std::uint8_t> buffer);

void FileClose(int handle);

// Has the system put the file's bytes on the disk.
[[nodiscard]] SysStatus FileSync(int handle);

// Gives the open file the permission bits of the regular file `path`, so
// that a file renamed over it keeps them; done when `path` is no regular
// file (nothing to keep) and on Windows, whose read-only attribute would
// only make the new file unwritable.
[[nodiscard]] SysStatus FileTakeMode(int handle, const std::string& path);

// Has the system put the folder that holds `path` on the disk, so that a
// rename into it survives a crash; false when it cannot. Windows keeps no
// such record to flush and answers true.
[[nodiscard]] bool FolderSync(const std::string& path);

// The full path of the running executable, or empty when it cannot be had.
[[nodiscard]] std::string ExecutablePath();

// Tells the system that `buffer`, about to be filled whole, may be backed by
// large pages: far fewer page faults for a file read into it. Only a hint;
// where there is nothing of the kind it does nothing.
void AdviseLargePages(std::span<std::uint8_t> buffer);

// Tells the system that the bytes of `buffer` will not be read again: the
// whole pages inside it may be given back, and read as zeros if they are.
// For a file read front to back once, so that what is read is not held.
// Where there is nothing of the kind it does nothing.
void ForgetPages(std::span<std::uint8_t> buffer);

// From here on, blocks of a mebibyte or more come straight from the system
// and go back to it when freed. A run that reads large files one after
// another then peaks at what it holds at once, not at what the allocator
// kept of the files before. Where the allocator does so already, nothing.
void ReturnLargeBlocksToTheSystem();

} // namespace vcl
