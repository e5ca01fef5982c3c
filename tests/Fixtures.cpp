/*
 * Supplies the tests with files, folders, locks and small databases built byte by byte. The Put
 * functions append little-endian numbers, PutEntry joins them into eight-byte entries,
 * SectionBytes puts a lead-in before the entries, and Database adds the header and offset table.
 * The Set and With functions then overwrite single fields, so a test can start from a well-formed
 * database and damage one spot. Objects that change the surroundings, such as TempDir, the lock
 * holders and FileSizeLimit, undo it in their destructors. Locks and temporary folders are made
 * differently on Windows and elsewhere.
 */
#include "Fixtures.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// "An operation is not supported on a directory": newer than MinGW's list.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
const InTheWayCodes InTheWay{ERROR_DIRECTORY_NOT_SUPPORTED, ERROR_FILE_READ_ONLY, ERROR_DIRECTORY};
#else
const InTheWayCodes InTheWay{EISDIR, EACCES, ENOTDIR};
#endif

#ifdef _WIN32
// Share mode 0 makes other opens of the file fail while this handle lives. A missing file is not
// created and leaves `held_` false. `held_` is computed from `handle_`, so `handle_` must be
// declared first.
OtherHolder::OtherHolder(const std::string& path)
    : handle_(CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
      held_(handle_ != INVALID_HANDLE_VALUE) {}

OtherHolder::~OtherHolder() {
    if (held_) {
        CloseHandle(handle_);
    }
}

// No mkdtemp there: try fresh random names until one is created, which only
// one process can do.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("tolvane-test-" + std::to_string(random() % 1000000000000ULL));
        std::error_code error;
        // For a folder that already exists create_directory returns false, so a name taken by
        // another process just leads to the next attempt.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

// Takes no lock in this branch: on Windows a turn excludes nobody.
SharedFileTurn::SharedFileTurn() = default;
SharedFileTurn::~SharedFileTurn() = default;
#else
// LOCK_NB gives up at once if someone else has the lock, leaving `held_` false. The lock is
// advisory: it stops only those who also ask for it with flock. It belongs to this open of the
// file, so even the same process conflicts with it through another open.
OtherHolder::OtherHolder(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

OtherHolder::~OtherHolder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Waits, without a time limit, until the previous holder closes its descriptor. The file serves
// only as a lock and is left in place. O_CLOEXEC keeps a program started meanwhile from carrying
// the lock on.
SharedFileTurn::SharedFileTurn() {
    const std::string path =
        (std::filesystem::temp_directory_path() / "tolvane-tests-shared-files.lock").string();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) {
        throw std::runtime_error("cannot take " + path);
    }
}

// Closing the descriptor is what releases the lock.
SharedFileTurn::~SharedFileTurn() {
    close(fd_);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable string, and `path_` is
    // set only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    // With an error code, a file that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT only returns from this function: the test is marked failed, but the caller
    // carries on.
    ASSERT_TRUE(out.good()) << "cannot write fixture " << path;
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        names.push_back(item.path().filename().string());
    }
    // Directory iteration has no set order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

HeldFile Hold(const Bytes& bytes) {
    HeldFile held;
    // make_unique zeroes the array, so the spare bytes after the content are 0. `Size` leaves them
    // out.
    held.Data = std::make_unique<std::uint8_t[]>(bytes.size() + HeldFile::Spare);
    if (!bytes.empty()) {
        std::memcpy(held.Data.get(), bytes.data(), bytes.size());
    }
    held.Size = static_cast<std::int32_t>(bytes.size());
    return held;
}

HeldFile Hold(const std::string& text) {
    return Hold(Bytes(text.begin(), text.end()));
}

// Low byte first: 0x0340 becomes 40 03.
void PutU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutI32(Bytes& out, std::int32_t value) {
    PutU32(out, static_cast<std::uint32_t>(value));
}

// Overwrites in place and never grows the buffer: at() throws when a byte lies past the end. Going
// through unsigned gives two's complement, so -2 is stored as FE FF.
void SetI16(Bytes& out, std::size_t at, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    out.at(at) = static_cast<std::uint8_t>(bits);
    out.at(at + 1) = static_cast<std::uint8_t>(bits >> 8);
}

void SetI32(Bytes& out, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        out.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

void PutEntry(Bytes& out, std::uint16_t codeA, std::uint16_t codeB, std::uint32_t value) {
    PutU16(out, codeA);
    PutU16(out, codeB);
    PutU32(out, value);
}

Bytes Header() {
    return Bytes{'U', 'C', 'A', 'R', 0, 0, 0, 0};
}

// `e` is both the number stored in the first two bytes and the length of the lead-in before the
// entries. An `e` of 8 with one entry gives 2 bytes of number, 6 of 0xEE filler and 8 of entry.
// Below 2, negative values included, the number is stored as given but still takes its two bytes.
Bytes SectionBytes(std::int16_t e, const std::vector<Entry>& entries) {
    Bytes out(e > 2 ? static_cast<std::size_t>(e) : 2, 0xEE);
    SetI16(out, 0, e);
    for (const Entry& entry : entries) {
        PutEntry(out, entry.CodeA, entry.CodeB, entry.Value);
    }
    return out;
}

Bytes Database(const std::vector<Bytes>& sections) {
    Bytes db = Header();
    // The table has one offset per section and a last one for the end of the data. For two
    // sections of 10 and 18 bytes it starts at 8 + 4 * 3 = 20 and holds 20, 30 and 48.
    auto offset = static_cast<std::int32_t>(8 + 4 * (sections.size() + 1));
    for (const Bytes& section : sections) {
        PutI32(db, offset);
        offset += static_cast<std::int32_t>(section.size());
    }
    PutI32(db, offset);
    for (const Bytes& section : sections) {
        db.insert(db.end(), section.begin(), section.end());
    }
    return db;
}

Bytes Sections(const std::vector<int>& counts, std::uint32_t seed) {
    std::vector<Bytes> sections;
    std::uint32_t value = seed;
    for (const int count : counts) {
        std::vector<Entry> entries;
        for (int i = 0; i < count; ++i) {
            // The unsigned arithmetic wraps by definition, so one seed gives the same values on
            // every platform. The sequence runs on from section to section, and a count of 0
            // leaves a section of just its two-byte lead-in.
            value = value * 1664525u + 1013904223u;
            entries.push_back({static_cast<std::uint16_t>(i), 7, value});
        }
        sections.push_back(SectionBytes(2, entries));
    }
    return Database(sections);
}

// One section from 16 to 40: a lead-in of 8 bytes, the number and six zeros, then two entries of
// 8.
Bytes ExampleDatabase() {
    Bytes db = Header();
    PutI32(db, 16);
    PutI32(db, 40);
    PutU16(db, 8);
    db.insert(db.end(), 6, 0);
    PutEntry(db, 0x0012, 0x0340, 0x05003039);
    PutEntry(db, 0xABCD, 0x0001, 0xFF0005DC);
    return db;
}

// `db` is taken by value, so the caller's database stays as it was and can serve for further
// variants.
Bytes WithI16(Bytes db, std::size_t at, std::int16_t value) {
    SetI16(db, at, value);
    return db;
}

Bytes WithI32(Bytes db, std::size_t at, std::int32_t value) {
    SetI32(db, at, value);
    return db;
}

Bytes Truncated(Bytes db, std::size_t size) {
    db.resize(size);
    return db;
}

Bytes TwoSections() {
    return Database(
        {SectionBytes(2, {{0x0012, 0x0340, 0x05003039}}),
         SectionBytes(2, {{0x0001, 0x0002, 0x00000000}, {0xBEEF, 0x00FF, 0x7FFFFFFF}})});
}

// The first section runs from 20 to 32: 2 bytes of lead-in, one entry and 2 bytes left over. An
// entry read at 30 would run six bytes into the second section and give the codes 0x0005 and
// 0x0002 and the value 0x00080007.
Bytes Borrowing() {
    Bytes db = Header();
    PutI32(db, 20);
    PutI32(db, 32);
    PutI32(db, 42);
    PutU16(db, 2);
    PutEntry(db, 0x0001, 0x0002, 0x03000004);
    PutU16(db, 0x0005);
    PutU16(db, 2);
    PutEntry(db, 0x0007, 0x0008, 0x00000009);
    return db;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so replacing `a` with `aa` ends. `from` must
    // not be empty, as an empty string matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Growing the file by resize writes no data itself, so a huge size need not take up the disk where
// the file system supports holes. False means the size was refused.
bool WriteSparse(const std::string& path, const Bytes& head, std::uintmax_t size) {
    WriteFile(path, head);
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    return !error;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_max < bytes) {
        return;
    }
    softBefore_ = limit.rlim_cur;
    // Past the limit the system sends SIGXFSZ, which would end the test program; ignored, the
    // write fails with an error instead. Only the soft limit is lowered, because an unprivileged
    // process could not raise the hard one again.
    signalBefore_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (!set_) {
        return;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        // The limit goes back before the signal handler, so no write can meet the low limit with
        // the signal active.
        limit.rlim_cur = static_cast<rlim_t>(softBefore_);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    std::signal(SIGXFSZ, signalBefore_);
}

std::vector<std::pair<std::string, std::string>> Snapshot(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : ListDir(dir)) {
        const std::filesystem::path path = dir / name;
        std::error_code error;
        // symlink_status does not follow links, so a link is recorded by its target, even a
        // dangling one, and not by the content behind it. Subfolders are noted by name only;
        // changes inside them do not show.
        const auto status = std::filesystem::symlink_status(path, error);
        if (std::filesystem::is_symlink(status)) {
            files.emplace_back(name, "-> " + std::filesystem::read_symlink(path).string());
        } else if (std::filesystem::is_regular_file(status)) {
            files.emplace_back(name, ReadFile(path.string()));
        } else {
            files.emplace_back(name, "(not a file)");
        }
    }
    return files;
}
#endif
