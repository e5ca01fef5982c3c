// tolvane-pack's command line and its writer in process, on every system:
// what each line reads into, and what the database writer refuses, keeps
// and removes.
#include "PackOptions.h"
#include "Fixtures.h"
#include "PackRun.h"
#include "SectionFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// One command line and what it must parse to. The program's name is left out of args, and problem
// stays empty unless the row expects a usage error.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    Request what;
    PackOptions read; // compared when `what` is Run
    std::string problem = {};
};

// GoogleTest finds this overload by argument type and prints the row's name in place of a dump of
// its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Sets the three values that nearly every row needs. The other options keep their defaults, so a
// row also checks that its line switched on nothing else.
PackOptions Read(std::string base, std::string output, std::vector<std::string> edits) {
    PackOptions options;
    options.Base = std::move(base);
    options.Output = std::move(output);
    options.Edits = std::move(edits);
    return options;
}

// Works on its own copy and returns it, so a row can state its extra options within a single
// expression.
template <class Change> PackOptions With(PackOptions options, Change change) {
    change(options);
    return options;
}

class PackLine : public testing::TestWithParam<LineCase> {};

TEST_P(PackLine, ReadsWhatItSays) {
    const LineCase& c = GetParam();
    // The program's name takes the first place, as in main. The pointers added after it borrow
    // from the strings in c.args, which outlive the call.
    std::vector<const char*> argv{"tolvane-pack"};
    for (const std::string& arg : c.args) {
        argv.push_back(arg.c_str());
    }
    const ParsedPackLine parsed = ParsePackLine(static_cast<int>(argv.size()), argv.data());
    // Fatal, because comparing options means nothing once the kind of request is wrong; the
    // parser's own message is printed to show why.
    ASSERT_EQ(parsed.What, c.what) << parsed.Problem;
    EXPECT_EQ(parsed.Problem, c.problem);
    // Rows for help, version and usage errors leave `read` empty, so their options are not
    // compared.
    if (c.what != Request::Run) {
        return;
    }
    const PackOptions& got = parsed.Given;
    EXPECT_EQ(got.Base, c.read.Base);
    // Output is empty when the line sends the database to standard output, and equals Base under
    // --in-place.
    EXPECT_EQ(got.Output, c.read.Output);
    EXPECT_EQ(got.ToStandardOutput, c.read.ToStandardOutput);
    EXPECT_EQ(got.InPlace, c.read.InPlace);
    EXPECT_EQ(got.DryRun, c.read.DryRun);
    EXPECT_EQ(got.Quiet, c.read.Quiet);
    EXPECT_EQ(got.HaveBodyList, c.read.HaveBodyList);
    EXPECT_EQ(got.BodyList, c.read.BodyList);
    // Compared in order: x.csv, -, y must come back as those three entries, with the dash kept as
    // an edit and not opened or dropped.
    EXPECT_EQ(got.Edits, c.read.Edits);
}

// The rows pin down how values bind and which request wins. In -V --base the version request comes
// first, so the missing value is not reported, while in -- --help the second word is an edit and
// the line fails for lack of a base. --base= gives an empty value, which counts as given. RowName
// supplies the test names, which GoogleTest needs to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Pack, PackLine,
    testing::Values(
        LineCase{"Plain", {"--base", "b", "-o", "o", "e"}, Request::Run, Read("b", "o", {"e"})},
        LineCase{"OutputDashIsStandardOutput",
                 {"--base=b", "-o", "-", "e"},
                 Request::Run,
                 With(Read("b", "", {"e"}), [](PackOptions& o) { o.ToStandardOutput = true; })},
        LineCase{"OutputDashAttached",
                 {"--base=b", "-o-", "e"},
                 Request::Run,
                 With(Read("b", "", {"e"}), [](PackOptions& o) { o.ToStandardOutput = true; })},
        LineCase{"DashAmongEditsIsPassedOn",
                 {"--base", "b", "--dry-run", "x.csv", "-", "y"},
                 Request::Run,
                 With(Read("b", "", {"x.csv", "-", "y"}), [](PackOptions& o) { o.DryRun = true; })},
        LineCase{"InPlaceWritesTheBase",
                 {"--in-place", "--base", "b", "e"},
                 Request::Run,
                 With(Read("b", "b", {"e"}), [](PackOptions& o) { o.InPlace = true; })},
        LineCase{"BundledQuietAndBodyList",
                 {"-qb", "names", "--base", "b", "-oo", "e"},
                 Request::Run,
                 With(Read("b", "o", {"e"}),
                      [](PackOptions& o) {
                          // In -qb names, q is a flag and b takes the next argument as its value;
                          // in -oo the second o is the value attached to -o.
                          o.Quiet = true;
                          o.HaveBodyList = true;
                          o.BodyList = "names";
                      })},
        LineCase{"ABodyListNamedLikeHelp",
                 {"-qb", "-h", "--base", "b", "-o", "o", "e"},
                 Request::Run,
                 With(Read("b", "o", {"e"}),
                      [](PackOptions& o) {
                          // The argument after -qb belongs to b, so -h is a body list's name here
                          // and does not ask for help.
                          o.Quiet = true;
                          o.HaveBodyList = true;
                          o.BodyList = "-h";
                      })},
        LineCase{"ABaseNamedLikeVersion",
                 {"--base", "-V", "-o", "o", "e"},
                 Request::Run,
                 Read("-V", "o", {"e"})},
        LineCase{"AfterDoubleDashEverythingIsAnEdit",
                 {"--base", "b", "-o", "o", "--", "-q", "--help", "-"},
                 Request::Run,
                 Read("b", "o", {"-q", "--help", "-"})},
        LineCase{"LastBaseWins",
                 {"--base", "a", "--base", "b", "-o", "o", "e"},
                 Request::Run,
                 Read("b", "o", {"e"})},
        LineCase{"HelpInABundle", {"-qh"}, Request::Help, {}},
        LineCase{"VersionBeforeAMissingValue", {"-V", "--base"}, Request::Version, {}},
        LineCase{"HelpAfterDoubleDashIsAnEdit",
                 {"--", "--help"},
                 Request::UsageError,
                 {},
                 "no --base DATABASE given"},
        LineCase{
            "BaseWithoutValue", {"e", "--base"}, Request::UsageError, {}, "--base needs a value"},
        LineCase{
            "EmptyEqualsIsAValue", {"--base=", "-o", "o", "e"}, Request::Run, Read("", "o", {"e"})},
        LineCase{"StandardInputTwice",
                 {"--base", "b", "-o", "o", "-", "e", "-"},
                 Request::UsageError,
                 {},
                 "standard input can be read once: give - once among EDITS"},
        LineCase{"QuietTakesNoValue",
                 {"--quiet=1", "--base", "b", "-o", "o", "e"},
                 Request::UsageError,
                 {},
                 "--quiet takes no value"}),
    RowName);

// ---------------------------------------------------------------------------
// The database writer

const std::string Packed = "UCAR\0 the new database"s;

// A new name and one that holds an older database, which is replaced; a
// folder that is not there yet is made, with the folders above it.
TEST(PackWrite, ADatabaseIsWrittenWholeWithNothingBeside) {
    const TempDir dir;
    WriteFile(dir.File("old.usedcar"), std::string("old"));
    // Packed is 22 bytes with a null after UCAR. Its s suffix keeps the whole literal, where a
    // plain C string would end after four bytes, so a writer that stopped at the null would fail
    // the comparison below.
    const Bytes bytes(Packed.begin(), Packed.end());
    for (const std::string name : {"new.usedcar", "old.usedcar", "a/b/made.usedcar"}) {
        EXPECT_EQ(WriteDatabase(dir.File(name), bytes).Message, "") << name;
        EXPECT_EQ(ReadFile(dir.File(name)), Packed) << name;
    }
    // The names must match exactly, so a temporary or lock file left at this level would fail the
    // test. The folder a stands for the whole made path.
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"a", "new.usedcar", "old.usedcar"}));
}

// Refused before anything is written: the name as it was, nothing beside,
// and the system's code for why.
TEST(PackWrite, AFolderOrAReadOnlyFileIsRefusedAsACreateError) {
    const TempDir dir;
    fs::create_directory(dir.Path() / "folder");
    WriteFile(dir.File("read-only.usedcar"), std::string("keep"));
    WriteFile(dir.File("file"), std::string("in the way"));
    // All three write bits go. On POSIX a rename over a file asks for write permission on the
    // folder and not on the file, so a writer that swaps a new file in must look at the file's own
    // mode to refuse this one.
    fs::permissions(dir.Path() / "read-only.usedcar",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Bytes bytes(Packed.begin(), Packed.end());
    // Each row gives the name to write, the whole message and the system's error code, which
    // InTheWay supplies. The last row asks for file/new.usedcar, but its message names only file,
    // the part that cannot become a folder.
    const struct {
        std::string name;
        std::string message;
        int error;
    } rows[] = {
        {"folder", dir.File("folder") + " - File Create Error (2)", InTheWay.Folder},
        {"read-only.usedcar", dir.File("read-only.usedcar") + " - File Create Error (2)",
         InTheWay.ReadOnly},
        {"file/new.usedcar", dir.File("file") + " - Folder Create Error", InTheWay.FileAsFolder},
    };
    for (const auto& row : rows) {
        const Problem problem = WriteDatabase(dir.File(row.name), bytes);
        EXPECT_EQ(problem.Message, row.message);
        EXPECT_EQ(problem.Error, row.error) << row.name;
    }
    // The same three entries as before the calls: no refused write added a name or removed one.
    EXPECT_EQ(ListDir(dir.Path()),
              (std::vector<std::string>{"file", "folder", "read-only.usedcar"}));
    EXPECT_EQ(ReadFile(dir.File("read-only.usedcar")), "keep");
    // Windows will not delete a read-only file, so the write permission is put back for the folder
    // to be removable. The checks above are not fatal, so a failed one still reaches this line.
    fs::permissions(dir.Path() / "read-only.usedcar", fs::perms::owner_write,
                    fs::perm_options::add);
}

// What an ended run left in the database's folder goes, whoever left it: a
// lock file that no one holds and the temporary files of its name. A name of
// the pattern with no lock file is none of ours. An unknown process id is one
// no system hands out.
TEST(PackWrite, StaleTemporaryFilesInTheFolderAreRemoved) {
    const TempDir dir;
    // The stem shared by one run's files: its lock is the stem with .lock, and its first temporary
    // file is the stem with -0.tmp.
    const std::string run = std::string(OutputSet::TemporaryPrefix) + "4294967000-2";
    // This belongs to run 3 of the same process id, for which no lock file is made, so it has to
    // stay.
    const std::string loose = std::string(OutputSet::TemporaryPrefix) + "4294967000-3-0.tmp";
    // Starts just like the stale file of run 2, whose lock does exist, but ends in .keep. It
    // survives only if the whole name is matched and not just its beginning.
    const std::string other = run + "-0.tmp.keep";
    WriteFile(dir.File(run + ".lock"), std::string());
    WriteFile(dir.File(run + "-0.tmp"), std::string("half"));
    WriteFile(dir.File(loose), std::string("mine"));
    WriteFile(dir.File(other), std::string("mine"));
    const Bytes bytes(Packed.begin(), Packed.end());
    // Writing a database under an unrelated name is what sets off the removal.
    EXPECT_EQ(WriteDatabase(dir.File("new.usedcar"), bytes).Message, "");
    // The lock and run 2's temporary file are gone. The two kept names first differ at 2 and 3,
    // which gives their order here.
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{other, loose, "new.usedcar"}));
}

#ifndef _WIN32
// The file that replaces a database takes its permissions, and a write
// error names the path as given.
TEST(PackWrite, TheReplacedFilesModeIsKeptAndAFullDiskNamesThePath) {
    const TempDir dir;
    const std::string path = dir.File("db.usedcar");
    WriteFile(path, std::string("old"));
    // Mode 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // mode that was not carried over would show.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Bytes bytes(Packed.begin(), Packed.end());
    // Fatal, since the second half relies on the file already holding Packed.
    ASSERT_EQ(WriteDatabase(path, bytes).Message, "");
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Four bytes are fewer than the 22 to be written, so the next write must fail. The limit comes
    // after the first write, which has to succeed.
    const FileSizeLimit limit(4);
    // Without the limit in force the write would succeed and the checks below would test nothing.
    ASSERT_TRUE(limit.Set());
    EXPECT_EQ(WriteDatabase(path, bytes).Message, path + " - File Write Error (2)");
    // The failed write must leave the earlier database whole, not cut to four bytes.
    EXPECT_EQ(ReadFile(path), Packed);
    // The failed run also has to clear away its own temporary and lock files.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"db.usedcar"});
}
#endif

} // namespace
