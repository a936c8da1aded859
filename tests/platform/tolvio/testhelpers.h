#pragma once
// Shared helpers of the scan library tests.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/shareddata.h"

namespace TolvIOTest {

// A file of the shared data folder.
inline std::string sharedData(const std::string& relative) {
    return TolvTest::sharedDataDir() + "/" + relative;
}

// A fresh folder per test under the build tree.
inline std::filesystem::path tempFolder(const std::string& name) {
    return TolvTest::scratchFolder("tolvio_tmp/" + name);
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
