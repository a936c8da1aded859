#include "tolvcore/utils/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

// Runs the viewport tests that start Ogre. The engine is made on first use (it needs an X
// display); listing the tests needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // TOLV_VIEWPORT_LOG=1 shows the program log (Ogre's lines included) on stderr.
    static TolvCore::LogListenerOStream toStderr(&std::cerr);
    if (std::getenv("TOLV_VIEWPORT_LOG")) TolvCore::theLog().addListener(&toStderr);
    return RUN_ALL_TESTS();
}
