// The image save's writer over every kind of target: written or refused as stated.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/imagecodecs/files/binaryfile.h"
#include "platform/imagecodecs/metadata/exifblock.h"
#include "platform/imagecodecs/metadata/tifftagreader.h"
#include "tests/support/fifo.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"

TEST(ImageFileSafety, WriteReplacingOverEveryTargetKind) {
    std::vector<unsigned char> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    TolvTest::checkWriterOverTargetKinds(
        TolvTest::scratchFolder("safefiles/image"),
        [&](const std::string& path) {
            return ImageCodecs::BinaryFile::writeReplacing(path, bytes.data(), bytes.size());
        },
        ".jpg");
}

TEST(ImageFileSafety, MetadataReadersRefuseAFifoAtOnce) {
    const auto folder = TolvTest::scratchFolder("safefiles/imagefifo");
    const std::string fifo = (folder / "photo.tif").string();
    ASSERT_TRUE(TolvTest::makeFifo(fifo));
    bool opened = true;
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] { opened = ImageCodecs::TiffTagReader().open(fifo); }, fifo));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] { opened = ImageCodecs::ExifBlock::fromFile(fifo).hasTag(271); }, fifo));
    EXPECT_FALSE(opened);
    ImageCodecs::FileBytes bytes;
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] { opened = ImageCodecs::BinaryFile::readRegularFile(fifo, bytes); }, fifo));
    EXPECT_FALSE(opened);
}
