// The advisory locks that tell a live run's files from an ended one's, on
// each system's own lock: a second handle cannot take a lock that one holds,
// and takes it once that handle is closed.
#include "Fixtures.h"
#include "SysUtils.h"

#include <gtest/gtest.h>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

TEST(FileLock, IsHeldUntilItsHandleCloses) {
    const TempDir dir;
    const std::string path = dir.File("run.lock");
    const int held = vcl::FileCreateLocked(path);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(vcl::FileStillNamed(held, path));
    EXPECT_LT(vcl::FileCreateLocked(path), 0) << "a name already there is never taken over";
    EXPECT_LT(vcl::FileOpenIfUnlocked(path), 0) << "another handle holds the lock";
    vcl::FileClose(held);

    const int taken = vcl::FileOpenIfUnlocked(path);
    ASSERT_GE(taken, 0);
    EXPECT_LT(vcl::FileOpenIfUnlocked(path), 0);
    // Another opener may still remove the name while the lock is held, and the
    // holder can tell. (Wine keeps a removed file that is open openable and
    // does not say its delete is pending, so it cannot tell.)
    EXPECT_TRUE(vcl::FileRemove(path));
#ifndef _WIN32
    EXPECT_FALSE(vcl::FileStillNamed(taken, path));
#endif
    vcl::FileClose(taken);
}

TEST(FileLock, IsNeverTakenOnAFolderOrAMissingName) {
    const TempDir dir;
    EXPECT_LT(vcl::FileOpenIfUnlocked(dir.File("missing")), 0);
    EXPECT_LT(vcl::FileOpenIfUnlocked(dir.Path().string()), 0);
    EXPECT_LT(vcl::FileCreateLocked(dir.File("missing/run.lock")), 0);
}

#ifndef _WIN32
// Another user's lock file is not ours to act on, free or not: in a shared
// folder its journal could name our files.
TEST(FileLock, IsNeverTakenOnAnotherUsersFile) {
    const TempDir dir;
    const std::string path = dir.File("run.lock");
    WriteFile(path, std::string());
    if (chown(path.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    EXPECT_LT(vcl::FileOpenIfUnlocked(path), 0);
}

// A name replaced by another file is no longer the one held. (Windows
// replaces no file that is open.)
TEST(FileLock, AReplacedNameIsNotTheFileHeld) {
    const TempDir dir;
    const std::string path = dir.File("run.lock");
    const int held = vcl::FileCreateLocked(path);
    ASSERT_GE(held, 0);
    WriteFile(dir.File("other"), std::string("other"));
    ASSERT_TRUE(vcl::FileRename(dir.File("other"), path));
    EXPECT_FALSE(vcl::FileStillNamed(held, path));
    vcl::FileClose(held);
}
#endif
