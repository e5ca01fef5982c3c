// The window program's command line, run as a child with no display at
// all: --help and --version are answered before the toolkit starts, every
// other argument is ignored and the window is what it tries to open.
#include "ChildProcess.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string NoDisplay =
    "This program shows a window, but there is no display: DISPLAY and WAYLAND_DISPLAY are "
    "not set.\nStart it from a desktop session, or use tolvane-extract on the command line.\n";

TEST(WindowProgramArguments, HelpAndVersionNeedNoDisplayAndEveryOtherArgumentIsIgnored) {
    struct Row {
        std::vector<std::string> Args;
        // Qt's X11 platform asked for by name: it aborts the program when
        // it finds no display, so only an answer given before it starts
        // passes with it.
        bool X11 = false;
        int Exit = 0;
        std::string Out; // a prefix of standard output for the help
        std::string Err;
    };
    const std::string version = "tolvane " TOLVANE_VERSION "\n";
    const std::vector<Row> rows{
        {{"--version"}, true, 0, version, ""},
        {{"-V"}, true, 0, version, ""},
        {{"a.usedcar", "--version"}, true, 0, version, ""},
        {{"--help"}, true, 0, "Usage: tolvane [--help | --version]\n", ""},
        {{"-h", "--version"}, true, 0, "Usage: tolvane [--help | --version]\n", ""},
        // Nothing to answer: the window is started, and there is no display.
        {{}, false, 1, "", NoDisplay},
        {{"a.usedcar"}, false, 1, "", NoDisplay},
        {{"--versions", "-v", "--"}, false, 1, "", NoDisplay},
    };
    TempDir dir;
    for (const Row& row : rows) {
        std::string name;
        for (const std::string& arg : row.Args) {
            name += arg + " ";
        }
        SCOPED_TRACE(name);
        const ChildResult result = RunChild(TOLVANE_WINDOW_PROGRAM, row.Args, dir.Path(), [&row] {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (row.X11) {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
            } else {
                unsetenv("QT_QPA_PLATFORM");
            }
        });
        EXPECT_EQ(result.exitCode, row.Exit);
        EXPECT_TRUE(result.out.starts_with(row.Out)) << result.out;
        if (row.Out == version || row.Out.empty()) {
            EXPECT_EQ(result.out, row.Out);
        }
        EXPECT_EQ(result.err, row.Err);
    }
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
}

TEST(WindowProgramArguments, TheHelpSaysWhatTheProgramIsAndNamesTheCommandLineTools) {
    TempDir dir;
    const ChildResult result = RunChild(TOLVANE_WINDOW_PROGRAM, {"--help"}, dir.Path());
    ASSERT_EQ(result.exitCode, 0);
    for (const char* words : {"used-car database", "UCAR", "no other arguments", "tolvane-extract",
                              "tolvane-pack", "body list"}) {
        EXPECT_NE(result.out.find(words), std::string::npos) << words << " in\n" << result.out;
    }
}

// An answer that cannot be written is a failure, as for any program whose
// output is its result.
TEST(WindowProgramArguments, AnAnswerThatCannotBeWrittenFails) {
    TempDir dir;
    for (const char* arg : {"--version", "--help"}) {
        SCOPED_TRACE(arg);
        const ChildResult result = RunChild(TOLVANE_WINDOW_PROGRAM, {arg}, dir.Path(), [] {
            const int full = open("/dev/full", O_WRONLY);
            if (full >= 0) {
                dup2(full, STDOUT_FILENO);
            }
        });
        EXPECT_EQ(result.exitCode, 1);
    }
}

} // namespace
