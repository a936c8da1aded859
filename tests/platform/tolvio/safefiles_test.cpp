// What sits at a path the scan library writes: the writer replaces only regular files
// (through links).

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/tolvio/testhelpers.h"
#include "tests/support/targetkinds.h"

using namespace TolvIOTest;

namespace {

const char* const kFormats[] = {".las", ".ply", ".e57", ".ptx", ".pts", ".xyz", ".txt"};

}  // namespace

TEST(ScanFileSafety, WriterOverEveryTargetKind) {
    std::vector<double> pts;
    for (int i = 0; i < 2000; ++i) pts.insert(pts.end(), {double(i), 0.5 * i, 1.0});
    for (const char* extension : kFormats) {
        SCOPED_TRACE(extension);
        TolvTest::checkWriterOverTargetKinds(
            tempFolder(std::string("kinds") + extension),
            [&](const std::string& path) {
                Writer w;
                w->setPoints({pts.data(), 3, int64_t(pts.size() / 3)});
                return w->write(path.c_str(), "");
            },
            extension);
    }
}
