// Loading the database and the body list: every step's failure, with real
// faults, and what is held afterwards.
#include "BodyList.h"
#include "Fixtures.h"
#include "SourceFile.h"
#include "SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Loads are driven through their failures at open, seek, read, allocation and tag check, and each
// outcome is checked together with what the HeldFile holds afterwards. Table cases go through
// CheckCase, which first fills the HeldFile with the example database, so that data kept, released
// and replaced can be told apart. An open or seek failure leaves the old data in place, while a
// short read, a failed allocation or a wrong tag leaves nothing held. Two tests touch process-wide
// state: the wait for a held file is set back to zero, and the address-space limit is lowered only
// in a forked child.
enum class After { Kept, Released, NewHeld };

struct LoadCase {
    const char* name;
    // Makes the file to load in `dir` and returns its path; "" skips the case.
    std::function<std::string(const TempDir& dir)> make;
    LoadStatus status;
    const char* suffix; // appended to the path; the whole message when there is no path
    After after;
};

// The file starts with a valid tag and is extended to `size`, so its length is the only thing a
// load can object to. An empty return means the file could not be made, which CheckCase reports as
// a failure.
std::string Sparse(const TempDir& dir, std::uintmax_t size) {
    const std::string path = dir.File("sparse");
    return WriteSparse(path, Bytes{'U', 'C', 'A', 'R', 0}, size) ? path : std::string();
}

// sysfs files claim 4096 bytes and deliver a few: a read that comes up short.
std::string ShortReadFile(const TempDir&) {
    const char* path = "/sys/devices/system/cpu/online";
    const int handle = vcl::FileOpen(path);
    if (handle < 0) {
        return {};
    }
    // The offset of the end is the size the file claims, and the size a load would expect to read.
    const std::int32_t size = vcl::FileSeek(handle, 0, vcl::SeekOrigin::End);
    // Closed before the path is returned, because a load is refused while another handle holds the
    // file.
    vcl::FileClose(handle);
    // The claim must exceed 64 bytes to count as larger than the short text delivered; otherwise
    // the path is withheld and the test that asked for it skips.
    return size > 64 ? path : std::string();
}

std::string WithBytes(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.File("input");
    WriteFile(path, bytes);
    return path;
}

// The cases every held file shares; the held file starts as the example
// database so that "kept" can be told from "released".
std::vector<LoadCase> CommonCases() {
    // These loads stop at the open or the seek, before the held data is touched, hence Kept
    // throughout. The size 2147483648 is one more than a signed 32-bit size can express, so it is
    // the smallest that must fail at the seek.
    return {
        {"missing", [](const TempDir& d) { return d.File("missing"); }, LoadStatus::Failed,
         " - File Open Error", After::Kept},
        {"folder",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.File("folder"));
             return d.File("folder");
         },
         LoadStatus::Failed, " - File Open Error", After::Kept},
        {"2 GiB", [](const TempDir& d) { return Sparse(d, 2147483648); }, LoadStatus::Failed,
         " - File Seek Error", After::Kept},
    };
}

// Runs one case against either loader, since both have the same signature. The order matters: the
// example is loaded first, then the case's file into the same HeldFile, and only then are message,
// state and file handle looked at.
void CheckCase(const LoadCase& c,
               const std::function<LoadOutcome(const std::string&, HeldFile&)>& load) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.make(dir);
    ASSERT_FALSE(path.empty()) << "cannot make the fixture";
    const Bytes before = ExampleDatabase();
    WriteFile(dir.File("before"), before);
    HeldFile held;
    // The first load uses the loader under test too; the example has a valid tag and so suits
    // LoadSource as well as LoadBodyList.
    ASSERT_EQ(load(dir.File("before"), held).Status, LoadStatus::Loaded);

    const LoadOutcome outcome = load(path, held);
    EXPECT_EQ(outcome.Status, c.status);
    // A successful load must leave the message empty; a failed one must name the path exactly as
    // it was passed in, followed by the step's text.
    EXPECT_EQ(outcome.Message, c.status == LoadStatus::Loaded ? "" : path + c.suffix);
    switch (c.after) {
    case After::Kept:
        ASSERT_TRUE(held.Held());
        // Size and bytes are both compared, so a load that failed after overwriting part of the
        // old buffer would show.
        EXPECT_EQ(held.Size, 40);
        EXPECT_EQ(std::memcmp(held.Data.get(), before.data(), before.size()), 0);
        break;
    case After::Released:
        EXPECT_FALSE(held.Held());
        break;
    case After::NewHeld:
        ASSERT_TRUE(held.Held());
        EXPECT_EQ(static_cast<std::uintmax_t>(held.Size), std::filesystem::file_size(path));
        // The byte just behind the data must be zero, also for an empty file, where it is Data[0].
        EXPECT_EQ(held.Data[static_cast<std::size_t>(held.Size)], 0);
        break;
    }
    // Every road closes the file: it can be held again at once.
    if (std::filesystem::is_regular_file(path)) {
        // FileOpen refuses a file that another handle holds, so a handle leaked by the load shows
        // up here. The missing file and the folder are passed over by the test above, as neither
        // is a regular file.
        const int handle = vcl::FileOpen(path);
        EXPECT_GE(handle, 0) << "left open";
        vcl::FileClose(handle);
    }
}

} // namespace

TEST(LoadSource, EachStepFailsWithItsMessageAndLeavesItsState) {
    std::vector<LoadCase> cases = CommonCases();
    const auto bytes = [](std::string text) {
        // The text is captured by value because the maker runs later, inside CheckCase, when the
        // argument of `bytes` is gone.
        return [text](const TempDir& d) { return WithBytes(d, text); };
    };
    // A wrong tag is noticed only after the new file has been read in, so the example is already
    // gone and the outcome is Released, not Kept. Texts with embedded zeros are given their
    // length, since the string would otherwise end at the first zero.
    cases.insert(
        cases.end(),
        {
            {"empty", bytes(""), LoadStatus::Failed, " - Unknown File Type", After::Released},
            {"tag without its zero", bytes("UCAR"), LoadStatus::Failed, " - Unknown File Type",
             After::Released},
            {"tag then non-zero", bytes("UCAR1234"), LoadStatus::Failed, " - Unknown File Type",
             After::Released},
            {"lowercase tag", bytes(std::string("ucar\0\0\0\0", 8)), LoadStatus::Failed,
             " - Unknown File Type", After::Released},
            {"tag and zero alone", bytes(std::string("UCAR\0", 5)), LoadStatus::Loaded, "",
             After::NewHeld},
            {"tag, zero and anything", bytes(std::string("UCAR\0\xff\x01zz", 9)),
             LoadStatus::Loaded, "", After::NewHeld},
        });
    for (const LoadCase& c : cases) {
        CheckCase(c, LoadSource);
    }
}

TEST(LoadBodyList, EachStepFailsWithItsMessageAndAnyTextLoads) {
    std::vector<LoadCase> cases = CommonCases();
    const auto bytes = [](std::string text) {
        return [text](const TempDir& d) { return WithBytes(d, text); };
    };
    // The body list has no tag to check: the empty file that LoadSource rejects loads here, and so
    // do a leading zero and control bytes.
    cases.insert(cases.end(), {
                                  {"empty", bytes(""), LoadStatus::Loaded, "", After::NewHeld},
                                  {"any bytes", bytes(std::string("\0\x01 not a list", 13)),
                                   LoadStatus::Loaded, "", After::NewHeld},
                              });
    for (const LoadCase& c : cases) {
        CheckCase(c, LoadBodyList);
    }
}

TEST(LoadSource, AShortReadFailsAndReleasesTheNewBuffer) {
    // The sysfs file is one path for the whole machine, unlike those in a TempDir, so the turn is
    // taken before the first open and kept until the test ends.
    const SharedFileTurn turn;
    TempDir probe;
    if (ShortReadFile(probe).empty()) {
        GTEST_SKIP() << "no sysfs file here gives a short read";
    }
    // Unlike an open or seek failure, a short read comes after the old data was given up, so
    // nothing is held.
    const LoadCase c{"short read", ShortReadFile, LoadStatus::Failed, " - File Read Error",
                     After::Released};
    CheckCase(c, LoadSource);
    CheckCase(c, LoadBodyList);
}

TEST(LoadSource, AFileHeldByAnotherHandleIsRefusedAndTheHeldDataStays) {
    TempDir dir;
    const std::string path = dir.File("db");
    WriteFile(path, ExampleDatabase());
    HeldFile held;
    ASSERT_EQ(LoadSource(path, held).Status, LoadStatus::Loaded);

    // An optional lets the test drop the other handle by reset() at a chosen moment, here after
    // both loads and before the checks.
    std::optional<OtherHolder> other(std::in_place, path);
    ASSERT_TRUE(other->Held());
    const LoadOutcome source = LoadSource(path, held);
    // Starts out empty, so the refused load must leave it empty, while `held` must still have the
    // database from before.
    HeldFile body;
    const LoadOutcome list = LoadBodyList(path, body);
    other.reset();

    EXPECT_EQ(source.Status, LoadStatus::Failed);
    EXPECT_EQ(source.Message, path + " - File Open Error");
    EXPECT_EQ(list.Message, path + " - File Open Error");
    EXPECT_TRUE(held.Held());
    EXPECT_FALSE(body.Held());
}

// A load set to wait takes a file another handle lets go of meanwhile, as
// when tolvane-pack starts on the file tolvane-diff is still reading; one
// held all along fails as at once, only later. The wait is the process's,
// so it is put back to none for the tests after.
TEST(LoadHeldFile, WaitsWhileAnotherHandleHoldsTheFileUpToTheWaitSet) {
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        std::optional<std::chrono::milliseconds> letGoAfter; // none: held all along
        bool loads;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"no wait, held", milliseconds(0), milliseconds(300), false},
        {"let go within the wait", milliseconds(5000), milliseconds(300), true},
        {"held past the wait", milliseconds(400), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("db");
        WriteFile(path, ExampleDatabase());
        std::optional<OtherHolder> other(std::in_place, path);
        ASSERT_TRUE(other->Held());
        // Stays without a thread when the file is held all along, which is why joinable() is asked
        // before the join.
        std::thread letGo;
        if (c.letGoAfter) {
            // `other` is used by reference, so the thread must be joined before it leaves scope.
            // No ASSERT may stand between here and the join: it would return early and destroy a
            // joinable thread, which ends the process.
            letGo = std::thread([&other, after = *c.letGoAfter] {
                std::this_thread::sleep_for(after);
                other.reset();
            });
        }
        SetHeldFileWait(c.wait);
        HeldFile held;
        const auto start = std::chrono::steady_clock::now();
        const LoadOutcome outcome = LoadSource(path, held);
        const auto took = std::chrono::steady_clock::now() - start;
        // Reset before any check, so a failed expectation cannot carry the wait over into later
        // tests.
        SetHeldFileWait(milliseconds(0));
        if (letGo.joinable()) {
            letGo.join();
        }
        if (c.loads) {
            EXPECT_EQ(outcome.Status, LoadStatus::Loaded) << outcome.Message;
            EXPECT_EQ(held.Bytes().size(), ExampleDatabase().size());
            // The handle goes after 300 ms, but that sleep may begin slightly before `start` is
            // taken, so 50 ms are allowed for. A load that finished sooner would not have waited
            // for the release.
            EXPECT_GE(took, milliseconds(250));
        } else {
            EXPECT_EQ(outcome.Status, LoadStatus::Failed);
            EXPECT_EQ(outcome.Message, path + " - File Open Error");
            // The error code must tell a file held elsewhere from other reasons for the same open
            // error message.
            EXPECT_TRUE(vcl::IsHeldElsewhereError(outcome.Error)) << outcome.Error;
            EXPECT_FALSE(held.Held());
            // Both bounds follow the wait set: with 400 ms the load must take at least 400 and
            // less than 1900 ms, and with none less than 1500.
            EXPECT_GE(took, c.wait);
            EXPECT_LT(took, c.wait + milliseconds(1500));
        }
    }
}

TEST(LoadSource, ASecondDatabaseReplacesTheFirst) {
    TempDir dir;
    Bytes second = Header();
    // The smallest table: one offset at 8 that gives the file's own end, 12, and thus no section.
    PutI32(second, 12);
    WriteFile(dir.File("first"), ExampleDatabase());
    WriteFile(dir.File("second"), second);
    HeldFile held;
    ASSERT_EQ(LoadSource(dir.File("first"), held).Status, LoadStatus::Loaded);
    ASSERT_EQ(LoadSource(dir.File("second"), held).Status, LoadStatus::Loaded);
    EXPECT_EQ(held.Size, 12);
    EXPECT_EQ(std::memcmp(held.Data.get(), second.data(), second.size()), 0);
    // The first database was 40 bytes long, so without a new terminator byte 12 could still be one
    // of its own.
    EXPECT_EQ(held.Data[12], 0);
}

// A run of files read into one buffer: a shorter one leaves nothing of the
// longer one after its end, and a longer one than the room is read whole.
TEST(LoadHeldFile, ReadsALaterFileIntoTheRoomItHasAndTerminatesItAgain) {
    TempDir dir;
    // Filled with non-zero bytes, so that anything left behind after the shorter file is seen.
    const Bytes longer(5000, 0xAB);
    const Bytes shorter(40, 0xCD);
    Bytes longest(9000);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        // The value wraps at 256, so the content varies along the file and a shifted or repeated
        // piece would not compare equal as it might with one fill byte.
        longest[i] = static_cast<std::uint8_t>(i);
    }
    WriteFile(dir.File("longer"), longer);
    WriteFile(dir.File("shorter"), shorter);
    WriteFile(dir.File("longest"), longest);
    HeldFile held;
    ASSERT_EQ(LoadHeldFile(dir.File("longer"), held).Status, LoadStatus::Loaded);
    const std::uint8_t* const buffer = held.Data.get();
    ASSERT_EQ(LoadHeldFile(dir.File("shorter"), held).Status, LoadStatus::Loaded);
    // 40 bytes fit where 5000 were, so the same allocation must be used again.
    EXPECT_EQ(held.Data.get(), buffer);
    ASSERT_EQ(held.Size, 40);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), held.Data.get()));
    EXPECT_TRUE(std::all_of(held.Data.get() + 40, held.Data.get() + 40 + HeldFile::Spare,
                            [](std::uint8_t b) { return b == 0; }));
    // 9000 bytes exceed the room of the first load, so the buffer may move here and `buffer` must
    // not be used from now on.
    ASSERT_EQ(LoadHeldFile(dir.File("longest"), held).Status, LoadStatus::Loaded);
    ASSERT_EQ(held.Size, 9000);
    EXPECT_TRUE(std::equal(longest.begin(), longest.end(), held.Data.get()));
    EXPECT_EQ(held.Data[9000], 0);
}

// Only the allocation can fail on a database of 2 GiB - 1 under a lowered
// address-space limit; it runs in a child so the limit stays there.
TEST(LoadSource, AFailedAllocationIsFatalAndHoldsNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "no per-process address-space limit to lower on Windows (a job object "
                    "would limit the whole test program)";
#else
    if (AddressSanitizerBuild) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    }
    for (const auto& load : {LoadSource, LoadBodyList}) {
        TempDir dir;
        // 2147483647 is the largest signed 32-bit size, so the seek still succeeds and the load
        // gets as far as the allocation.
        const std::string path = Sparse(dir, 2147483647);
        ASSERT_FALSE(path.empty());
        WriteFile(dir.File("small"), ExampleDatabase());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HeldFile held;
            // Something is held before the big load, so the check below also shows that the old
            // data is released when the allocation fails.
            if (load(dir.File("small"), held).Status != LoadStatus::Loaded) {
                // _exit leaves without running destructors or the test framework's end, so the
                // child does not delete the TempDir it shares with the parent. Each step has its
                // own code, as the child reports only through its exit status.
                _exit(10);
            }
            // 1 GiB is half of what the file needs, so its buffer cannot be mapped. The small load
            // comes first, while there is no such limit.
            const rlimit limit{1u << 30, 1u << 30};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(11);
            }
            const LoadOutcome outcome = load(path, held);
            if (outcome.Status != LoadStatus::Fatal) {
                _exit(12);
            }
            if (outcome.Message != "Memory allocation Error") {
                _exit(13);
            }
            if (held.Held()) {
                _exit(14);
            }
            const int handle = vcl::FileOpen(path); // closed, not left to the end
            _exit(handle >= 0 ? 0 : 15);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Tells a child killed by a signal from one that ended with a code; only the latter has an
        // exit status to read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "see the exit codes in the child";
    }
#endif
}

namespace {

// A stream read to its end: the bytes, the terminator behind them, and the
// tag check of a database; larger than one read, so that the buffer grows.
TEST(LoadHeldStream, ReadsToTheEndAndTheTagIsCheckedAfter) {
    Bytes big = ExampleDatabase();
    // Starts behind the example's 40 bytes, so the tag at the front stays valid while the total
    // reaches 300000.
    for (std::size_t i = big.size(); i < 300000; ++i) {
        big.push_back(static_cast<std::uint8_t>(i * 7));
    }
    struct Case {
        Bytes bytes;
        const char* tagMessage; // "" when the tag is right
    };
    const Case cases[] = {{{}, "standard input - Unknown File Type"},
                          {ExampleDatabase(), ""},
                          {big, ""},
                          {Bytes{'U', 'C', 'A', 'R'}, "standard input - Unknown File Type"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        if (!c.bytes.empty()) { // an empty vector's data() may be null
            ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), stream), c.bytes.size());
        }
        // Needed between writing and reading the same stream, and it puts the position back to the
        // first byte.
        std::rewind(stream);
        HeldFile held;
        const LoadOutcome loaded = LoadHeldStream("standard input", stream, held);
        std::fclose(stream);
        // Loading a stream checks no tag, so even the empty one and the bare four letters count as
        // loaded here.
        ASSERT_EQ(loaded.Status, LoadStatus::Loaded) << loaded.Message;
        ASSERT_EQ(held.Size, static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), held.Data.get()));
        // All Spare bytes behind the data must be zero, not just the first, also when the stream
        // was empty.
        for (std::int32_t i = 0; i < HeldFile::Spare; ++i) {
            ASSERT_EQ(held.Data[static_cast<std::size_t>(held.Size + i)], 0) << i;
        }
        const LoadOutcome tagged = CheckSourceTag("standard input", held);
        EXPECT_EQ(tagged.Message, c.tagMessage);
        // CheckSourceTag releases the data when the tag is wrong and leaves it held when it is
        // right, so held and an empty message go together.
        EXPECT_EQ(held.Held(), std::string(c.tagMessage).empty());
    }
}

// A stream that cannot be read (opened for writing only) is a read error,
// and what was held stays.
TEST(LoadHeldStream, AFailedReadIsAReadErrorAndKeepsWhatIsHeld) {
#if defined(_WIN32)
    GTEST_SKIP() << "the C runtime's fread on a stream opened for writing reports its end, "
                    "not an error, so there is no failed read to make";
#endif
    TempDir dir;
    WriteFile(dir.File("db"), ExampleDatabase());
    HeldFile held;
    ASSERT_EQ(LoadSource(dir.File("db"), held).Status, LoadStatus::Loaded);
    // Opened for writing only, so the first read sets the stream's error flag instead of reaching
    // an end, which would pass for an empty input.
    std::FILE* stream = std::fopen(dir.File("out").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    const LoadOutcome outcome = LoadHeldStream("standard input", stream, held);
    std::fclose(stream);
    EXPECT_EQ(outcome.Status, LoadStatus::Failed);
    EXPECT_EQ(outcome.Message, "standard input - File Read Error");
    // The size is still the example's 40, so the failed stream has not replaced what LoadSource
    // put there.
    EXPECT_EQ(held.Size, static_cast<std::int32_t>(ExampleDatabase().size()));
}

} // namespace
