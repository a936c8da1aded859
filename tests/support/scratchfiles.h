#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TolvTest {

// A fresh, empty folder of the given name (a relative path) under the test build folder.
inline std::filesystem::path scratchFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TOLV_TEST_BINARY_DIR) / name;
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
