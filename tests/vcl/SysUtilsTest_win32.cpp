// The file routines on Win32 against real files, devices and handles held
// by another opener with no sharing.
#include "Fixtures.h"
#include "SysUtils.h"

#include <windows.h>

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace {

// Whether anyone else may open the file for reading, even with full sharing.
bool OthersCanRead(const std::string& path) {
    HANDLE handle = CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// The UTF-8 path of `name` in `dir`. Not through std::filesystem's narrow
// strings, which take the ANSI code page on the way in.
std::string Utf8Path(const TempDir& dir, const std::string& name) {
    const std::u8string base = dir.Path().u8string();
    return std::string(base.begin(), base.end()) + "\\" + name;
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TEST(FileOpen, TakesExistingRegularFilesOnly) {
    TempDir dir;
    WriteFile(dir.File("plain"), std::string("abc"));
    std::filesystem::create_directory(dir.File("folder"));

    const int handle = vcl::FileOpen(dir.File("plain"));
    EXPECT_GE(handle, 0);
    vcl::FileClose(handle);

    // Each failure carries the system's code, or the one that says what the
    // name is when the system opened it.
    EXPECT_EQ(vcl::FileOpen(dir.File("missing")), -ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(vcl::FileOpen(dir.File("no\\such\\file")), -ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(vcl::FileOpen(dir.File("folder")), -ERROR_ACCESS_DENIED);
    EXPECT_EQ(vcl::FileOpen("NUL"), -ERROR_NOT_SUPPORTED); // a device, not a file
    EXPECT_EQ(vcl::FileOpen(""), -ERROR_INVALID_NAME);
}

// Names outside any 8-bit code page travel as UTF-8 and still open; a name
// that is not valid UTF-8 opens nothing rather than some other file.
TEST(FileOpen, TakesUtf8NamesOutsideTheCodePage) {
    TempDir dir;
    const std::string name = "\xCE\xB5\xCE\xBB-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x9A\x97.usedcar";
    const std::string path = Utf8Path(dir, name);
    const int created = vcl::FileCreate(path);
    ASSERT_GE(created, 0);
    EXPECT_EQ(vcl::FileWrite(created, AsBytes("UCAR")), 4);
    vcl::FileClose(created);

    // The name on disk is the one given, read back as UTF-16 by the system.
    std::vector<std::u8string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(item.path().filename().u8string());
    }
    EXPECT_EQ(names, std::vector<std::u8string>{std::u8string(name.begin(), name.end())});

    const int opened = vcl::FileOpen(path);
    ASSERT_GE(opened, 0);
    EXPECT_EQ(vcl::FileSeek(opened, 0, vcl::SeekOrigin::End), 4);
    vcl::FileClose(opened);

    EXPECT_EQ(vcl::FileOpen(Utf8Path(dir, "bad-\xFF-name")), -ERROR_INVALID_NAME);
    EXPECT_EQ(vcl::FileCreate(Utf8Path(dir, "bad-\xC3")), -ERROR_INVALID_NAME);
    EXPECT_EQ(ListDir(dir.Path()).size(), 1u);
}

TEST(FileOpen, SharesWithNobody) {
    TempDir dir;
    const std::string path = dir.File("db");
    WriteFile(path, std::string("abc"));

    {
        OtherHolder other(path);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(vcl::FileOpen(path), -ERROR_SHARING_VIOLATION);
        EXPECT_EQ(vcl::FileCreate(path), -ERROR_SHARING_VIOLATION);
    }
    // Our own handle keeps every other opener out, and lets go when closed.
    const int handle = vcl::FileOpen(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(vcl::FileOpen(path), -ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(OthersCanRead(path));
    vcl::FileClose(handle);
    EXPECT_TRUE(OthersCanRead(path));
    const int again = vcl::FileOpen(path);
    EXPECT_GE(again, 0);
    vcl::FileClose(again);
}

TEST(FileCreate, EmptiesOnlyWhatItHolds) {
    TempDir dir;
    const std::string path = dir.File("00.txt");
    WriteFile(path, std::string("old contents"));
    {
        OtherHolder other(path);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(vcl::FileCreate(path), -ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(ReadFile(path), "old contents");

    const int handle = vcl::FileCreate(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_FALSE(OthersCanRead(path));
    // CR LF goes out as it is: no text-mode translation anywhere.
    EXPECT_EQ(vcl::FileWrite(handle, AsBytes("new\r\nline\n")), 10);
    vcl::FileClose(handle);
    EXPECT_EQ(ReadFile(path), "new\r\nline\n");

    const int fresh = vcl::FileCreate(dir.File("new.txt"));
    EXPECT_GE(fresh, 0);
    vcl::FileClose(fresh);
    EXPECT_TRUE(std::filesystem::exists(dir.File("new.txt")));

    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_EQ(vcl::FileCreate(dir.File("folder")), -ERROR_ACCESS_DENIED);
    EXPECT_EQ(vcl::FileCreate(dir.File("no/such/folder.txt")), -ERROR_PATH_NOT_FOUND);
}

// Windows has no /dev/full; a write through a handle that may only read is a
// write that the system refuses.
TEST(FileWrite, ReportsARefusedWrite) {
    TempDir dir;
    const std::string path = dir.File("read-only-handle");
    WriteFile(path, std::string("abc"));
    const int handle = vcl::FileOpen(path);
    ASSERT_GE(handle, 0);
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    EXPECT_EQ(vcl::FileWrite(handle, bytes), -ERROR_ACCESS_DENIED);
    vcl::FileClose(handle);
    EXPECT_EQ(ReadFile(path), "abc");
}

TEST(FileCreateNew, TakesOnlyANameThatNothingHas) {
    TempDir dir;
    const std::string path = dir.File("new.tmp");
    const int handle = vcl::FileCreateNew(path);
    ASSERT_GE(handle, 0);
    const std::string text = "whole";
    EXPECT_EQ(vcl::FileWrite(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), 5}), 5);
    EXPECT_TRUE(vcl::FileSync(handle));
    vcl::FileClose(handle);
    EXPECT_EQ(ReadFile(path), "whole");
    EXPECT_EQ(vcl::FileCreateNew(path), -ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadFile(path), "whole");
    EXPECT_EQ(vcl::FileCreateNew(dir.File("no/such/folder.tmp")), -ERROR_PATH_NOT_FOUND);
}

// A temporary is hidden while it is written, and its final name is not.
TEST(FileCreateNew, MakesAHiddenFileThatTheRenameShows) {
    TempDir dir;
    const std::string path = dir.File("new.tmp");
    const int handle = vcl::FileCreateNew(path);
    ASSERT_GE(handle, 0);
    vcl::FileClose(handle);
    const std::wstring wide = std::filesystem::path(path).wstring();
    const DWORD made = GetFileAttributesW(wide.c_str());
    ASSERT_NE(made, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(made & FILE_ATTRIBUTE_HIDDEN, 0u);
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "over a name that was there" : "to a new name");
        if (before) {
            WriteFile(dir.File("out"), std::string("old"));
            const int again = vcl::FileCreateNew(path);
            ASSERT_GE(again, 0);
            vcl::FileClose(again);
        }
        ASSERT_TRUE(vcl::FileRename(path, dir.File("out")));
        const DWORD shown =
            GetFileAttributesW(std::filesystem::path(dir.File("out")).wstring().c_str());
        ASSERT_NE(shown, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(shown & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
}

TEST(FileRename, ReplacesAnExistingNameAndDeleteRemovesIt) {
    TempDir dir;
    WriteFile(dir.File("out"), std::string("old"));
    WriteFile(dir.File("new.tmp"), std::string("new"));
    EXPECT_TRUE(vcl::FileRename(dir.File("new.tmp"), dir.File("out")));
    EXPECT_EQ(ReadFile(dir.File("out")), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.tmp")));
    EXPECT_EQ(vcl::FileRename(dir.File("new.tmp"), dir.File("out")).Error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(vcl::FileRemove(dir.File("out")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
    EXPECT_FALSE(vcl::FileRemove(dir.File("out")));
}

TEST(FileSeek, GivesSizesThatFitASigned32BitNumber) {
    TempDir dir;
    struct Case {
        std::uintmax_t size;
        std::int32_t expected;
    };
    for (const Case c :
         {Case{0, 0}, Case{5, 5}, Case{2147483647, 2147483647},
          Case{2147483648, -ERROR_FILE_TOO_LARGE}, Case{4294967296 + 10, -ERROR_FILE_TOO_LARGE}}) {
        const std::string path = dir.File("sparse");
        WriteFile(path, std::string("UCAR"));
        std::filesystem::resize_file(path, c.size);
        const int handle = vcl::FileOpen(path);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(vcl::FileSeek(handle, 0, vcl::SeekOrigin::End), c.expected) << c.size;
        EXPECT_EQ(vcl::FileSeek(handle, 2, vcl::SeekOrigin::Begin), 2);
        EXPECT_EQ(vcl::FileSeek(handle, 1, vcl::SeekOrigin::Current), 3);
        EXPECT_EQ(vcl::FileSeek(handle, -10, vcl::SeekOrigin::Begin), -ERROR_NEGATIVE_SEEK);
        vcl::FileClose(handle);
        std::filesystem::remove(path);
    }
    EXPECT_EQ(vcl::FileSeek(-1, 0, vcl::SeekOrigin::End), -ERROR_INVALID_HANDLE);
}

TEST(FileRead, MovesTheWholeCountOrSaysHowMuch) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, std::string("0123\r\n6789"));
    const int handle = vcl::FileOpen(path);
    ASSERT_GE(handle, 0);

    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(vcl::FileRead(handle, std::span(buffer).first(4)), 4);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(vcl::FileRead(handle, buffer), 6); // short only at the end of the file
    EXPECT_EQ(buffer[0], '\r');
    EXPECT_EQ(buffer[1], '\n');
    EXPECT_EQ(vcl::FileRead(handle, buffer), 0);
    vcl::FileClose(handle);

    // A closed handle, one never handed out, and a negative one reach no file.
    EXPECT_EQ(vcl::FileRead(handle, buffer), -ERROR_INVALID_HANDLE);
    EXPECT_EQ(vcl::FileRead(12345, buffer), -ERROR_INVALID_HANDLE);
    EXPECT_EQ(vcl::FileRead(-1, buffer), -ERROR_INVALID_HANDLE);
    EXPECT_EQ(vcl::FileWrite(-1, buffer), -ERROR_INVALID_HANDLE);
    vcl::FileClose(handle); // closing twice is harmless
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = vcl::ExecutablePath();
    ASSERT_FALSE(path.empty());
    const std::filesystem::path named(std::u8string(path.begin(), path.end()));
    EXPECT_TRUE(named.is_absolute()) << path;
    EXPECT_EQ(named.filename().string(), "core_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(named));

    std::vector<wchar_t> own(32768);
    const DWORD n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    ASSERT_GT(n, 0u);
    EXPECT_EQ(named.wstring(), std::wstring(own.data(), n));
}

TEST(IsFolder, TellsFoldersFromFilesByTheirUtf8Names) {
    TempDir dir;
    const std::string folder = Utf8Path(dir, "\xCE\xB5\xCE\xBB-\xE6\x97\xA5");
    ASSERT_TRUE(std::filesystem::create_directory(
        std::filesystem::path(std::u8string(folder.begin(), folder.end()))));
    const std::string file = Utf8Path(dir, "file.csv");
    const int created = vcl::FileCreate(file);
    ASSERT_GE(created, 0);
    vcl::FileClose(created);
    const std::vector<std::pair<std::string, bool>> cases = {
        {folder, true},
        {folder + "\\", true},
        {folder + "/", true},
        {file, false},
        {Utf8Path(dir, "missing"), false},
        {Utf8Path(dir, "bad-\xFF"), false},
        {"", false},
    };
    for (const auto& [path, isFolder] : cases) {
        EXPECT_EQ(vcl::IsFolder(path), isFolder) << path;
    }
}

// A file is known by every spelling of its name, by a hard link and while
// another handle holds it shared with nobody; never by another file's name.
// A name renamed over is a new file, while its hard link keeps the old one.
TEST(SameFile, KnowsAFileByEverySpellingAndNoOtherFile) {
    TempDir dir;
    const std::string name = "\xCE\xB5\xCE\xBB-\xE6\x97\xA5.usedcar";
    const std::string a = Utf8Path(dir, name);
    const std::string b = Utf8Path(dir, "b.usedcar");
    for (const std::string& path : {a, b}) {
        const int created = vcl::FileCreate(path);
        ASSERT_GE(created, 0);
        ASSERT_EQ(vcl::FileWrite(created, AsBytes("same bytes")), 10);
        vcl::FileClose(created);
    }
    std::filesystem::create_directory(dir.Path() / "sub");
    const std::string hard = Utf8Path(dir, "sub\\hard.usedcar");
    const std::wstring wideA = std::filesystem::path(std::u8string(a.begin(), a.end())).wstring();
    ASSERT_NE(CreateHardLinkW(std::filesystem::path(hard).c_str(), wideA.c_str(), nullptr), 0);
    const std::vector<std::pair<std::string, bool>> cases = {
        {a, true},
        {Utf8Path(dir, ".\\" + name), true},
        {Utf8Path(dir, "sub\\..\\" + name), true},
        {Utf8Path(dir, "sub/../" + name), true},
        {hard, true},
        {b, false},
        {Utf8Path(dir, "B.USEDCAR"), false},
        {Utf8Path(dir, "sub"), false},
        {Utf8Path(dir, "missing"), false},
        {Utf8Path(dir, "bad-\xFF"), false},
        {"NUL", false},
        {"", false},
    };
    for (const auto& [path, same] : cases) {
        EXPECT_EQ(vcl::SameFile(path, a), same) << path;
        EXPECT_EQ(vcl::SameFile(a, path), same) << path;
    }
    // Names compare as the system compares them: without regard to case.
    EXPECT_TRUE(vcl::SameFile(b, Utf8Path(dir, "B.USEDCAR")));
    EXPECT_FALSE(vcl::SameFile(Utf8Path(dir, "missing"), Utf8Path(dir, "missing")));
    {
        const OtherHolder holder(hard); // by its ASCII name: the holder goes through the code page
        ASSERT_TRUE(holder.Held());
        EXPECT_TRUE(vcl::SameFile(a, hard));
    }

    ASSERT_TRUE(vcl::FileRename(b, a));
    EXPECT_FALSE(vcl::SameFile(a, hard));
    EXPECT_EQ(ReadFile(hard), "same bytes");
}

// Standard input that reads a file ("< FILE") is that file; a pipe is none.
TEST(StandardInputIdentity, IsTheFileReadOrNothing) {
    TempDir dir;
    WriteFile(dir.File("a"), std::string("x"));
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE file =
        CreateFileW(std::filesystem::path(dir.File("a")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_NE(CreatePipe(&read, &write, nullptr, 0), 0);
    ASSERT_NE(SetStdHandle(STD_INPUT_HANDLE, file), 0);
    const std::optional<vcl::FileId> fromFile = vcl::StandardInputIdentity();
    ASSERT_NE(SetStdHandle(STD_INPUT_HANDLE, read), 0);
    const std::optional<vcl::FileId> fromPipe = vcl::StandardInputIdentity();
    ASSERT_NE(SetStdHandle(STD_INPUT_HANDLE, saved), 0);
    CloseHandle(file);
    CloseHandle(read);
    CloseHandle(write);

    EXPECT_TRUE(fromFile && fromFile == vcl::FileIdentity(dir.File("a")));
    EXPECT_FALSE(fromPipe);
}

// What may be renamed over, and what is in the way says why: a folder, a
// read-only file, a file another program holds, a device.
TEST(FileReplaceable, TakesFreeNamesAndWritableFilesOnly) {
    TempDir dir;
    WriteFile(dir.File("file"), std::string("x"));
    WriteFile(dir.File("read-only"), std::string("x"));
    WriteFile(dir.File("held"), std::string("x"));
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::permissions(dir.File("read-only"), std::filesystem::perms::owner_read);
    OtherHolder other(dir.File("held"));
    ASSERT_TRUE(other.Held());
    const struct {
        std::string path;
        int error;
    } rows[] = {
        {dir.File("free"), 0},
        {dir.File("missing\\free"), 0}, // the create says so
        {dir.File("file"), 0},
        {dir.File("folder"), ERROR_DIRECTORY_NOT_SUPPORTED},
        {dir.File("read-only"), ERROR_FILE_READ_ONLY},
        {dir.File("held"), ERROR_SHARING_VIOLATION},
        {"NUL", ERROR_NOT_SUPPORTED},
        {"", ERROR_INVALID_NAME},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vcl::FileReplaceable(row.path).Error, row.error) << row.path;
    }
    std::filesystem::permissions(dir.File("read-only"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// As mkdir -p, with either separator; one that cannot be made says why.
TEST(ForceDirectories, MakesTheFoldersOnTheWay) {
    TempDir dir;
    WriteFile(dir.File("file"), std::string("x"));
    const std::string root = Utf8Path(dir, "");
    const struct {
        std::string folder;
        int error;
    } rows[] = {
        {root + "new", 0},
        {root + "a\\b/c", 0},
        {root + "d\\e\\", 0},
        {root + "\xCE\xB5\xCE\xBB\\\xE6\x97\xA5", 0},
        {root, 0},
        {"", 0},
        {root.substr(0, 3), 0}, // the drive's root
        {root + "file", ERROR_DIRECTORY},
        {root + "file\\below", ERROR_DIRECTORY},
        {root + "bad-\xFF", ERROR_INVALID_NAME},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vcl::ForceDirectories(row.folder).Error, row.error) << row.folder;
        if (row.error == 0) {
            EXPECT_TRUE(row.folder.empty() || vcl::IsFolder(row.folder)) << row.folder;
        }
    }
    EXPECT_TRUE(vcl::IsFolder(root + "a\\b"));
}

TEST(ErrorText, GivesTheSystemsWordsOnOneLine) {
    for (const int error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                            ERROR_PATH_NOT_FOUND}) {
        const std::string text = vcl::ErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_NE(text, "error " + std::to_string(error));
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), ' ') << text;
    }
}

// A process held to one processor cuts its work for that one; the mask is
// put back for the tests after this one.
TEST(UsableProcessors, CountsTheAffinityNotTheMachine) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(vcl::UsableProcessors(),
              static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process))));
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned held = vcl::UsableProcessors();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    EXPECT_EQ(held, 1u);
}
