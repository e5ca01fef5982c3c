// Small fixtures built in the tests: a temporary folder that removes itself,
// files with given bytes, and databases laid out field by field.
#pragma once

#include "HeldFile.h"
#include "SourceFile.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Whether this build runs under AddressSanitizer, whose shadow memory does
// not fit a lowered address-space limit. g++ says so with
// __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool AddressSanitizerBuild = true;
#else
inline constexpr bool AddressSanitizerBuild = false;
#endif
#else
inline constexpr bool AddressSanitizerBuild = false;
#endif

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder as an output directory: ends in a separator.
    std::string Dir() const { return path_.string() + "/"; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
// Names of the files in `dir`, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

// Another opener's handle on an existing file that shares it with nobody,
// as long as it lives: the file routines must refuse the file meanwhile.
class OtherHolder {
  public:
    explicit OtherHolder(const std::string& path);
    ~OtherHolder();
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    bool Held() const { return held_; }

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

// The system's codes for what is in the way of an output file, as the file
// routines give them: a folder at the file's name, a read-only file there,
// and a file where a folder above it should be.
struct InTheWayCodes {
    int Folder;
    int ReadOnly;
    int FileAsFolder;
};
extern const InTheWayCodes InTheWay;

// `head` followed by a hole up to `size` bytes, which takes no disk; false
// when the system refuses the size.
[[nodiscard]] bool WriteSparse(const std::string& path, const Bytes& head, std::uintmax_t size);

// Held by each test that has the file routines open a system file that other
// tests open too (/dev/full, the sysfs file that reads short), for as long as
// it uses it: the routines lock what they open, so two such tests running at
// once, even in different test programs, would see each other's lock
// instead of the fault they are after. Nothing on Windows, which has no
// such files.
class SharedFileTurn {
  public:
    SharedFileTurn();
    ~SharedFileTurn();
    SharedFileTurn(const SharedFileTurn&) = delete;
    SharedFileTurn& operator=(const SharedFileTurn&) = delete;

  private:
    int fd_ = -1;
};

#ifndef _WIN32
// A disk that is full past `bytes` for this process, as long as it lives: no
// file may grow beyond that size, and the signal that the limit would send
// is ignored, so a write past it fails. Both are put back as they were.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uintmax_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Set() const { return set_; }

  private:
    std::uintmax_t softBefore_ = 0;
    void (*signalBefore_)(int) = nullptr;
    bool set_ = false;
};

// Every file in `dir` with its bytes, by name: what a test compares before
// and after.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::filesystem::path& dir);
#endif

// The bytes held as a loaded file is: a copy with the zero byte behind it.
HeldFile Hold(const Bytes& bytes);
HeldFile Hold(const std::string& text);

// Little-endian appenders for laying out databases.
void PutU16(Bytes& out, std::uint16_t value);
void PutU32(Bytes& out, std::uint32_t value);
void PutI32(Bytes& out, std::int32_t value);
// Overwrite a field already laid out.
void SetI16(Bytes& out, std::size_t at, std::int16_t value);
void SetI32(Bytes& out, std::size_t at, std::int32_t value);
void PutEntry(Bytes& out, std::uint16_t codeA, std::uint16_t codeB, std::uint32_t value);
// A copy with one field overwritten, or cut to `size` bytes: for tables of cases.
Bytes WithI16(Bytes db, std::size_t at, std::int16_t value);
Bytes WithI32(Bytes db, std::size_t at, std::int32_t value);
Bytes Truncated(Bytes db, std::size_t size);

// "UCAR", a zero byte and three more bytes of zero.
Bytes Header();

// The one builder of the tests' databases, kept apart from the code under
// test: a section is its entry area offset E, E - 2 filler bytes (0xEE) and
// its entries; a database is the header, a table of the sections' starts
// ended by the file size, and the sections one after another.
Bytes SectionBytes(std::int16_t e, const std::vector<Entry>& entries);
Bytes Database(const std::vector<Bytes>& sections);
// Sections of E = 2 with `counts[k]` entries each; every entry's value
// depends on `seed`, so two seeds give two sets of files of the same names.
Bytes Sections(const std::vector<int>& counts, std::uint32_t seed);

// The 40-byte example database: T[0] = 16, T[1] = 40, E = 8, and two entries
// at 24 and 32: (0x0012, 0x0340, 0x05003039) and (0xABCD, 0x0001, 0xFF0005DC).
Bytes ExampleDatabase();

// Two sections: section 0 with one entry, section 1 with two (T = 20, 30, 48):
// (0x0012, 0x0340, 0x05003039), then (0x0001, 0x0002, 0) and
// (0xBEEF, 0x00FF, 0x7FFFFFFF).
Bytes TwoSections();

// Section 0 (at 20) is 12 bytes long with E = 2, so its second entry, at 30,
// takes six bytes from section 1 (at 32): its E = 2 and its entry's CodeA 7
// and CodeB 8.
Bytes Borrowing();

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to);

// Names parameterised tests after their rows, through the rows' PrintTo.
struct RowNamer {
    template <class Info> std::string operator()(const Info& row) const {
        return testing::PrintToString(row.param);
    }
};
inline constexpr RowNamer RowName{};
