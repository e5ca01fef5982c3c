// One application object for every test of this program, made only when
// tests run, not when CTest lists them.
#include "Forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // The settings CTest gives, for a run by hand: no display needed, and no
    // desktop theme whose native file dialog the tests could not answer.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QPA_PLATFORMTHEME", "", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const vcl::TApplicationScope scope = vcl::Application->Initialize();
    if (!scope) {
        std::fputs("cannot start the toolkit\n", stderr);
        return 1;
    }
    return RUN_ALL_TESTS();
}
