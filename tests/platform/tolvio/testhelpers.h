#pragma once
// Shared helpers of the scan library tests.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/support/shareddata.h"

namespace TolvIOTest {

// A file of the shared data folder.
inline std::string sharedData(const std::string& relative) {
    return TolvTest::sharedDataDir() + "/" + relative;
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
