// The output files of a run, the section files, the exports and the packed
// database alike: each is written under a temporary name in the output
// folder and, once every one of the run is whole, renamed over its own name.
// A link under a file's name is replaced, never written through, and a
// failed or stopped run leaves the folder's files as they were. The messages
// of the failures are made here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A stop asked for from outside a run: the command line's signal handler.
// A run that is writing stops at its next block, removes its temporary
// files and ends Interrupted.
namespace run_stop {
// Safe to call from a signal handler. True when a run is writing and will
// stop by itself; false when no run has files to remove.
bool Request(int signal) noexcept;
// The signal asked for, or 0.
[[nodiscard]] int Requested() noexcept;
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
class [[nodiscard]] OutputSet {
  public:
    // With care.MakeFolder, makes `folder` and the folders above it that are
    // missing; when that fails, every file of the set fails with
    // "DIR - Folder Create Error". Then removes the temporary files that
    // runs now gone left there.
    explicit OutputSet(std::string folder, OutputCare care = {});
    // Removes every temporary file that was not renamed.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Renames every file of the set over its name, in the order they were
    // made (and with Durable, syncs the folder, at best). False when the run
    // was stopped or a rename failed; CommitError() is then that file's
    // create error.
    [[nodiscard]] bool Commit();
    const std::string& CommitError() const { return commitError_; }
    // The system's code for that failure (see LoadOutcome::Error).
    int CommitErrorCode() const { return commitErrorCode_; }

    // Temporary names start with this and hold the process id and a
    // number; no section file's name starts with a dot.
    static constexpr std::string_view TemporaryPrefix = ".tolvane-";

  private:
    friend class SectionFile;
    int Create(const std::string& finalPath);
    void RemoveStale() const;

    struct Member {
        std::string Temporary;
        std::string Final;
    };
    std::string folder_;
    OutputCare care_;
    std::uint32_t process_;
    std::vector<Member> members_;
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
