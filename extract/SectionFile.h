// One output file of a run, the section files and the exports alike: made,
// filled a block at a time and closed here, and the messages of its failures
// made here too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class [[nodiscard]] SectionFile {
  public:
    // Lines are gathered and written in blocks of about this size.
    static constexpr std::size_t BlockSize = 64 * 1024;

    // Creates, or empties, the file `name` in `folder`. Whether that worked
    // is Created(). A create error names the whole path, a write error the
    // file's name alone.
    SectionFile(std::string_view folder, std::string name);
    ~SectionFile();
    SectionFile(const SectionFile&) = delete;
    SectionFile& operator=(const SectionFile&) = delete;

    [[nodiscard]] bool Created() const { return handle_ >= 0; }

    // Writes `bytes` now. Once a write has failed, every later one fails too.
    [[nodiscard]] bool Write(std::string_view bytes);

    // What is appended here is written by FlushWhenFull and Finish.
    std::string& Buffer();
    // Writes the buffer once it holds a block.
    [[nodiscard]] bool FlushWhenFull() { return buffer_.size() < BlockSize || Flush(); }

    // Writes what is left and closes the file; false when any write failed.
    [[nodiscard]] bool Finish();

    // "PATH - File Create Error (2)" and "NAME - File Write Error (2)".
    std::string CreateError() const;
    std::string WriteError() const;

  private:
    bool Flush();
    void Close();

    std::string path_;
    std::string name_;
    int handle_ = -1;
    bool failed_ = false;
    std::string buffer_;
};
