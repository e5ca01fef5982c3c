// The path helper that the command line and the window share: which
// separators end a folder on each system.
#include "Paths.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One path and the two parts expected of it. The folder keeps its last separator, so folder and
// name put together give the path back: "out/" and "00.txt" make "out/00.txt".
struct PathCase {
    const char* path;
    const char* folder; // FolderOf
    const char* name;   // FileNameOf
};

TEST(Paths, FolderAndFileNameSplitAtTheLastSeparator) {
    // With no separator the folder is empty, and with nothing after the last one the name is
    // empty.
    std::vector<PathCase> cases = {
        {"00.txt", "", "00.txt"},
        {"out/00.txt", "out/", "00.txt"},
        {"/a/b/c.usedcar", "/a/b/", "c.usedcar"},
        {"out/", "out/", ""},
        {"", "", ""},
    };
#ifdef _WIN32
    // Either separator splits here, whichever comes last: "C:/out\a/00.csv" is cut at its final
    // slash.
    cases.push_back({"C:\\out\\00.csv", "C:\\out\\", "00.csv"});
    cases.push_back({"C:\\out/sub\\00.csv", "C:\\out/sub\\", "00.csv"});
    cases.push_back({"C:/out\\a/00.csv", "C:/out\\a/", "00.csv"});
#else
    // A backslash is an ordinary character of a name here.
    cases.push_back({"out/a\\b.csv", "out/", "a\\b.csv"});
    // There is no slash in it, so the whole text is the name.
    cases.push_back({"C:\\out\\00.csv", "", "C:\\out\\00.csv"});
#endif
    for (const PathCase& c : cases) {
        EXPECT_EQ(vcl::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(vcl::FileNameOf(c.path), c.name) << c.path;
    }
}

TEST(Paths, JoinAndAsFolderAddTheSeparatorOnlyWhereMissing) {
#ifdef _WIN32
    const std::string sep = "\\";
    // A separator that is already there stays as it was written.
    EXPECT_EQ(vcl::JoinPath("out/", "00.txt"), "out/00.txt");
    EXPECT_EQ(vcl::JoinPath("out\\", "00.txt"), "out\\00.txt");
    EXPECT_EQ(vcl::AsFolder("out/"), "out/");
    EXPECT_EQ(vcl::AsFolder("C:\\out\\"), "C:\\out\\");
#else
    const std::string sep = "/";
    // A backslash does not end a folder here, so the slash is still added.
    EXPECT_EQ(vcl::JoinPath("out\\", "00.txt"), "out\\/00.txt");
    EXPECT_EQ(vcl::AsFolder("out\\"), "out\\/");
#endif
    // An empty folder must stay empty: a separator added to it would turn "00.txt" into "/00.txt",
    // a file in the root.
    EXPECT_EQ(vcl::JoinPath("", "00.txt"), "00.txt");
    EXPECT_EQ(vcl::JoinPath("out", "00.txt"), "out" + sep + "00.txt");
    EXPECT_EQ(vcl::JoinPath("out" + sep, "00.txt"), "out" + sep + "00.txt");
    EXPECT_EQ(vcl::AsFolder(""), "");
    EXPECT_EQ(vcl::AsFolder("out"), "out" + sep);
    EXPECT_EQ(vcl::AsFolder("out" + sep), "out" + sep);
}

} // namespace
