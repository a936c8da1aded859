#pragma once
// Shared helpers of the scan library tests.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"

namespace TolvIOTest {

// The shared data folder; the environment variable TOLV_SHARED_DATA_DIR overrides the built-in
// path (worktrees sit one level deeper than the main tree).
inline std::string dataRoot() {
    const char* env = std::getenv("TOLV_SHARED_DATA_DIR");
    return env && *env ? env : TOLV_SHARED_DATA_DIR;
}

inline std::string sharedData(const std::string& relative) {
    return dataRoot() + "/" + relative;
}

// A fresh folder per test under the build tree.
inline std::filesystem::path tempFolder(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(TOLV_TEST_BINARY_DIR) / "tolvio_tmp" / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

struct Reader {
    std::ostringstream log;
    std::unique_ptr<TolvIO::IMeshReader> r{TolvIO::CreateMeshReader(&log)};
    TolvIO::IMeshReader* operator->() { return r.get(); }
};

struct Writer {
    std::ostringstream log;
    std::unique_ptr<TolvIO::IMeshWriter> w{TolvIO::CreateMeshWriter(&log)};
    TolvIO::IMeshWriter* operator->() { return w.get(); }
};

}  // namespace TolvIOTest
