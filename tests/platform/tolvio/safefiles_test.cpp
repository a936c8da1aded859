// What sits at a path the scan library writes or reads: the writer replaces only regular
// files (through links), the readers refuse FIFOs and other special files at once.

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/tolvio/testhelpers.h"
#include "tests/support/fifo.h"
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

TEST(ScanFileSafety, ReadersRefuseAFifoAtOnce) {
    const auto folder = tempFolder("fifo");
    for (const char* extension : kFormats) {
        SCOPED_TRACE(extension);
        const std::string path = (folder / (std::string("scan") + extension)).string();
        ASSERT_TRUE(TolvTest::makeFifo(path));
        Reader r;
        int readable = -1;
        bool opened = true;
        EXPECT_TRUE(TolvTest::finishesPromptly([&] { readable = r->canRead(path.c_str()); }, path));
        EXPECT_EQ(readable, 0);
        EXPECT_TRUE(TolvTest::finishesPromptly([&] { opened = r->open(path.c_str(), 0); }, path));
        EXPECT_FALSE(opened);
        EXPECT_NE(r.log.str().find("it is a FIFO, not a regular file"), std::string::npos)
            << r.log.str();
    }
}
