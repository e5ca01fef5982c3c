// When the command-line tool holds its console open: only on a console that
// is its own alone and that it reads from.
#include "Console.h"

#include <gtest/gtest.h>

namespace {

struct ConsoleCase {
    const char* name;
    unsigned long attached;
    bool inputIsConsole;
    bool holds;
};

TEST(Console, HeldOnlyWhenAloneOnItAndReadingFromIt) {
    const ConsoleCase cases[] = {
        {"started from Explorer: a console of its own", 1, true, true},
        {"from Command Prompt, which shares the console", 2, true, false},
        {"from a pipeline of three on one console", 3, true, false},
        {"no console at all (detached, or a window program's child)", 0, true, false},
        {"its own console, but input comes from a file or a pipe", 1, false, false},
        {"no console and no console input", 0, false, false},
    };
    for (const ConsoleCase& c : cases) {
        EXPECT_EQ(vcl::ConsoleIsOwnAlone(c.attached, c.inputIsConsole), c.holds) << c.name;
    }
}

} // namespace
