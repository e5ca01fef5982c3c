// Failures whose first line is the same tell their causes apart by the
// system's reason on the line below it: one row for each cause a user meets.
#include "ChildProcess.h"
#include "Fixtures.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Nobody's ids, for a run that root's rights would otherwise let through.
constexpr uid_t Nobody = 65534;

struct ReasonCase {
    const char* name;
    // Makes the scene in `dir`, the run's working folder.
    std::function<void(const TempDir& dir, std::optional<OtherHolder>& held)> make;
    std::vector<std::string> args;
    std::string err;
    bool asNobody = false; // run without root's rights, where root has them
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

void Database(const TempDir& dir, const std::string& name = "db.ucar") {
    WriteFile(dir.File(name), ExampleDatabase());
}

const ReasonCase ReasonCases[] = {
    {"MissingDatabase",
     [](const TempDir&, auto&) {},
     {"db.ucar"},
     "db.ucar - File Open Error\n  reason: No such file or directory\n"},
    {"DatabaseNobodyMayRead",
     [](const TempDir& dir, auto&) {
         Database(dir);
         fs::permissions(dir.File("db.ucar"), fs::perms::none);
     },
     {"db.ucar"},
     "db.ucar - File Open Error\n  reason: Permission denied\n",
     true},
    {"DatabaseHeldByAnotherProgram",
     [](const TempDir& dir, auto& held) {
         Database(dir);
         held.emplace(dir.File("db.ucar"));
         ASSERT_TRUE(held->Held());
     },
     {"db.ucar"},
     "db.ucar - File Open Error\n  reason: Resource temporarily unavailable\n"},
    {"DatabaseIsAFolder",
     [](const TempDir& dir, auto&) { fs::create_directory(dir.File("db.ucar")); },
     {"db.ucar"},
     "db.ucar - File Open Error\n  reason: Is a directory\n"},
    {"DatabaseBelowAFile",
     [](const TempDir& dir, auto&) { Database(dir); },
     {"db.ucar/inner.ucar"},
     "db.ucar/inner.ucar - File Open Error\n  reason: Not a directory\n"},
    {"MissingBodyList",
     [](const TempDir& dir, auto&) { Database(dir); },
     {"-b", "body.txt", "db.ucar"},
     "body.txt - File Open Error\n  reason: No such file or directory\n"},
    // The list is loaded early, beside the database, but only the first
    // failure is told, as when the two were loaded one after the other.
    {"MissingDatabaseAndBodyList",
     [](const TempDir&, auto&) {},
     {"-b", "body.txt", "db.ucar"},
     "db.ucar - File Open Error\n  reason: No such file or directory\n"},
    {"OutputFolderIsAFile",
     [](const TempDir& dir, auto&) {
         Database(dir);
         WriteFile(dir.File("out"), std::string("a file"));
     },
     {"-o", "out", "db.ucar"},
     "out - Folder Create Error\n  reason: Not a directory\n"},
    {"OutputFolderInAFolderNobodyMayWrite",
     [](const TempDir& dir, auto&) {
         Database(dir);
         fs::create_directory(dir.File("locked"));
         fs::permissions(dir.File("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
     },
     {"-o", "locked/out/", "db.ucar"},
     "locked/out - Folder Create Error\n  reason: Permission denied\n",
     true},
    {"BatchFolderBelowAFile",
     [](const TempDir& dir, auto&) {
         Database(dir, "a.ucar");
         Database(dir, "b.ucar");
         WriteFile(dir.File("out"), std::string("a file"));
     },
     {"-q", "-o", "out", "a.ucar", "b.ucar"},
     "a.ucar: out/a - Folder Create Error\n  reason: Not a directory\n"
     "b.ucar: out/b - Folder Create Error\n  reason: Not a directory\n"
     "0 of 2 databases done, 2 failed\n"},
    {"SectionFileIsReadOnly",
     [](const TempDir& dir, auto&) {
         Database(dir);
         WriteFile(dir.File("00.txt"), std::string("old\r\n"));
         fs::permissions(dir.File("00.txt"), fs::perms::owner_read);
     },
     {"db.ucar"},
     "00.txt - File Create Error (2)\n  reason: Permission denied\n"},
    {"SectionFileIsAFolder",
     [](const TempDir& dir, auto&) {
         Database(dir);
         fs::create_directory(dir.File("00.txt"));
     },
     {"db.ucar"},
     "00.txt - File Create Error (2)\n  reason: Is a directory\n"},
    {"OutputFolderNobodyMayWrite",
     [](const TempDir& dir, auto&) {
         Database(dir);
         fs::create_directory(dir.File("out"));
         fs::permissions(dir.File("out"),
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
     },
     {"-o", "out", "db.ucar"},
     "out/00.txt - File Create Error (2)\n  reason: Permission denied\n",
     true},
};

class Reason : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reason, FollowsTheMessageOnItsOwnLine) {
    const ReasonCase& c = GetParam();
    TempDir dir;
    std::optional<OtherHolder> held;
    c.make(dir, held);
    ASSERT_FALSE(HasFatalFailure());
    const bool dropRights = c.asNobody && geteuid() == 0;
    if (dropRights) {
        // Nobody must reach the folder and read what the row does not forbid.
        fs::permissions(dir.Path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    } else if (c.asNobody) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    // Nobody may not reach the build tree (a checkout in a home folder): a
    // copy of the tool beside the files runs instead.
    std::string tool = TOLVANE_EXTRACT;
    if (dropRights) {
        tool = (dir.Path() / "tolvane-extract").string();
        fs::copy_file(TOLVANE_EXTRACT, tool);
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    const char* program = tool.c_str();
    const ChildResult r = RunChild(tool, c.args, dir.Path(), [dropRights, program] {
        if (dropRights && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            _exit(125);
        }
        if (dropRights && access(program, X_OK) != 0) {
            _exit(124);
        }
    });
    if (dropRights && r.exitCode == 124) {
        // A root whose own top folder is closed to others (a chroot made in
        // a private temporary folder) lets nobody reach no file at all.
        GTEST_SKIP() << "nobody cannot reach " << tool;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cli, Reason, testing::ValuesIn(ReasonCases), RowName);

// A batch makes each database's folder below a folder that is not there
// yet, with the folders above it, as mkdir -p would.
TEST(Folders, AreMadeWithTheirParents) {
    TempDir dir;
    Database(dir, "a.ucar");
    Database(dir, "b.ucar");
    const ChildResult one = RunTool({"-q", "-o", "new/deep", "a.ucar"}, dir.Path());
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(ListDir(dir.Path() / "new/deep"), std::vector<std::string>{"00.txt"});

    const ChildResult batch = RunTool({"-q", "-o", "other/deep/", "a.ucar", "b.ucar"}, dir.Path());
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(ListDir(dir.Path() / "other/deep"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ListDir(dir.Path() / "other/deep/b"), std::vector<std::string>{"00.txt"});

    // --info writes nothing, so it makes no folder either.
    const ChildResult info = RunTool({"--info", "-o", "unmade", "a.ucar"}, dir.Path());
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_FALSE(fs::exists(dir.Path() / "unmade"));
}

} // namespace
