// Handle-based file routines and the executable's path: the small part of the
// platform's system utilities that the core uses. None of them throws; every
// failure is -1 (or an empty path).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vcl {

enum class SeekOrigin { Begin, Current, End };

// Opens an existing regular file for reading, shared with nobody: it fails
// while another handle holds the file.
[[nodiscard]] int FileOpen(const std::string& path);

// Creates a file, or empties an existing one, for reading and writing, shared
// with nobody. A file that is held elsewhere is left as it was.
[[nodiscard]] int FileCreate(const std::string& path);

// Returns the new position, or -1 on failure or when it does not fit a signed
// 32-bit number (a file of 2 GiB or more has no size here).
[[nodiscard]] std::int32_t FileSeek(int handle, std::int64_t offset, SeekOrigin origin);

// Move the whole buffer where the system allows it; return the count moved,
// which is short only at end of file or when the system stops early, or -1.
[[nodiscard]] std::int32_t FileRead(int handle, std::span<std::uint8_t> buffer);
[[nodiscard]] std::int32_t FileWrite(int handle, std::span<const std::uint8_t> buffer);

void FileClose(int handle);

// The full path of the running executable, or empty when it cannot be had.
[[nodiscard]] std::string ExecutablePath();

// Tells the system that `buffer`, about to be filled whole, may be backed by
// large pages: far fewer page faults for a file read into it. Only a hint;
// where there is nothing of the kind it does nothing.
void AdviseLargePages(std::span<std::uint8_t> buffer);

} // namespace vcl
