#include "SectionFile.h"

#include "Paths.h"
#include "SysUtils.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <span>
#include <utility>

namespace {

// Shared with the signal handler, which may only touch lock-free atomics.
std::atomic<int> StopSignal{0};
std::atomic<int> Writers{0};
// Set once and never cleared: from then on files may have been replaced.
std::atomic<int> Committing{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Numbers the lock files of this process; a number is never used twice.
std::atomic<std::uint64_t> NextRun{0};

// A lock file is empty until its set commits, and then holds the commit's
// journal: this line, then for each file its name and its temporary's name,
// each ending in a NUL, then one NUL. Then Done once every file is in place,
// or Undone once every file is back as it was; a journal with neither is a
// commit that stopped half way. A lock file that holds anything else is none
// of ours and is left alone.
constexpr std::string_view LockHeader = "tolvane output lock 1\n";
constexpr char Done = 'D';
constexpr char Undone = 'U';

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ".tolvane-P-R", the start of every name of one set.
std::string GroupName(std::uint32_t process, std::uint64_t run) {
    return std::string(OutputSet::TemporaryPrefix) + std::to_string(process) + "-" +
           std::to_string(run);
}

// The name a commit moves a file to, beside its temporary's.
std::string AsideOf(std::string_view temporary) {
    temporary.remove_suffix(std::string_view(".tmp").size());
    return std::string(temporary) + ".old";
}

template <class Number> bool ReadNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

enum class NameKind { Lock, Temporary, Aside };

struct OwnedName {
    std::uint32_t Process = 0;
    std::uint64_t Run = 0;
    NameKind Kind = NameKind::Lock;
    bool SameSet(const OwnedName& other) const {
        return Process == other.Process && Run == other.Run;
    }
};

// The set and the kind of one of a set's names, or false for any other name.
bool ParseName(std::string_view name, OwnedName& owned) {
    if (!name.starts_with(OutputSet::TemporaryPrefix)) {
        return false;
    }
    name.remove_prefix(OutputSet::TemporaryPrefix.size());
    if (!ReadNumber(name, owned.Process) || !name.starts_with('-')) {
        return false;
    }
    name.remove_prefix(1);
    if (!ReadNumber(name, owned.Run)) {
        return false;
    }
    if (name == ".lock") {
        owned.Kind = NameKind::Lock;
        return true;
    }
    std::uint64_t number = 0;
    if (!name.starts_with('-')) {
        return false;
    }
    name.remove_prefix(1);
    if (!ReadNumber(name, number)) {
        return false;
    }
    if (name == ".tmp" || name == ".old") {
        owned.Kind = name == ".tmp" ? NameKind::Temporary : NameKind::Aside;
        return true;
    }
    return false;
}

// A name in the folder itself, as a journal must hold.
bool PlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// The whole of an open file, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(int handle) {
    const std::int32_t size = vcl::FileSeek(handle, 0, vcl::SeekOrigin::End);
    if (size < 0 || vcl::FileSeek(handle, 0, vcl::SeekOrigin::Begin) != 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (vcl::FileRead(handle, bytes) != size) {
        return std::nullopt;
    }
    return text;
}

struct JournalEntry {
    std::string Final;
    std::string Temporary;
};

// A commit's journal of the set `owner`, read from what follows the header:
// false when it is none of ours.
bool ReadJournal(std::string_view text, const OwnedName& owner, std::vector<JournalEntry>& entries,
                 bool& complete, char& state) {
    complete = false;
    state = 0;
    while (!text.empty()) {
        if (text.front() == '\0') {
            complete = true;
            text.remove_prefix(1);
            state = text.empty() ? 0 : text.front();
            return state == 0 || state == Done || state == Undone;
        }
        const std::size_t finalEnd = text.find('\0');
        const std::size_t temporaryEnd =
            finalEnd == std::string_view::npos ? finalEnd : text.find('\0', finalEnd + 1);
        if (temporaryEnd == std::string_view::npos) {
            return true; // cut short before the commit began
        }
        const std::string_view final = text.substr(0, finalEnd);
        const std::string_view temporary = text.substr(finalEnd + 1, temporaryEnd - finalEnd - 1);
        OwnedName named;
        if (!PlainName(final) || !ParseName(temporary, named) ||
            named.Kind != NameKind::Temporary || !named.SameSet(owner)) {
            return false;
        }
        entries.push_back({std::string(final), std::string(temporary)});
        text.remove_prefix(temporaryEnd + 1);
    }
    return true;
}

// Closes a handle on every way out.
struct HandleCloser {
    int Handle;
    ~HandleCloser() { vcl::FileClose(Handle); }
};

} // namespace

namespace run_stop {

bool Request(int signal) noexcept {
    StopSignal.store(signal);
    return Writers.load() > 0 || Committing.load() != 0;
}

int Requested() noexcept {
    return StopSignal.load(std::memory_order_relaxed);
}

bool CommitBegun() noexcept {
    return Committing.load() != 0;
}

} // namespace run_stop

std::string CreateErrorOf(const std::string& path) {
    return path + " - File Create Error (2)";
}

std::string FolderCreateErrorOf(const std::string& folder) {
    std::string_view name = folder;
    while (name.size() > 1 && vcl::IsPathSeparator(name.back())) {
        name.remove_suffix(1);
    }
    return std::string(name) + " - Folder Create Error";
}

OutputSet::OutputSet(std::string folder, OutputCare care)
    : folder_(std::move(folder)), care_(care), process_(vcl::ProcessId()) {
    Writers.fetch_add(1);
    if (care_.MakeFolder) {
        folderError_ = vcl::ForceDirectories(folder_).Error;
    }
    if (folderError_ == 0) {
        RemoveStale();
    }
}

OutputSet::~OutputSet() {
    // Temporary files go before the lock file, so that a journal outlives
    // every file it names.
    if (!keep_) {
        for (std::size_t i = renamed_; i < members_.size(); ++i) {
            (void)vcl::FileRemove(members_[i].Temporary);
        }
    }
    if (lock_ >= 0) {
        if (!keep_) {
            (void)vcl::FileRemove(lockPath_);
        }
        vcl::FileClose(lock_);
    }
    Writers.fetch_sub(1);
}

void OutputSet::RemoveStale() {
    const auto names = vcl::FolderNames(folder_);
    if (!names) {
        return; // the first create fails on this folder and says so
    }
    if (vcl::FolderNamesExact) {
        present_.emplace(names->begin(), names->end());
    }
    for (const std::string& name : *names) {
        OwnedName owner;
        if (!ParseName(name, owner) || owner.Kind != NameKind::Lock) {
            continue;
        }
        const std::string path = vcl::JoinPath(folder_, name);
        const int handle = vcl::FileOpenIfUnlocked(path);
        if (handle < 0) {
            continue; // a run that is still going, or nothing we may touch
        }
        const HandleCloser closer{handle};
        // Another run may have cleared it away between the listing and the lock.
        if (!vcl::FileStillNamed(handle, path)) {
            continue;
        }
        const std::optional<std::string> text = ReadWhole(handle);
        if (!text) {
            continue;
        }
        std::vector<JournalEntry> entries;
        bool complete = false;
        char state = 0;
        // Empty, or its first line cut short: no commit had begun.
        if (!LockHeader.starts_with(*text) &&
            (!text->starts_with(LockHeader) ||
             !ReadJournal(std::string_view(*text).substr(LockHeader.size()), owner, entries,
                          complete, state))) {
            continue;
        }
        if (complete && state == 0) {
            // A commit that stopped half way: every file goes back to what
            // it was, each step the undo of one of the commit's.
            bool back = true;
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (present_) {
                    present_->insert(entry->Final); // may be back under its name
                }
                const std::string final = vcl::JoinPath(folder_, entry->Final);
                const std::string temporary = vcl::JoinPath(folder_, entry->Temporary);
                if (!vcl::NameExists(temporary) &&
                    vcl::FileRenameIfThere(final, temporary).Error != 0) {
                    back = false;
                    continue;
                }
                back = vcl::FileRenameIfThere(AsideOf(temporary), final).Error == 0 && back;
            }
            if (!back || vcl::FileWrite(handle, AsBytes({&Undone, 1})) != 1) {
                continue; // left whole for a later run to try again
            }
        }
        // The listing's names of the set, and those the journal names: putting
        // a file back may have made a temporary name the listing lacks.
        for (const std::string& other : *names) {
            OwnedName member;
            if (ParseName(other, member) && member.Kind != NameKind::Lock &&
                member.SameSet(owner)) {
                (void)vcl::FileRemove(vcl::JoinPath(folder_, other));
            }
        }
        for (const JournalEntry& entry : entries) {
            const std::string temporary = vcl::JoinPath(folder_, entry.Temporary);
            (void)vcl::FileRemove(temporary);
            (void)vcl::FileRemove(AsideOf(temporary));
        }
        (void)vcl::FileRemove(path);
    }
}

int OutputSet::TakeLock() {
    // A name already there is another run's of the same process id, from
    // another PID namespace or an earlier process.
    int error = 0;
    for (int tries = 0; tries < 100; ++tries) {
        run_ = NextRun.fetch_add(1);
        std::string path = vcl::JoinPath(folder_, GroupName(process_, run_) + ".lock");
        const int handle = vcl::FileCreateLocked(path);
        if (handle < 0) {
            error = vcl::ErrorOf(handle);
            if (vcl::NameExists(path)) {
                continue;
            }
            return error;
        }
        // Another run's cleanup may take the new lock file for that of a run
        // that has ended, and remove it, before this run's lock is on it.
        if (vcl::FileStillNamed(handle, path)) {
            lock_ = handle;
            lockPath_ = std::move(path);
            return 0;
        }
        vcl::FileClose(handle);
    }
    // Every name taken, or each lock file taken from under this run.
    return error != 0 ? error : vcl::NameTakenError();
}

bool OutputSet::Journal(std::string_view bytes) const {
    return vcl::FileWrite(lock_, AsBytes(bytes)) == static_cast<std::int32_t>(bytes.size()) &&
           (!care_.Durable || vcl::FileSync(lock_));
}

int OutputSet::Create(const std::string& finalPath) {
    if (folderError_ != 0) {
        return -folderError_;
    }
    // A name that was free when the set began needs no look: whatever comes
    // there since, the commit finds.
    const bool free = present_ && !present_->contains(std::string(vcl::FileNameOf(finalPath)));
    if (!free) {
        if (const vcl::SysStatus replaceable = vcl::FileReplaceable(finalPath); !replaceable) {
            return -replaceable.Error;
        }
    }
    if (lock_ < 0) {
        if (const int error = TakeLock(); error != 0) {
            return -error;
        }
    }
    const std::string group = GroupName(process_, run_) + "-";
    int handle = -1;
    for (std::size_t number = members_.size(); number < members_.size() + 100; ++number) {
        std::string temporary = vcl::JoinPath(folder_, group + std::to_string(number) + ".tmp");
        handle = vcl::FileCreateNew(temporary);
        if (handle >= 0) {
            members_.push_back({std::move(temporary), finalPath, false, free});
            return handle;
        }
        // A name of this set's that some other program made: try the next.
        if (!vcl::NameExists(temporary)) {
            break;
        }
    }
    return handle;
}

bool OutputSet::Undo(std::size_t placed, std::size_t failed) {
    // The steps in reverse: the failed file's old one back, then for each
    // file put in place, the new one back to its temporary name and the old
    // one back to its own. Should a step fail, what is left is what a crash
    // would leave, and the journal stays for the next run.
    bool back = true;
    const Member& stuck = members_[failed];
    if (stuck.MovedAside && !vcl::FileRename(AsideOf(stuck.Temporary), stuck.Final)) {
        back = false;
    }
    for (std::size_t i = placed; i-- > 0;) {
        const Member& member = members_[i];
        if (!vcl::FileRename(member.Final, member.Temporary)) {
            back = false;
            continue;
        }
        if (member.MovedAside && !vcl::FileRename(AsideOf(member.Temporary), member.Final)) {
            back = false;
        }
    }
    // Only once the journal says so may the temporary files go.
    keep_ = !back || !Journal({&Undone, 1});
    return back;
}

bool OutputSet::Commit() {
    if (run_stop::Requested() != 0) {
        return false;
    }
    // From here on a stop is not seen, and the process must not end before
    // it says how the commit went.
    Committing.store(1);
    if (members_.empty()) {
        return true;
    }
    std::string journal(LockHeader);
    for (const Member& member : members_) {
        journal.append(vcl::FileNameOf(member.Final)).push_back('\0');
        journal.append(vcl::FileNameOf(member.Temporary)).push_back('\0');
    }
    journal.push_back('\0');
    if (!Journal(journal)) {
        commitError_ = CreateErrorOf(members_.front().Final);
        return false;
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Member& member = members_[i];
        if (member.WasFree) {
            const vcl::RenameOutcome put = vcl::FileRenameNew(member.Temporary, member.Final);
            if (put.Renamed) {
                continue;
            }
            // Something came under the name since: the way of every other,
            // once it is seen to be a file that may be replaced.
            const vcl::SysStatus replaceable = put.Error == vcl::NameTakenError()
                                                   ? vcl::FileReplaceable(member.Final)
                                                   : vcl::SysStatus{put.Error};
            if (!replaceable) {
                (void)Undo(i, i);
                commitError_ = CreateErrorOf(member.Final);
                commitErrorCode_ = replaceable.Error;
                return false;
            }
        }
        const vcl::RenameOutcome moved =
            vcl::FileRenameIfThere(member.Final, AsideOf(member.Temporary));
        member.MovedAside = moved.Renamed;
        const vcl::SysStatus placed = moved.Error != 0
                                          ? vcl::SysStatus{moved.Error}
                                          : vcl::FileRename(member.Temporary, member.Final);
        if (!placed) {
            (void)Undo(i, i);
            commitError_ = CreateErrorOf(member.Final);
            commitErrorCode_ = placed.Error;
            return false;
        }
    }
    renamed_ = members_.size();
    if (care_.Durable) {
        // Best effort: the files are in place whether or not the folder
        // reaches the disk now.
        (void)vcl::FolderSync(members_.front().Final);
    }
    // The moved files may go once the journal says every new one is in
    // place; without that, once no journal is left that could put them back.
    if (!Journal({&Done, 1})) {
        (void)vcl::FileRemove(lockPath_);
        vcl::FileClose(lock_);
        lock_ = -1;
    }
    for (const Member& member : members_) {
        if (member.MovedAside) {
            (void)vcl::FileRemove(AsideOf(member.Temporary));
        }
    }
    return true;
}

SectionFile::SectionFile(OutputSet& set, std::string name)
    : path_(vcl::JoinPath(set.folder_, name)),
      name_(set.care_.WholePathInWriteError ? path_ : std::move(name)), durable_(set.care_.Durable),
      handle_(set.Create(path_)) {
    if (handle_ < 0) {
        error_ = vcl::ErrorOf(handle_);
        if (set.folderError_ != 0) {
            folderError_ = FolderCreateErrorOf(set.folder_);
        }
        return;
    }
    if (set.care_.KeepMode) {
        if (const vcl::SysStatus kept = vcl::FileTakeMode(handle_, path_); !kept) {
            failed_ = true;
            error_ = kept.Error;
        }
    }
}

SectionFile::~SectionFile() {
    Close();
}

bool SectionFile::Write(std::string_view bytes) {
    if (!failed_ && run_stop::Requested() != 0) {
        failed_ = true;
    }
    if (!failed_ && !bytes.empty()) {
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const std::int32_t written = vcl::FileWrite(handle_, data);
        failed_ = written != static_cast<std::int32_t>(data.size());
        error_ = vcl::ErrorOf(written);
    }
    return !failed_;
}

std::string& SectionFile::Buffer() {
    // Room for a block and the line that fills it; a writer that puts its
    // own blocks through Write never needs it.
    if (buffer_.capacity() < BlockSize + 1024) {
        buffer_.reserve(BlockSize + 1024);
    }
    return buffer_;
}

bool SectionFile::Flush() {
    const bool written = Write(buffer_);
    buffer_.clear();
    return written;
}

bool SectionFile::Finish() {
    if (Flush() && durable_) {
        if (const vcl::SysStatus synced = vcl::FileSync(handle_); !synced) {
            failed_ = true;
            error_ = synced.Error;
        }
    }
    Close();
    return !failed_;
}

void SectionFile::Close() {
    if (handle_ >= 0) {
        vcl::FileClose(handle_);
        handle_ = -1;
    }
}

std::string SectionFile::CreateError() const {
    return folderError_.empty() ? CreateErrorOf(path_) : folderError_;
}

std::string SectionFile::WriteError() const {
    return name_ + " - File Write Error (2)";
}
