#include "SectionFile.h"

#include "Paths.h"
#include "SysUtils.h"

#include <atomic>
#include <charconv>
#include <span>
#include <utility>

namespace {

// Shared with the signal handler, which may only touch lock-free atomics.
std::atomic<int> StopSignal{0};
std::atomic<int> Writers{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Numbers the temporary names of this process; a name is never used twice.
std::atomic<std::uint64_t> NextNumber{0};

std::string TemporaryName(std::uint32_t process, std::uint64_t number) {
    return std::string(OutputSet::TemporaryPrefix) + std::to_string(process) + "-" +
           std::to_string(number) + ".tmp";
}

template <class Number> bool ReadNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

struct TemporaryOwner {
    std::uint32_t Process = 0;
    std::uint64_t Number = 0;
};

// The process and number of a temporary name, or false for any other name.
bool ParseTemporaryName(std::string_view name, TemporaryOwner& owner) {
    if (!name.starts_with(OutputSet::TemporaryPrefix)) {
        return false;
    }
    name.remove_prefix(OutputSet::TemporaryPrefix.size());
    if (!ReadNumber(name, owner.Process) || !name.starts_with('-')) {
        return false;
    }
    name.remove_prefix(1);
    return ReadNumber(name, owner.Number) && name == ".tmp";
}

} // namespace

namespace run_stop {

bool Request(int signal) noexcept {
    StopSignal.store(signal);
    return Writers.load() > 0;
}

int Requested() noexcept {
    return StopSignal.load(std::memory_order_relaxed);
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
    for (std::size_t i = renamed_; i < members_.size(); ++i) {
        (void)vcl::FileRemove(members_[i].Temporary);
    }
    Writers.fetch_sub(1);
}

void OutputSet::RemoveStale() const {
    const auto names = vcl::FolderNames(folder_);
    if (!names) {
        return; // the first create fails on this folder and says so
    }
    const std::uint64_t next = NextNumber.load();
    for (const std::string& name : *names) {
        TemporaryOwner owner;
        if (!ParseTemporaryName(name, owner)) {
            continue;
        }
        // A name of this process's id that this process has not made yet is
        // left from an earlier process that had the same id.
        const bool stale =
            owner.Process == process_ ? owner.Number >= next : !vcl::ProcessRunning(owner.Process);
        if (stale) {
            (void)vcl::FileRemove(vcl::JoinPath(folder_, name));
        }
    }
}

int OutputSet::Create(const std::string& finalPath) {
    if (folderError_ != 0) {
        return -folderError_;
    }
    if (const vcl::SysStatus replaceable = vcl::FileReplaceable(finalPath); !replaceable) {
        return -replaceable.Error;
    }
    std::string temporary =
        vcl::JoinPath(folder_, TemporaryName(process_, NextNumber.fetch_add(1)));
    const int handle = vcl::FileCreateNew(temporary);
    if (handle >= 0) {
        members_.push_back({std::move(temporary), finalPath});
    }
    return handle;
}

bool OutputSet::Commit() {
    if (run_stop::Requested() != 0) {
        return false;
    }
    for (; renamed_ < members_.size(); ++renamed_) {
        const Member& member = members_[renamed_];
        if (const vcl::SysStatus renamed = vcl::FileRename(member.Temporary, member.Final);
            !renamed) {
            commitError_ = CreateErrorOf(member.Final);
            commitErrorCode_ = renamed.Error;
            return false;
        }
    }
    if (care_.Durable && !members_.empty()) {
        // Best effort: the files are in place whether or not the folder
        // reaches the disk now.
        (void)vcl::FolderSync(members_.front().Final);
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
