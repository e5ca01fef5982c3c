// The file routines against real files, devices and locks.
#include "SysUtils.h"
#include "Fixtures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {} // namespace

// FileOpen answers with one number: zero or more is a handle to close, and below zero is the
// system's error code negated. The test tries one name of each kind, so that a refusal can be told
// from the others by its code.
TEST(FileOpen, TakesExistingRegularFilesOnly) {
    TempDir dir;
    WriteFile(dir.File("plain"), std::string("abc"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder"));

    const int handle = vcl::FileOpen(dir.File("plain"));
    EXPECT_GE(handle, 0);
    vcl::FileClose(handle);

    // Each failure carries the system's code, or the one that says what the
    // name is when the system opened it.
    EXPECT_EQ(vcl::FileOpen(dir.File("missing")), -ENOENT);
    EXPECT_EQ(vcl::FileOpen(dir.File("folder")), -EISDIR);
    // Would block for a writer without O_NONBLOCK; the test hangs if it does.
    EXPECT_EQ(vcl::FileOpen(dir.File("fifo")), -ENOTSUP);
    EXPECT_EQ(vcl::FileOpen("/dev/null"), -ENOTSUP);
    // A regular file stands where a folder is needed on the way, which the system reports apart
    // from a name that is missing.
    EXPECT_EQ(vcl::FileOpen(dir.File("plain/below")), -ENOTDIR);
}

TEST(FileOpen, SharesWithNobody) {
    TempDir dir;
    const std::string path = dir.File("db");
    WriteFile(path, std::string("abc"));

    {
        // The inner block ends this holder's life before the open below, which can succeed only
        // once the other lock is gone.
        OtherHolder other(path);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(vcl::FileOpen(path), -EWOULDBLOCK);
        EXPECT_EQ(vcl::FileCreate(path), -EWOULDBLOCK);
    }
    // Our own handle keeps others out too, and lets go when closed.
    const int handle = vcl::FileOpen(path);
    ASSERT_GE(handle, 0);
    // The second open is refused even within one process, so the lock goes with the handle and not
    // with the process. Code that opens a file twice without closing it would shut itself out.
    EXPECT_EQ(vcl::FileOpen(path), -EWOULDBLOCK);
    vcl::FileClose(handle);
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
        // The lock has to be won before the file is emptied. An open that cuts the file at once,
        // as O_TRUNC does, would destroy the contents before the refusal came back, and the next
        // check would find nothing to read.
        EXPECT_EQ(vcl::FileCreate(path), -EWOULDBLOCK);
        EXPECT_EQ(ReadFile(path), "old contents");
    }

    const int handle = vcl::FileCreate(path);
    ASSERT_GE(handle, 0);
    // The old 12 bytes are gone as soon as the handle is given, before anything is written.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // The new text is shorter than the old on purpose: had the file not been emptied, it would now
    // read "new contents".
    const std::string text = "new";
    EXPECT_EQ(vcl::FileWrite(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), 3}), 3);
    vcl::FileClose(handle);
    EXPECT_EQ(ReadFile(path), "new");

    const int fresh = vcl::FileCreate(dir.File("new.txt"));
    EXPECT_GE(fresh, 0);
    vcl::FileClose(fresh);
    EXPECT_TRUE(std::filesystem::exists(dir.File("new.txt")));

    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_EQ(vcl::FileCreate(dir.File("folder")), -EISDIR);
    // Missing folders on the way are not made by FileCreate; ForceDirectories does that.
    EXPECT_EQ(vcl::FileCreate(dir.File("no/such/folder.txt")), -ENOENT);
}

// The device /dev/full opens like a file and fails each write with ENOSPC, which gives a full disk
// without filling one. FileCreate thus accepts a device, where FileOpen refuses /dev/null with
// ENOTSUP.
TEST(FileCreate, WritesDevicesAsTheyAreAndReportsAFullDisk) {
    // Lives until the test returns, so it spans the open, the write and the close of the device.
    const SharedFileTurn turn;
    const int handle = vcl::FileCreate("/dev/full");
    ASSERT_GE(handle, 0);
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    EXPECT_EQ(vcl::FileWrite(handle, bytes), -ENOSPC);
    vcl::FileClose(handle);
}

// FileSeek returns a position or a negated error in one signed 32-bit number, so 2147483647 is the
// largest position it can tell. One byte more must come back as -EFBIG and not wrap to a negative
// value that looks like some other error.
TEST(FileSeek, GivesSizesThatFitASigned32BitNumber) {
    TempDir dir;
    struct Case {
        off_t size;
        std::int32_t expected;
    };
    // The last size would be 10 if it were merely cut to 32 bits, a believable answer for a file
    // of over 4 GiB, so this row catches a missing range check.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{2147483647, 2147483647},
                         Case{2147483648, -EFBIG}, Case{4294967296 + 10, -EFBIG}}) {
        const std::string path = dir.File("sparse");
        ASSERT_TRUE(
            WriteSparse(path, Bytes{'U', 'C', 'A', 'R'}, static_cast<std::uintmax_t>(c.size)));
        const int handle = vcl::FileOpen(path);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(vcl::FileSeek(handle, 0, vcl::SeekOrigin::End), c.expected) << c.size;
        // The result is the new position from the start of the file: 2, then one further on is 3.
        // This holds for the empty file too, since a position may lie past the end, and it shows
        // that the handle still works after -EFBIG.
        EXPECT_EQ(vcl::FileSeek(handle, 2, vcl::SeekOrigin::Begin), 2);
        EXPECT_EQ(vcl::FileSeek(handle, 1, vcl::SeekOrigin::Current), 3);
        vcl::FileClose(handle);
    }
    EXPECT_EQ(vcl::FileSeek(-1, 0, vcl::SeekOrigin::End), -EBADF);
}

// The file has 10 bytes. A read of 4 leaves 6, the next asks for 16 and gets those 6, and the
// third gets 0, which means the end of the file and is no error.
TEST(FileRead, MovesTheWholeCountOrSaysHowMuch) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, std::string("0123456789"));
    const int handle = vcl::FileOpen(path);
    ASSERT_GE(handle, 0);

    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(vcl::FileRead(handle, std::span(buffer).first(4)), 4);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(vcl::FileRead(handle, buffer), 6); // short only at the end of the file
    // The second read goes on where the first stopped but fills the buffer from its start, so the
    // first byte is now '4'.
    EXPECT_EQ(buffer[0], '4');
    EXPECT_EQ(vcl::FileRead(handle, buffer), 0);
    vcl::FileClose(handle);

    // A failure is below zero, so a caller can tell it from the 0 that marks the end.
    EXPECT_EQ(vcl::FileRead(-1, buffer), -EBADF);
    EXPECT_EQ(vcl::FileWrite(-1, buffer), -EBADF);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = vcl::ExecutablePath();
    ASSERT_FALSE(path.empty());
    // An absolute path stays right when the current folder changes.
    EXPECT_EQ(path.front(), '/');
    // The system keeps /proc/self/exe as a link to the running program. The check compares the
    // files and not the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

// A new file is made only where no name is, a link included, and gets the
// mode that new files get here.
TEST(FileCreateNew, MakesOnlyNamesThatAreFree) {
    TempDir dir;
    WriteFile(dir.File("taken"), std::string("kept"));
    std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
    std::filesystem::create_symlink(dir.File("taken"), dir.File("link"));
    // A file, a link that leads nowhere and a link to a file all take up their names.
    for (const char* name : {"taken", "dangling", "link"}) {
        EXPECT_EQ(vcl::FileCreateNew(dir.File(name)), -EEXIST) << name;
    }
    EXPECT_EQ(ReadFile(dir.File("taken")), "kept");
    // A create that followed the dangling link would have made this file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));

    // The umask decides which mode bits a new file loses, and it belongs to the whole process. It
    // is fixed for this one call and put back before the assertion, which could leave the test
    // early.
    const mode_t mask = umask(022);
    const int handle = vcl::FileCreateNew(dir.File("new"));
    umask(mask);
    ASSERT_GE(handle, 0);
    const std::string text = "whole";
    EXPECT_EQ(vcl::FileWrite(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), 5}), 5);
    EXPECT_TRUE(vcl::FileSync(handle));
    vcl::FileClose(handle);
    EXPECT_EQ(ReadFile(dir.File("new")), "whole");
    EXPECT_EQ(vcl::FileCreateNew(dir.File("new")), -EEXIST) << "a name it made itself is taken too";
    struct stat st {};
    ASSERT_EQ(stat(dir.File("new").c_str(), &st), 0);
    // A request for 0666 less the mask 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(vcl::FileCreateNew(dir.File("missing/new")), -ENOENT);
}

// Asks whether FileRename could put a file at a name. What counts is the name itself and not where
// it leads: a link to a read-only file may be replaced, since a rename swaps the link and leaves
// the target alone, while the read-only file under its own name is refused with EACCES. In the
// same way a link to /dev/null passes and /dev/null does not.
TEST(FileReplaceable, TakesFreeNamesLinksAndWritableFilesOnly) {
    TempDir dir;
    WriteFile(dir.File("file"), std::string("x"));
    WriteFile(dir.File("read-only"), std::string("x"));
    chmod(dir.File("read-only").c_str(), 0444);
    std::filesystem::create_symlink("/dev/null", dir.File("link-to-device"));
    std::filesystem::create_symlink(dir.File("read-only"), dir.File("link-to-read-only"));
    std::filesystem::create_directory(dir.File("folder"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    // Whatever is refused says why, in the system's words for it.
    const struct {
        std::string path;
        int error;
    } rows[] = {
        {dir.File("free"), 0},
        {dir.File("file"), 0},
        {dir.File("link-to-device"), 0},
        {dir.File("link-to-read-only"), 0},
        {dir.File("read-only"), EACCES},
        {dir.File("folder"), EISDIR},
        {dir.File("fifo"), ENOTSUP},
        {"/dev/null", ENOTSUP},
        {dir.File("file/below-a-file"), ENOTDIR},
    };
    for (const auto& row : rows) {
        const vcl::SysStatus status = vcl::FileReplaceable(row.path);
        EXPECT_EQ(status.Error, row.error) << row.path;
        // A status converts to true just when its error is 0, so callers may test it like a bool.
        EXPECT_EQ(static_cast<bool>(status), row.error == 0) << row.path;
    }
}

// The rename replaces the link, not its target; FolderNames sees the result.
TEST(FileRename, ReplacesTheNameItselfInOneStep) {
    TempDir dir;
    WriteFile(dir.File("target"), std::string("target"));
    WriteFile(dir.File("new"), std::string("new"));
    std::filesystem::create_symlink(dir.File("target"), dir.File("name"));
    ASSERT_TRUE(vcl::FileRename(dir.File("new"), dir.File("name")));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("name")));
    EXPECT_EQ(ReadFile(dir.File("name")), "new");
    EXPECT_EQ(ReadFile(dir.File("target")), "target");
    // The first rename moved "new" away, so there is nothing left to move.
    EXPECT_EQ(vcl::FileRename(dir.File("new"), dir.File("again")).Error, ENOENT);
    EXPECT_TRUE(vcl::FileRemove(dir.File("name")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("name")));
    // Removing a name that is already gone counts as a failure, not as done.
    EXPECT_FALSE(vcl::FileRemove(dir.File("name")));
    WriteFile(dir.File("name"), std::string("new"));

    const auto names = vcl::FolderNames(dir.Dir());
    ASSERT_TRUE(names.has_value());
    std::vector<std::string> sorted = *names;
    // A folder lists its names in no fixed order, so they are sorted before the comparison. The
    // expected list also shows that "." and ".." are left out.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"name", "target"}));
    // A folder that cannot be read gives no list at all, which keeps it apart from an empty
    // folder.
    EXPECT_FALSE(vcl::FolderNames(dir.File("missing")).has_value());
    EXPECT_TRUE(vcl::FileRemove(dir.File("name")));
    EXPECT_FALSE(vcl::FileRemove(dir.File("name")));
}

TEST(ProcessId, IsThisProcesssId) {
    EXPECT_EQ(vcl::ProcessId(), static_cast<std::uint32_t>(getpid()));
}

// A run held to some processors (taskset) cuts its work for those, not for
// every processor of the machine. Set on a thread of its own, which takes
// the test thread's set and leaves it as it was.
TEST(UsableProcessors, CountsTheAffinityNotTheMachine) {
    cpu_set_t all;
    CPU_ZERO(&all);
    // Process id 0 stands for the calling thread.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(vcl::UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
    std::vector<std::size_t> cpus;
    // Picks up to two processors out of the set already allowed, as others might not be granted.
    // With a single usable processor the loop below runs once.
    for (std::size_t c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
        if (CPU_ISSET(c, &all)) {
            cpus.push_back(c);
        }
    }
    for (std::size_t held = 1; held <= cpus.size(); ++held) {
        unsigned seen = 0;
        // The join comes before "seen" is read, so the two threads do not touch it at the same
        // time.
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < held; ++i) {
                CPU_SET(cpus[i], &some);
            }
            // If the set cannot be applied, "seen" stays 0 and the check below fails, because
            // "held" starts at 1.
            if (sched_setaffinity(0, sizeof some, &some) == 0) {
                seen = vcl::UsableProcessors();
            }
        }).join();
        EXPECT_EQ(seen, held);
    }
}

// The packer reads a folder's section files when an edit path is one: a
// link to a folder is one, a FIFO (which opening would block on) is not.
TEST(IsFolder, TellsFoldersFromEverythingElse) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    WriteFile(dir.File("file"), std::string("x"));
    std::filesystem::create_directory_symlink(dir.File("sub"), dir.File("to-sub"));
    std::filesystem::create_symlink(dir.File("file"), dir.File("to-file"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // Links are followed to what they lead to, so "to-sub" is a folder and "to-file" is not. A
    // slash at the end does not make a folder of a file, and an empty path does not stand for the
    // current folder.
    const std::vector<std::pair<std::string, bool>> cases = {
        {dir.Dir(), true},
        {dir.File("sub"), true},
        {dir.File("to-sub"), true},
        {dir.File("sub") + "/", true},
        {dir.File("file"), false},
        {dir.File("to-file"), false},
        {dir.File("dangling"), false},
        {dir.File("fifo"), false},
        {dir.File("missing"), false},
        {dir.File("file") + "/", false},
        {"", false},
    };
    for (const auto& [path, folder] : cases) {
        EXPECT_EQ(vcl::IsFolder(path), folder) << path;
    }
}

// A file is known by every name it has, links and spellings included, and
// by no other file's name, however alike their bytes. A name renamed over
// is a new file, while its hard link keeps the old one.
TEST(SameFile, KnowsAFileByEveryNameAndNoOtherFile) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir.File("sub"));
    WriteFile(dir.File("a"), std::string("same bytes"));
    // The same bytes as "a", so a comparison by contents would wrongly match the two.
    WriteFile(dir.File("b"), std::string("same bytes"));
    fs::create_hard_link(dir.File("a"), dir.File("sub/hard"));
    fs::create_symlink(dir.File("a"), dir.File("soft"));
    // A relative target is looked up from the folder that holds the link, so "chain" leads to
    // "soft" beside it and from there to "a".
    fs::create_symlink("soft", dir.File("sub/../chain"));
    fs::create_symlink(dir.File("gone"), dir.File("dangling"));
    const std::string a = dir.File("a");
    const std::vector<std::pair<std::string, bool>> cases = {
        {a, true},
        {dir.Dir() + "./a", true},
        {dir.File("sub") + "/../a", true},
        {dir.Dir() + "/a", true},
        {dir.File("sub/hard"), true},
        {dir.File("soft"), true},
        {dir.File("chain"), true},
        {dir.File("b"), false},
        {dir.File("sub"), false},
        {dir.File("dangling"), false},
        {dir.File("missing"), false},
        {"", false},
    };
    // Each pair is asked both ways round, since the answer must not depend on the order.
    for (const auto& [path, same] : cases) {
        EXPECT_EQ(vcl::SameFile(path, a), same) << path;
        EXPECT_EQ(vcl::SameFile(a, path), same) << path;
    }
    // A missing name is not even the same as itself: without a file there is no identity to
    // compare, so equal spelling must not be taken as a shortcut.
    EXPECT_FALSE(vcl::SameFile(dir.File("missing"), dir.File("missing")));
    EXPECT_TRUE(vcl::SameFile(dir.File("sub"), dir.File("sub") + "/."));
    EXPECT_FALSE(vcl::FileIdentity(dir.File("missing")));

    // The name "a" now belongs to what was "b". The hard link still holds the old file, while the
    // soft link goes by name and so reaches the new one.
    ASSERT_TRUE(vcl::FileRename(dir.File("b"), a));
    EXPECT_FALSE(vcl::SameFile(a, dir.File("sub/hard")));
    EXPECT_TRUE(vcl::SameFile(a, dir.File("soft")));
    EXPECT_EQ(ReadFile(dir.File("sub/hard")), "same bytes");
}

// Standard input that reads a file ("< FILE") is that file; a pipe is none.
TEST(StandardInputIdentity, IsTheFileReadOrNothing) {
    TempDir dir;
    WriteFile(dir.File("a"), std::string("x"));
    // Keeps the real standard input, which the test swaps out twice and must give back to the rest
    // of the run.
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    const int file = open(dir.File("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(dup2(file, STDIN_FILENO), 0);
    // Standard input is a descriptor of its own after dup2, so closing this one leaves the file
    // open there.
    close(file);
    const std::optional<vcl::FileId> fromFile = vcl::StandardInputIdentity();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(dup2(ends[0], STDIN_FILENO), 0);
    close(ends[0]);
    close(ends[1]);
    const std::optional<vcl::FileId> fromPipe = vcl::StandardInputIdentity();
    // Put back before the results are checked, so a failed check cannot leave the pipe in place
    // for later tests.
    ASSERT_GE(dup2(saved, STDIN_FILENO), 0);
    close(saved);

    // Two empty optionals compare equal, so the first must be shown to hold a value, or two failed
    // lookups would pass as a match.
    EXPECT_TRUE(fromFile && fromFile == vcl::FileIdentity(dir.File("a")));
    EXPECT_FALSE(fromPipe);
}

// As mkdir -p: every missing folder on the way is made, one that is there is
// no failure, and one that cannot be made says why.
TEST(ForceDirectories, MakesTheFoldersOnTheWay) {
    TempDir dir;
    WriteFile(dir.File("file"), std::string("x"));
    std::filesystem::create_directory(dir.File("there"));
    std::filesystem::create_directory_symlink(dir.File("there"), dir.File("to-there"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    // Repeated slashes, slashes at the end, ".." and a link to a folder on the way are all
    // accepted. A dangling link fails with EEXIST, because its name is taken and yet no folder is
    // there, while a regular file, at the end or on the way, gives ENOTDIR.
    const struct {
        std::string folder;
        int error;
    } rows[] = {
        {dir.File("new"), 0},
        {dir.File("a/b/c"), 0},
        {dir.File("d/e/"), 0},
        {dir.File("f//g///"), 0},
        {dir.File("there"), 0},
        {dir.File("to-there/h"), 0},
        {dir.File("there/../i"), 0},
        {dir.Dir(), 0},
        {"/", 0},
        {"", 0},
        {dir.File("file"), ENOTDIR},
        {dir.File("file/below"), ENOTDIR},
        {dir.File("file/below/deeper"), ENOTDIR},
        {dir.File("dangling"), EEXIST},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vcl::ForceDirectories(row.folder).Error, row.error) << row.folder;
        if (row.error == 0) {
            // An empty path succeeds with nothing to make, and IsFolder is false for it, so it is
            // let off this check.
            EXPECT_TRUE(row.folder.empty() || vcl::IsFolder(row.folder)) << row.folder;
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("file/below")));
}

// A run given a relative folder makes it below the current one.
TEST(ForceDirectories, MakesRelativeFoldersBelowTheCurrentOne) {
    TempDir dir;
    // The current folder is shared by the whole process. It is changed for the one call and
    // restored before the checks, and before the temporary folder goes away.
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(dir.Dir());
    const vcl::SysStatus made = vcl::ForceDirectories("x/y");
    std::filesystem::current_path(was);
    EXPECT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("x/y")));
}

TEST(ErrorText, GivesTheSystemsWords) {
    EXPECT_EQ(vcl::ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(vcl::ErrorText(EACCES), "Permission denied");
    // Ties TooLargeError to the system's own code, so its words come from the same place as the
    // others.
    EXPECT_EQ(vcl::ErrorText(vcl::TooLargeError()), "File too large");
    // A code that the system does not know must still give some text, or a message built from it
    // would end in nothing.
    EXPECT_FALSE(vcl::ErrorText(123456).empty());
}

// Only whole pages inside the span are let go: a byte just outside it, in a
// page that the span covers in part, keeps its value; inside, a byte is its
// old value or zero.
TEST(ForgetPages, LetsGoOfNoByteOutsideTheSpan) {
    // The span runs from byte 150 to byte 65686, which is 65536 bytes. Unless it happens to start
    // on a page boundary, it covers a page in part at each end and whole pages between: at least
    // 15 of them with pages of 4096 bytes. The fill is not zero, so a page wrongly let go at the
    // edges would show.
    std::vector<std::uint8_t> buffer(64 * 1024 + 300, 0xAB);
    const std::size_t from = 150;
    const std::size_t to = buffer.size() - 150;
    vcl::ForgetPages(std::span<std::uint8_t>(buffer).subspan(from, to - from));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + from,
                            [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(to), buffer.end(),
                            [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + from, buffer.begin() + static_cast<std::ptrdiff_t>(to),
                            [](std::uint8_t b) { return b == 0xAB || b == 0; }));
    // An empty span holds no page and must do no harm.
    vcl::ForgetPages({});
}
