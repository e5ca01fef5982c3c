#include "SectionFile.h"

#include "Paths.h"
#include "SysUtils.h"

#include <cstdint>
#include <span>
#include <utility>

SectionFile::SectionFile(std::string_view folder, std::string name)
    : path_(vcl::JoinPath(folder, name)), name_(std::move(name)), handle_(vcl::FileCreate(path_)) {}

SectionFile::~SectionFile() {
    Close();
}

bool SectionFile::Write(std::string_view bytes) {
    if (!failed_ && !bytes.empty()) {
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        failed_ = vcl::FileWrite(handle_, data) != static_cast<std::int32_t>(data.size());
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
    const bool written = Flush();
    Close();
    return written;
}

void SectionFile::Close() {
    if (handle_ >= 0) {
        vcl::FileClose(handle_);
        handle_ = -1;
    }
}

std::string SectionFile::CreateError() const {
    return path_ + " - File Create Error (2)";
}

std::string SectionFile::WriteError() const {
    return name_ + " - File Write Error (2)";
}
