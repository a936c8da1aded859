#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"

namespace {

std::string tempPath(const std::string& name) {
    return std::string(TOLV_TEST_BINARY_DIR) + "/" + name;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// An output buffer that accepts `capacity` bytes and then fails, like a disk that fills up.
class FullDiskBuffer : public std::streambuf {
public:
    explicit FullDiskBuffer(std::size_t capacity) : mLeft(capacity) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        if (mLeft == 0) return traits_type::eof();
        --mLeft;
        return ch;
    }
    std::streamsize xsputn(const char*, std::streamsize count) override {
        const std::streamsize taken = std::min<std::streamsize>(count, std::streamsize(mLeft));
        mLeft -= std::size_t(taken);
        return taken;
    }

private:
    std::size_t mLeft;
};

QuibImage<float> sampleImage() {
    QuibImage<float> image(5, 3, 4, 2, -7.5f);
    for (uint64_t i = 0; i < image.elementCount(); ++i) image.mPixels[i] = 0.25f * float(i) - 3.0f;
    return image;
}

bool sameImage(const QuibImage<float>& a, const QuibImage<float>& b) {
    if (a.mWidth != b.mWidth || a.mHeight != b.mHeight || a.mDepth != b.mDepth ||
        a.mChannels != b.mChannels || a.mUndefined != b.mUndefined)
        return false;
    for (uint64_t i = 0; i < a.elementCount(); ++i)
        if (a.mPixels[i] != b.mPixels[i]) return false;
    return true;
}

uint32_t readU32(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return v;
}

void putU32(std::string& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char(v >> (8 * i));
}

void putU64(std::string& bytes, size_t offset, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[offset + i] = char(v >> (8 * i));
}

}  // namespace

TEST(QbxFile, RoundTripIsExactAndSized) {
    const std::string path = tempPath("roundtrip.qbx");
    const QuibImage<float> image = sampleImage();
    ASSERT_TRUE(saveQbxImage(image, path));
    const std::string bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 63u + 4u * image.elementCount());
    EXPECT_EQ(bytes.substr(0, 6), "QBX030");
    EXPECT_EQ(bytes[6], 2);
    EXPECT_EQ(readU32(bytes, 7), 5u);
    EXPECT_EQ(readU32(bytes, 19), 2u);
    for (size_t i = 35; i < 63; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());

    const QuibImage<float> back(path);
    EXPECT_TRUE(sameImage(image, back));
    EXPECT_EQ(back.refCount(), 1);

    // A plane view writes only its own planes.
    const QuibImage<float> view = image.planes(1, 2);
    ASSERT_TRUE(saveQbxImage(view, path));
    const QuibImage<float> viewBack(path);
    EXPECT_EQ(viewBack.mDepth, 2u);
    EXPECT_TRUE(sameImage(view, viewBack));

    // The empty image: a bare header, read back as an empty image with the stored undefined.
    QuibImage<float> empty(0, 0, 0, 0, -2.0f);
    ASSERT_TRUE(saveQbxImage(empty, path));
    EXPECT_EQ(fileBytes(path).size(), 63u);
    const QuibImage<float> emptyBack(path);
    EXPECT_TRUE(emptyBack.isEmpty());
    EXPECT_EQ(emptyBack.mUndefined, -2.0f);
    EXPECT_EQ(emptyBack.refCount(), 1);

    // A flipped pixel byte still reads back at the stated size (there is no checksum).
    ASSERT_TRUE(saveQbxImage(image, path));
    std::string damaged = fileBytes(path);
    damaged[63 + 17] = char(damaged[63 + 17] ^ 0x40);
    writeBytes(path, damaged);
    const QuibImage<float> flipped(path);
    EXPECT_EQ(flipped.elementCount(), image.elementCount());
    EXPECT_FALSE(sameImage(image, flipped));
    std::remove(path.c_str());
}

TEST(QbxFile, TruncatedOrForeignFilesGiveAnEmptyImage) {
    const std::string path = tempPath("damaged.qbx");
    const QuibImage<float> image = sampleImage();
    ASSERT_TRUE(saveQbxImage(image, path));
    const std::string good = fileBytes(path);

    for (size_t length : {size_t(0), size_t(5), size_t(6), size_t(30), size_t(62), size_t(63),
                          size_t(64), good.size() - 1}) {
        writeBytes(path, good.substr(0, length));
        EXPECT_TRUE(QuibImage<float>(path).isEmpty()) << "length " << length;
    }

    struct Damage {
        const char* name;
        void (*apply)(std::string&);
    };
    const Damage damages[] = {
        {"magic", [](std::string& b) { b[3] = 'X'; }},
        {"type byte 0", [](std::string& b) { b[6] = 0; }},
        {"type byte 1", [](std::string& b) { b[6] = 1; }},
        {"byte count", [](std::string& b) { putU64(b, 27, 4 * 5 * 3 * 4 * 2 - 4); }},
        {"width", [](std::string& b) { putU32(b, 7, 6); }},
        {"over the size limit",
         [](std::string& b) {
             putU32(b, 7, 0xFFFFFFFFu);
             putU32(b, 11, 0xFFFFFFFFu);
             putU64(b, 27, 0xFFFFFFFFull * 0xFFFFFFFFull * 4 * 2 * 4);
         }},
        {"more pixels than the file holds",
         [](std::string& b) {
             putU32(b, 7, 100000);
             putU32(b, 11, 100000);
             putU32(b, 15, 1);
             putU32(b, 19, 1);
             putU64(b, 27, 40000000000ull);
         }},
    };
    for (const Damage& damage : damages) {
        std::string bytes = good;
        damage.apply(bytes);
        writeBytes(path, bytes);
        EXPECT_TRUE(QuibImage<float>(path).isEmpty()) << damage.name;
    }
    EXPECT_TRUE(QuibImage<float>(tempPath("missing.qbx")).isEmpty());
    std::remove(path.c_str());
}

TEST(QbxFile, FailedWritesReportFalseAndKeepTheOldFile) {
    const QuibImage<float> image = sampleImage();

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(image.write(failed));
    EXPECT_TRUE(failed.str().empty());

    // A full disk: the stream takes the header and then refuses every byte.
    {
        FullDiskBuffer disk(64);
        std::ostream full(&disk);
        QuibImage<float> big(256, 256, 1, 4, -1.0f);
        big.fill(1.0f);
        EXPECT_FALSE(big.write(full));
    }

    // A failed rewrite leaves the old file as it was and no temporary behind.
    const std::string path = tempPath("keep.qbx");
    ASSERT_TRUE(saveQbxImage(image, path));
    const std::string before = fileBytes(path);
    // The size check refuses it before a pixel is read.
    float pixel = 0.0f;
    const QuibImage<float> oversize(&pixel, 2147483648u, 1, 1, 1, false, -1.0f);
    EXPECT_FALSE(saveQbxImage(oversize, path));
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
    EXPECT_FALSE(saveQbxImage(image, tempPath("no/such/folder/x.qbx")));
    std::remove(path.c_str());
}
