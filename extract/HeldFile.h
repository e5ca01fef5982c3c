// A whole file held in memory, and the outcomes of the operations on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// The data is followed by 100 zero bytes: text searches can stop at a
// terminator that is always there, and a short copy out of the text may read
// a fixed width past its end.
struct HeldFile {
    static constexpr std::int32_t Spare = 100;

    std::unique_ptr<std::uint8_t[]> Data;
    std::int32_t Size = 0;
    // What LoadHeldFile may read a later file into without allocating anew,
    // the spare bytes aside; 0 unless LoadHeldFile made the buffer.
    std::size_t Room = 0;

    bool Held() const { return Data != nullptr; }
    // The file's own bytes, without the terminator and the spare bytes.
    std::span<const std::uint8_t> Bytes() const;
    void Release();
};

enum class LoadStatus { Loaded, Failed, Fatal };

struct [[nodiscard]] LoadOutcome {
    LoadStatus Status = LoadStatus::Loaded;
    std::string Message;
    // The system's code for why (vcl::ErrorText words it), or 0 when the
    // failure is the file's own or the system gave none. Not part of the
    // message: the window shows the message alone.
    int Error = 0;
};

// How long a load waits, from now on, for a file that another handle holds
// before it fails; none at first. The window tells at once, and the user
// tries again. The command-line tools wait a little: two of them may read
// one file at the same moment (tolvane-diff piped into tolvane-pack with its
// old file as the base), each holding it only while it reads.
void SetHeldFileWait(std::chrono::milliseconds wait);
inline constexpr std::chrono::milliseconds ToolHeldFileWait{2000};

// Opens, sizes, allocates and reads `path` into `file`: the steps that the
// database and the body list share. The previous contents are released only
// once the new size is known; a buffer of LoadHeldFile's own with room for
// the new size is read into again, so that a run of files costs no fresh
// pages after the largest.
LoadOutcome LoadHeldFile(const std::string& path, HeldFile& file);

// Reads `input` (a pipe, say) to its end into `file`; `name` stands for the
// path in the messages. Input beyond the largest size a file may have is a
// seek error, as for a file; a failed read is a read error.
LoadOutcome LoadHeldStream(const std::string& name, std::FILE* input, HeldFile& file);

// `path` read as LoadHeldFile reads it, or when it names a pipe (a FIFO, a
// shell's process substitution) read to its end as LoadHeldStream reads:
// for input read once, front to back, such as a patch.
LoadOutcome LoadHeldInput(const std::string& path, HeldFile& file);
