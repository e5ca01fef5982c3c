// The two messages after which the program ends, each seen in a child process
// that runs a copy of this test program with real faults: run from a folder
// so deep that the system cannot name the executable's path, or with its
// address space capped so that the database's buffer cannot be had. The
// child drives the window and reports what it saw on standard output.
#include "DialogAnswers.h"
#include "Fixtures.h"
#include "Unit1.h"

#include "SysUtils.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Each parent test forks, executes a copy of this binary with a filter that selects one disabled
// test, and compares what that child reported with what it expects. The child installs its event
// watch and dialog answers before the step that fails, runs the application loop to its end, and
// prints lines of the form "child key=value". RunChild collects those lines into a map. The two
// sides share nothing but strings: a key or child test renamed on one side alone turns up as "<not
// reported>" in the parent.
extern char** environ;

namespace {

// --- the child's side ----------------------------------------------------------

void Report(const char* key, const std::string& value) {
    // The parent splits the output at newlines, so a value has to stay on one line to arrive
    // whole.
    std::printf("child %s=%s\n", key, value.c_str());
    // Standard output is a pipe here and therefore fully buffered; flushing each line keeps what
    // was reported even if a signal ends the child later.
    std::fflush(stdout);
}

// Remembers that the form was shown at some time, because the form is already destroyed when
// ReportEnd runs and can no longer be asked.
class ShowWatch : public QObject {
  public:
    bool Shown = false;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->objectName() == "Form1") {
            Shown = true;
        }
        return false;
    }
};

// Call it after Run has returned. The brackets keep messages apart, so two of them read "[a][b]"
// and the parent's comparison checks their number as well as their text.
void ReportEnd(const DialogAnswers& answers, const ShowWatch& watch) {
    std::string messages;
    for (const std::string& text : answers.Messages()) {
        messages += "[" + text + "]";
    }
    Report("messages", messages);
    Report("answered", answers.AllAnswered() ? "yes" : "no");
    Report("shown", watch.Shown ? "yes" : "no");
    Report("forms", vcl::Application->MainForm() == nullptr ? "destroyed" : "alive");
}

// Run only by the parent tests below, never on their own.
TEST(DISABLED_ProgramEndChild, CantGetPath) {
    // If a dialog is never answered, SIGALRM ends the child after 20 seconds and the parent sees
    // exit code -1 instead of waiting on the pipe for ever.
    alarm(20);
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    Report("path", vcl::ExecutablePath());
    DialogAnswers answers;
    answers.PressOk();
    vcl::Application->CreateForm(Form1);
    // Reported before Run, so it tells whether CreateForm alone already led to termination.
    Report("terminated", vcl::Application->Terminated() ? "yes" : "no");
    vcl::Application->Run();
    Report("run", "returned");
    ReportEnd(answers, watch);
}

TEST(DISABLED_ProgramEndChild, MemoryAllocationError) {
    alarm(20);
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    const char* database = std::getenv("TOLVANE_TEST_DATABASE");
    ASSERT_NE(database, nullptr);
    vcl::Application->CreateForm(Form1);
    Form1->Show();

    // Room for the dialogs, far too little for the database's buffer.
    long used = 0;
    {
        // The kernel gives VmSize in kB after a 7-character label, and stol skips the blanks:
        // "VmSize: 300000 kB" becomes 307,200,000 bytes. With the 512 MiB added below, the limit
        // would be 844,070,912, well short of a 2,000,000,000-byte buffer.
        const std::string status = ReadFile("/proc/self/status");
        const std::size_t at = status.find("VmSize:");
        ASSERT_NE(at, std::string::npos);
        used = std::stol(status.substr(at + 7)) * 1024;
    }
    // Only the soft limit changes; the hard one is kept as read. This comes after the form is
    // shown, so that what the window has already mapped is counted in `used`.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(used) + (rlim_t{512} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);

    DialogAnswers answers;
    answers.ChooseFile(database);
    answers.PressOk();
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "Form1") {
            window = widget;
        }
    }
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    Report("terminated", vcl::Application->Terminated() ? "yes" : "no");
    // Has to be read before Run, since the form is gone once Run has returned.
    Report("extract", Form1->Button4.Enabled() ? "enabled" : "disabled");
    vcl::Application->Run();
    Report("run", "returned");
    ReportEnd(answers, watch);
}

// --- the parent's side ---------------------------------------------------------

struct ChildRun {
    int ExitCode = -1; // -1: killed by a signal
    std::map<std::string, std::string> Reported;
    std::string Output;
};

// Runs `program` (in the folder `dir` when that is open, as its path may be too
// long to name) with only `test` selected, and `extra` added to the environment.
ChildRun RunChild(int dir, const std::string& program, const std::string& test,
                  const std::vector<std::string>& extra) {
    // `env` owns the strings and `envp` only points into them, so every entry must be added before
    // the pointers are taken. All of this is built before the fork, leaving only system calls for
    // the child.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=DISABLED_ProgramEndChild." + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string name = program;
    std::vector<char*> argv{name.data(), disabled.data(), filter.data(), nullptr};

    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard error goes into the same pipe, so test failures in the child also appear in
        // Output.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (dir >= 0) {
            // The name is resolved against the open folder, so the length of the full path does
            // not matter.
            execveat(dir, argv[0], argv.data(), envp.data(), 0);
        } else {
            execve(argv[0], argv.data(), envp.data());
        }
        // Reached only when the exec fails. _exit keeps the forked copy from flushing the parent's
        // buffered output a second time.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file. The output is drained
    // before waitpid, because a child blocked on a full pipe would never exit.
    close(fds[1]);
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = read(fds[0], chunk.data(), chunk.size());
        if (n > 0) {
            run.Output.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    while (start < run.Output.size()) {
        std::size_t end = run.Output.find('\n', start);
        if (end == std::string::npos) {
            end = run.Output.size();
        }
        const std::string line = run.Output.substr(start, end - start);
        // Lines from the test framework are passed over. For "child run=returned" the '=' is at 9,
        // so the key is the 3 characters from 6, and the value starts at 10.
        if (line.rfind("child ", 0) == 0) {
            const std::size_t eq = line.find('=');
            run.Reported[line.substr(6, eq - 6)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return run;
}

// A missing key must differ from an empty value, because the path test expects "path" to be
// reported as empty.
std::string Value(const ChildRun& run, const std::string& key) {
    const auto found = run.Reported.find(key);
    return found == run.Reported.end() ? "<not reported>" : found->second;
}

// A folder whose path is longer than the system will name (PATH_MAX, 4096),
// reached one level at a time, holding a copy of this test program.
class DeepFolder {
  public:
    // Each level adds 250 characters and a slash: 20 * 251 = 5020, which is past 4096.
    static constexpr int Levels = 20;

    DeepFolder() {
        const std::string part(250, 'd');
        int fd = open(base_.Path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < Levels && fd >= 0; ++i) {
            // fds_[0] is the temporary folder and fds_[i] the folder i levels below it. Stopping
            // early leaves fewer than Levels + 1 entries, which is how Complete tells a failure.
            fds_.push_back(fd);
            if (mkdirat(fd, part.c_str(), 0755) != 0) {
                return;
            }
            fd = openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        }
        if (fd >= 0) {
            fds_.push_back(fd);
        }
    }
    // Works from the inside out, since a folder can only be removed when empty: first the program,
    // then each level through its parent's descriptor.
    ~DeepFolder() {
        const std::string part(250, 'd');
        if (copied_) {
            unlinkat(fds_.back(), Program, 0);
        }
        for (std::size_t i = fds_.size(); i-- > 0;) {
            if (i + 1 < fds_.size()) {
                unlinkat(fds_[i], part.c_str(), AT_REMOVEDIR);
            }
            close(fds_[i]);
        }
    }
    // A copy would close the same descriptors twice.
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool Complete() const { return fds_.size() == Levels + 1; }
    // Needs at least one open folder, so check Complete first.
    int Innermost() const { return fds_.back(); }

    bool CopyIn(const std::string& source) {
        const std::string bytes = ReadFile(source);
        const int out =
            openat(Innermost(), Program, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (out < 0) {
            return false;
        }
        // Set as soon as the file exists, so that the destructor removes it even after a short
        // write.
        copied_ = true;
        const ssize_t n = write(out, bytes.data(), bytes.size());
        // Must be closed before the copy is run: Linux refuses to execute a file that is open for
        // writing.
        close(out);
        return !bytes.empty() && n == static_cast<ssize_t>(bytes.size());
    }

    static constexpr const char* Program = "window_tests";

  private:
    TempDir base_;
    std::vector<int> fds_;
    bool copied_ = false;
};

TEST(ProgramEnd, CantGetPathIsShownThenTheWindowAppearsAndTheProgramEnds) {
    DeepFolder deep;
    ASSERT_TRUE(deep.Complete());
    ASSERT_TRUE(deep.CopyIn(vcl::ExecutablePath()));

    const ChildRun run = RunChild(deep.Innermost(), DeepFolder::Program, "CantGetPath", {});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The premise of the test: if the path could be named, the checks below would mean nothing.
    ASSERT_EQ(Value(run, "path"), "") << "the system named the deep path after all";
    EXPECT_EQ(Value(run, "messages"), "[Can't Get Path]");
    EXPECT_EQ(Value(run, "answered"), "yes");
    EXPECT_EQ(Value(run, "terminated"), "yes");
    EXPECT_EQ(Value(run, "shown"), "yes");
    EXPECT_EQ(Value(run, "run"), "returned");
    EXPECT_EQ(Value(run, "forms"), "destroyed");
}

TEST(ProgramEnd, MemoryAllocationErrorIsShownThenTheProgramEnds) {
    if (AddressSanitizerBuild) {
        GTEST_SKIP() << "AddressSanitizer reserves the address space and aborts on a failed "
                        "allocation instead of throwing";
    }
    TempDir dir;
    const std::string database = dir.File("huge.usedcar");
    WriteFile(database, Header());
    // Still below 2^31, so the size fits a signed 32-bit integer and the failure is the
    // allocation, not the size.
    std::filesystem::resize_file(database, 2'000'000'000); // sparse

    const ChildRun run = RunChild(-1, vcl::ExecutablePath(), "MemoryAllocationError",
                                  {"TOLVANE_TEST_DATABASE=" + database});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Value(run, "messages"), "[Memory allocation Error]");
    EXPECT_EQ(Value(run, "answered"), "yes");
    EXPECT_EQ(Value(run, "terminated"), "yes");
    EXPECT_EQ(Value(run, "extract"), "disabled");
    EXPECT_EQ(Value(run, "run"), "returned");
    EXPECT_EQ(Value(run, "forms"), "destroyed");
}

} // namespace
