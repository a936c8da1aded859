#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

namespace TolvTest {

// A fresh, empty folder of the given name (a relative path) under the test build folder.
// Inside a test the folder is that test's own ("<name>-<8 hex digits of the test's name>"):
// ctest runs tests in parallel processes, and two tests sharing one folder would empty it
// under each other. The suffix stays short, as local socket paths must.
inline std::filesystem::path scratchFolder(const std::string& name) {
    std::string unique = name;
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        const std::string id = std::string(test->test_suite_name()) + "." + test->name();
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x",
                      static_cast<unsigned>(std::hash<std::string>{}(id)&0xffffffffu));
        unique += suffix;
    }
    const std::filesystem::path folder = std::filesystem::path(TOLV_TEST_BINARY_DIR) / unique;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole content of a text file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace TolvTest
