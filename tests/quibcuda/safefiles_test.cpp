// The ".qbx" file over every kind of target: saved or refused as stated, and a FIFO at a
// read path is refused at once instead of blocking the reader.

#include <gtest/gtest.h>

#include <string>

#include "quibcuda/quibimage/quibimage.h"
#include "tests/support/fifo.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"

TEST(QbxFileSafety, SaveOverEveryTargetKind) {
    QuibImage<float> image(64, 32, 1, 3, -1.0f);
    image.fill(0.5f);
    TolvTest::checkWriterOverTargetKinds(
        TolvTest::scratchFolder("safefiles/qbx"),
        [&](const std::string& path) { return saveQbxImage(image, path); }, ".qbx",
        TolvTest::LinksAtTarget::Refused);
}

TEST(QbxFileSafety, ReadingAFifoOrFolderGivesAnEmptyImageAtOnce) {
    const auto folder = TolvTest::scratchFolder("safefiles/qbxread");
    const std::string fifo = (folder / "pipe.qbx").string();
    ASSERT_TRUE(TolvTest::makeFifo(fifo));
    for (const std::string& path : {fifo, folder.string()}) {
        SCOPED_TRACE(path);
        bool empty = false;
        EXPECT_TRUE(
            TolvTest::finishesPromptly([&] { empty = QuibImage<float>(path).isEmpty(); }, fifo));
        EXPECT_TRUE(empty);
    }
    // A regular file still reads back.
    QuibImage<float> image(4, 2, 1, 1, -1.0f);
    image.fill(2.0f);
    const std::string file = (folder / "real.qbx").string();
    ASSERT_TRUE(saveQbxImage(image, file));
    const QuibImage<float> back(file);
    EXPECT_EQ(back.width(), 4u);
    EXPECT_EQ(back.elementCount(), image.elementCount());
}
