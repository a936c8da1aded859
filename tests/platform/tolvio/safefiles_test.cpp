// What sits at a path the scan library writes or reads: the writer replaces only regular
// files (through links), the readers refuse FIFOs and other special files at once, and
// panoramas are extracted only into the private folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/posix/safefile.h"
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

TEST(ScanFileSafety, PanoramasGoToThePrivateFolderUnderOurOwnNames) {
    const std::string file = sharedData("e57-rs-testdata/tiny_pc_and_images.e57");
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared data missing";
    const std::string folder = TolvPlatform::privateTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string first;
    for (int round = 0; round < 2; ++round) {
        Reader r;
        ASSERT_TRUE(r->open(file.c_str(), 0)) << r.log.str();
        const char* image = r->getImagePath(0);
        ASSERT_NE(image, nullptr);
        const std::string path = image;
        EXPECT_EQ(path.compare(0, folder.size(), folder), 0) << path;
        // Nothing of the scan file's name or content shapes the name.
        EXPECT_EQ(path.find("tiny_pc_and_images"), std::string::npos) << path;
        EXPECT_EQ(std::filesystem::file_size(path), 1073u);
        if (round == 0)
            first = path;
        else
            EXPECT_NE(path, first);  // a new file each time, never one written over
    }
}
