// Whether a folder takes the window's output: the probe that asks the system
// by creating a file, and the system's own program folders.
#include "Folders.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "ReadOnlyDir.h"

#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Builds the name that the tests below expect the probe to try: for process 4321 and attempt 0 it
// is ".tolvane-probe-4321-0". The process id is part of it, so the name has to be worked out at
// run time, and a change to the probe's naming must be made here too.
std::string ProbeName(int attempt) {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = getpid();
#endif
    return ".tolvane-probe-" + std::to_string(pid) + "-" + std::to_string(attempt);
}

TEST(FolderWritable, AnswersByCreatingAFileAndLeavesNothingBehind) {
    TempDir dir;
    EXPECT_TRUE(vcl::FolderWritable(dir.Dir()));
    EXPECT_TRUE(vcl::FolderWritable(dir.Path().string())) << "without the trailing separator";
    // Both probes above succeeded by making a file, so an empty listing shows that each one was
    // removed again.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});

    // A file of the probe's first name, someone else's: another name is
    // taken and that file stays as it was.
    WriteFile(dir.File(ProbeName(0)), std::string("keep"));
    EXPECT_TRUE(vcl::FolderWritable(dir.Dir()));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{ProbeName(0)});
    EXPECT_EQ(ReadFile(dir.File(ProbeName(0))), "keep");
}

TEST(FolderWritable, IsFalseWhereNoFileCanBeMade) {
    TempDir dir;
    WriteFile(dir.File("plain"), std::string("x"));
    // The separator is a wchar_t on Windows, so it is cast to fit a narrow string.
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    // Neither name can hold a file: the first does not exist, and the second is a regular file.
    EXPECT_FALSE(vcl::FolderWritable(dir.File("missing") + sep));
    EXPECT_FALSE(vcl::FolderWritable(dir.File("plain") + sep)) << "a file, not a folder";
#ifndef _WIN32
    const ReadOnlyDir readOnly;
    // Mode bits do not stop root from writing. The skip leaves the test here, after the checks
    // above have run.
    if (!readOnly.Usable()) {
        GTEST_SKIP() << "no folder can be made read-only for this user here";
    }
    EXPECT_FALSE(vcl::FolderWritable(readOnly.Dir()));
    // A refused probe must leave nothing behind either.
    EXPECT_EQ(ListDir(readOnly.Path()), std::vector<std::string>{});
#endif
}

TEST(IsSystemProgramFolder, KnowsTheSystemsProgramFoldersAndNothingNextToThem) {
    struct Row {
        const char* Folder;
        bool System;
    };
#ifdef _WIN32
    const std::vector<Row> rows{
        {"C:\\Windows\\", true},
        {"c:\\windows", true},
        {"C:/WINDOWS/", true},
        {"C:\\Program Files\\", true},
        {"C:\\Program Files\\Tolvane\\", true},
        {"c:\\PROGRAM FILES (X86)\\Tolvane\\bin\\", true},
        {"\\\\?\\C:\\Program Files\\Tolvane\\", true},
        {"C:\\Program FilesX\\", false},
        {"C:\\Program Files Tools\\Tolvane\\", false},
        {"C:\\Windowsx\\", false},
        {"D:\\Program Files\\Tolvane\\", false},
        {"C:\\Users\\me\\Tolvane\\", false},
        {"C:\\", false},
        {"", false},
    };
#else
    // Here only the folder itself counts: "/usr/bin" matches with no, one or two slashes at its
    // end, while "/usr/bin/tolvane/" below it does not.
    const std::vector<Row> rows{
        {"/usr/bin/", true},
        {"/usr/bin", true},
        {"/usr/bin//", true},
        {"/usr/local/bin/", true},
        {"/bin/", true},
        {"/usr/games/", true},
        {"/usr/bin/tolvane/", false},
        {"/usr/binx/", false},
        {"/usr/", false},
        {"/usr/local/games/", false},
        {"/opt/tolvane/bin/", false},
        {"/home/me/bin/", false},
        {"/", false},
        {"", false},
    };
#endif
    for (const Row& row : rows) {
        EXPECT_EQ(vcl::IsSystemProgramFolder(row.Folder), row.System) << row.Folder;
    }
}

} // namespace
