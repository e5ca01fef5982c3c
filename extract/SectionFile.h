// The output files of a run, the section files, the exports and the packed
// database alike: each is written under a temporary name in the output
// folder and, once every one of the run is whole, renamed over its own name.
// A link under a file's name is replaced, never written through, and a
// failed or stopped run leaves the folder's files as they were. The messages
// of the failures are made here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// A stop asked for from outside a run: the command line's signal handler.
// A run that is writing stops at its next block, removes its temporary
// files and ends Interrupted. A commit that has begun is not stopped: it
// finishes, or fails and puts every file back, as if no stop had come.
namespace run_stop {
// Safe to call from a signal handler. True when the process is to end by
// itself: a run is writing and has files to remove, or a commit has begun
// and the process must say how it ended; false when nothing was replaced and
// no run has files to remove.
bool Request(int signal) noexcept;
// The signal asked for, or 0.
[[nodiscard]] int Requested() noexcept;
// Whether a commit of this process has begun, so that files may have been
// replaced whatever stop came after.
[[nodiscard]] bool CommitBegun() noexcept;
} // namespace run_stop

class SectionFile;

// What a set does for its files beyond the rename.
struct OutputCare {
    // Each file is synced before it is closed and the folder after the
    // renames: a database must outlive a power cut, where a section file
    // can be extracted again.
    bool Durable = false;
    // Each file takes the permission bits of the file it replaces, so that a
    // database edited in place stays as private or as shared as it was.
    bool KeepMode = false;
    // A write error names the file's whole path as given, not its name
    // alone: for a file named on the command line, not one of a folder's set.
    bool WholePathInWriteError = false;
    // The folder, and those above it, are made when missing, as `mkdir -p`
    // does: for a folder named on the command line. The window writes only
    // into folders that were there when chosen.
    bool MakeFolder = false;
};

// All the files of one run, or none of them.
//
// A set holds a lock file, ".tolvane-P-R.lock" (P the process id, R a number
// that makes the name new), locked for as long as the set lives; its
// temporary files are ".tolvane-P-R-N.tmp", and a file its commit moves
// aside is ".tolvane-P-R-N.old". The lock file is also the commit's journal.
// A lock that can be taken belongs to a run that has ended, in whatever PID
// namespace or on whatever host it ran: a new set puts back what that run's
// commit left half done and removes its files. Names of the pattern with no
// lock file are left alone.
class [[nodiscard]] OutputSet {
  public:
    // With care.MakeFolder, makes `folder` and the folders above it that are
    // missing; when that fails, every file of the set fails with
    // "DIR - Folder Create Error". Then puts back and removes what ended
    // runs left there; its own lock file is taken at its first file (when
    // it cannot be, that file fails).
    explicit OutputSet(std::string folder, OutputCare care = {});
    // Removes every temporary file that was not renamed, and the lock file.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Puts every file of the set in place, in the order they were made: each
    // file under the name is moved aside, the new one renamed in, and the
    // moved ones removed once all are in (with Durable, the folder is then
    // synced, at best). On the first rename that fails, every file is put
    // back as it was. False when the run was stopped before the commit began
    // (CommitError() is then empty) or a rename failed (CommitError() is that
    // file's create error). A stop that comes once it has begun is not seen.
    [[nodiscard]] bool Commit();
    const std::string& CommitError() const { return commitError_; }
    // The system's code for that failure (see LoadOutcome::Error).
    int CommitErrorCode() const { return commitErrorCode_; }

    // Temporary names start with this; no section file's name does.
    static constexpr std::string_view TemporaryPrefix = ".tolvane-";

  private:
    friend class SectionFile;
    int Create(const std::string& finalPath);
    void RemoveStale();
    // 0, or the system's code for why no lock file could be had.
    int TakeLock();
    bool Journal(std::string_view bytes) const;
    bool Undo(std::size_t placed, std::size_t failed);

    struct Member {
        std::string Temporary;
        std::string Final;
        bool MovedAside = false;
        // Nothing was under the final name when the set began: the commit
        // first tries to rename without replacing, one step instead of two.
        bool WasFree = false;
    };
    std::string folder_;
    OutputCare care_;
    std::uint32_t process_;
    std::uint64_t run_ = 0;
    int lock_ = -1;
    std::string lockPath_;
    // Left for the next run to put back: an undo failed.
    bool keep_ = false;
    std::vector<Member> members_;
    // The folder's names when the set began, where a name missing there is
    // no file's (vcl::FolderNamesExact); else empty.
    std::optional<std::unordered_set<std::string>> present_;
    std::size_t renamed_ = 0;
    std::string commitError_;
    int commitErrorCode_ = 0;
    int folderError_ = 0; // why the folder could not be made
};

class [[nodiscard]] SectionFile {
  public:
    // Lines are gathered and written in blocks of about this size.
    static constexpr std::size_t BlockSize = 1024 * 1024;

    // Starts the file `name` of the set's folder, under a temporary name.
    // Whether that worked is Created(): not when the name holds a folder, a
    // FIFO, a device, a read-only file or one held elsewhere, nor when the
    // folder takes no new file. A create error names the whole path, a write
    // error the file's name alone.
    SectionFile(OutputSet& set, std::string name);
    ~SectionFile();
    SectionFile(const SectionFile&) = delete;
    SectionFile& operator=(const SectionFile&) = delete;

    [[nodiscard]] bool Created() const { return handle_ >= 0; }

    // Writes `bytes` now. Once a write has failed, or a stop was asked for,
    // every later one fails too.
    [[nodiscard]] bool Write(std::string_view bytes);

    // What is appended here is written by FlushWhenFull and Finish.
    std::string& Buffer();
    // Writes the buffer once it holds a block.
    [[nodiscard]] bool FlushWhenFull() { return buffer_.size() < BlockSize || Flush(); }

    // Writes what is left (with Durable, syncs it) and closes the file,
    // which the set's Commit then renames; false when any write failed.
    [[nodiscard]] bool Finish();

    // "PATH - File Create Error (2)" (or "DIR - Folder Create Error" when
    // the set's folder could not be made) and "NAME - File Write Error (2)".
    std::string CreateError() const;
    std::string WriteError() const;
    // The system's code for the failure of the create or of a write (see
    // LoadOutcome::Error); 0 when there was none or it gave none.
    int Error() const { return error_; }

  private:
    bool Flush();
    void Close();

    std::string path_;
    std::string name_;
    bool durable_;
    int handle_ = -1;
    bool failed_ = false;
    int error_ = 0;
    std::string folderError_; // the create error when the folder failed
    std::string buffer_;
};

// "PATH - File Create Error (2)" for the file at `path`.
std::string CreateErrorOf(const std::string& path);

// "DIR - Folder Create Error" for `folder`, named without the separator that
// the output folders are kept ending in.
std::string FolderCreateErrorOf(const std::string& folder);
