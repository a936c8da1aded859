#include "tolvcore/utils/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Runs the viewport tests that start Ogre. The engine is made on first use (it needs an X
// display); listing the tests needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // TOLV_VIEWPORT_LOG=1 shows the program log (Ogre's lines included) on stderr.
    static TolvCore::LogListenerOStream toStderr(&std::cerr);
    if (std::getenv("TOLV_VIEWPORT_LOG")) TolvCore::theLog().addListener(&toStderr);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Look for leaks while every thread is still parked. At exit, the GL driver's and the
    // OpenMP pool's threads may be ending while the leak checker suspends them to read their
    // stacks, and its tracer then crashes now and again on memory that is already gone.
    // The check at exit is skipped once this one has run.
    __lsan_do_leak_check();
#endif
    return result;
}
