// A set's commit in a folder that fights back: a rename refused half way,
// and what other runs, live or ended, left beside the set.
#include "Fixtures.h"
#include "SectionFile.h"
#include "SysUtils.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// A file whose rename the system refuses while this lives, though it passes
// every check a run makes before: immutable on Linux, for root too; held
// open without delete sharing on Windows. Pinned() is false where the file
// system or the user's rights refuse that.
class PinnedFile {
  public:
    explicit PinnedFile(const std::string& path) {
#ifdef _WIN32
        handle_ = CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        pinned_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        pinned_ = SetImmutable(true);
#endif
    }
    ~PinnedFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
#else
        if (pinned_) {
            (void)SetImmutable(false);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
#endif
    }
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;
    bool Pinned() const {
        return pinned_;
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    bool SetImmutable(bool on) const {
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_ = -1;
#endif
    bool pinned_ = false;
};

using Contents = std::map<std::string, std::string>;

Contents FolderText(const TempDir& dir) {
    Contents files;
    for (const std::string& name : ListDir(dir.Path())) {
        files[name] = ReadFile(dir.File(name));
    }
    return files;
}

// A file of `set` named `name` that holds "new NAME", whole.
void MakeFile(OutputSet& set, const std::string& name) {
    SectionFile file(set, name);
    ASSERT_TRUE(file.Created()) << file.CreateError();
    ASSERT_TRUE(file.Write("new " + name));
    ASSERT_TRUE(file.Finish()) << file.WriteError();
}

} // namespace

// The third rename fails after two files are in place, the first of them
// new to the folder: the commit puts both back, the new one away and the
// other's old text under its name, and leaves no name of its own.
TEST(OutputSetCommit, ARenameRefusedHalfWayLeavesEveryFileAsItWas) {
    const TempDir dir;
    for (const char* name : {"01.txt", "02.txt", "03.txt"}) {
        WriteFile(dir.File(name), "old " + std::string(name));
    }
    const Contents before = FolderText(dir);
    {
        OutputSet set(dir.Path().string());
        for (const char* name : {"00.txt", "01.txt", "02.txt", "03.txt"}) {
            MakeFile(set, name);
        }
        // After the files are made: a check at their start must not be what
        // stops the commit.
        const PinnedFile pinned(dir.File("02.txt"));
        if (!pinned.Pinned()) {
            GTEST_SKIP() << "this user or file system cannot make a rename fail";
        }
        EXPECT_FALSE(set.Commit());
        EXPECT_EQ(set.CommitError(), dir.File("02.txt") + " - File Create Error (2)");
        EXPECT_EQ(FolderText(dir).size(), before.size() + 5) << "the lock and four temporary files";
    }
    EXPECT_EQ(FolderText(dir), before);
}

// A name that was free when the set began is renamed to without a look
// before; what another program puts there meanwhile is still replaced when
// it may be and kept when it may not, as a name taken at the create is.
TEST(OutputSetCommit, ANameTakenAfterTheSetBeganIsReplacedOrKeptAsAnyOther) {
    if (!vcl::FolderNamesExact) {
        GTEST_SKIP() << "names are matched without regard to case here, so every name is "
                        "looked at when its file is made";
    }
    struct Case {
        const char* why;
        bool folder; // at 01.txt, else a file
        bool committed;
    };
    const Case cases[] = {{"a file", false, true}, {"a folder", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDir dir;
        {
            OutputSet set(dir.Path().string());
            for (const char* name : {"00.txt", "01.txt", "02.txt"}) {
                MakeFile(set, name);
            }
            WriteFile(dir.File("00.txt"), std::string("theirs"));
            if (c.folder) {
                std::filesystem::create_directory(dir.File("01.txt"));
            } else {
                WriteFile(dir.File("01.txt"), std::string("theirs"));
            }
            EXPECT_EQ(set.Commit(), c.committed);
            EXPECT_EQ(set.CommitError(),
                      c.committed ? "" : dir.File("01.txt") + " - File Create Error (2)");
        }
        const std::vector<std::string> names = ListDir(dir.Path());
        if (c.committed) {
            EXPECT_EQ(FolderText(dir), (Contents{{"00.txt", "new 00.txt"},
                                                 {"01.txt", "new 01.txt"},
                                                 {"02.txt", "new 02.txt"}}));
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"00.txt", "01.txt"}));
            EXPECT_EQ(ReadFile(dir.File("00.txt")), "theirs");
            EXPECT_TRUE(std::filesystem::is_directory(dir.File("01.txt")));
        }
    }
}

// A set leaves alone the files of a set that is still writing, whose lock it
// cannot take; removes those of an ended run, whose lock is free, with what
// its commit had moved aside; and keeps every name of the pattern that is
// not in our lock protocol. The process ids are ones no system hands out.
TEST(OutputSetCleanup, OnlyFilesUnderAFreeLockOfOursGo) {
    const TempDir dir;
    const std::string prefix(OutputSet::TemporaryPrefix);
    const std::vector<std::string> ended{
        prefix + "4294967000-7.lock",
        prefix + "4294967000-7-0.tmp",
        prefix + "4294967000-7-3.old",
    };
    for (const std::string& name : ended) {
        WriteFile(dir.File(name), std::string());
    }
    const std::vector<std::string> foreign{
        prefix + "4294967000-8-0.tmp",  // no lock file
        prefix + "4294967000-9.lock",   // a lock file that is not one of ours
        prefix + "4294967000-9-0.tmp",  // so neither is this
        prefix + "4294967000-7-0.tmp~", // not the pattern
        prefix + "4294967000-7.lock.1", // nor this
    };
    for (const std::string& name : foreign) {
        WriteFile(dir.File(name), std::string("someone else's\n"));
    }

    OutputSet live(dir.Dir());
    SectionFile writing(live, "00.txt");
    ASSERT_TRUE(writing.Created()) << writing.CreateError();
    const std::vector<std::string> afterLive = ListDir(dir.Path());
    std::vector<std::string> expected = foreign;
    for (const std::string& name : afterLive) {
        if (name.starts_with(prefix) && name.find("-4294967000-") == std::string::npos) {
            expected.push_back(name); // the live set's lock and temporary file
        }
    }
    ASSERT_EQ(expected.size(), foreign.size() + 2);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(afterLive, expected) << "the ended run's files go, no other";

    {
        OutputSet other(dir.Dir());
        MakeFile(other, "01.txt");
        EXPECT_TRUE(other.Commit()) << other.CommitError();
    }
    expected.push_back("01.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.Path()), expected);

    ASSERT_TRUE(writing.Write("new 00.txt"));
    ASSERT_TRUE(writing.Finish()) << writing.WriteError();
    EXPECT_TRUE(live.Commit()) << live.CommitError();
    EXPECT_EQ(ReadFile(dir.File("00.txt")), "new 00.txt");
}
