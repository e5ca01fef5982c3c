// Full disks among many short sections, which helper threads make ahead of
// the writing: by a file size limit and by a small tmpfs of the test's own.
#include "ChildProcess.h"
#include "CliRuns.h"
#include "Fixtures.h"
#include "LineFormat.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A small tmpfs of its own, mounted while this lives; Mounted() is false
// where this user may not mount one.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directory(at_);
        mounted_ = mount("tolvane-test", at_.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            (void)umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// Many short sections are made by helper threads ahead of the writing: a
// disk that fills part way still fails the run with the message of the first
// section that did not fit, and replaces nothing. The file size limit stops
// at a known section, the small disk wherever it is full.
TEST(SafeWriting, ADiskFullAmongManyShortSectionsReplacesNothing) {
    std::vector<int> counts(300, 1000); // 22 KB a file
    counts[150] = 5000;                 // 110 KB
    TempDir root;
    WriteFile(root.File("db.ucar"), Sections(counts, 1));
    const Files clean = CleanRun({"db.ucar"}, root.Path());
    ASSERT_EQ(clean.size(), counts.size());
    for (const bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "a disk of 2 MB" : "files of at most 64 KiB");
        const fs::path out = root.Path() / (disk ? "disk" : "limited");
        std::optional<SmallDisk> small;
        if (disk) {
            small.emplace(out, "size=2m");
        }
        if (disk && !small->Mounted()) {
            GTEST_SKIP() << "this user cannot mount a tmpfs";
        }
        fs::create_directories(out);
        for (int k : {0, 149, 151, 299}) {
            WriteFile((out / SectionFileName(k, ".txt")).string(),
                      "old " + std::to_string(k) + "\r\n");
        }
        const Files before = Snapshot(out);
        const ChildResult r = RunTool({"-o", out.string() + "/", "db.ucar"}, root.Path(), [disk] {
            if (!disk) {
                constexpr rlim_t Limit = 64 * 1024;
                const rlimit limit{Limit, Limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        if (disk) {
            // 300 files of 22 KB do not fit 2 MB: some section from the 80th
            // on is the first that the disk has no room for.
            const std::size_t end =
                r.err.find(".txt - File Write Error (2)\n  reason: No space left on device\n");
            ASSERT_NE(end, std::string::npos) << r.err;
            const int k = std::stoi(r.err.substr(0, end));
            EXPECT_GE(k, 80) << r.err;
            EXPECT_EQ(r.err, SectionFileName(k, ".txt") +
                                 " - File Write Error (2)\n  reason: No space left on device\n");
        } else {
            EXPECT_EQ(r.err, "150.txt - File Write Error (2)\n  reason: File too large\n");
        }
        EXPECT_EQ(Snapshot(out), before);
    }
}

} // namespace
