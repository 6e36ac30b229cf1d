// The test entry point for suites that open windows: on Linux they run on
// Qt's offscreen platform, so no display is needed.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
#ifndef _WIN32
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
