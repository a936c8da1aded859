#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/utils/memorystatus.h"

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

namespace {

// The resident memory of this process in bytes, from /proc/self/status.
int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtoll(line.c_str() + 6, nullptr, 10) * 1024;
    return -1;
}

// An input that delivers only the bytes it was given and notes how much more memory the
// process holds whenever a reader asks it for bytes. A seekable one claims to be `claimed`
// bytes long; the other cannot tell its length, as a pipe or a network stream.
class ClaimingBuffer : public std::streambuf {
public:
    ClaimingBuffer(std::string bytes, uint64_t claimed, bool seekable)
        : mBytes(std::move(bytes)), mClaimed(claimed), mSeekable(seekable) {
        setg(mBytes.data(), mBytes.data(), mBytes.data() + mBytes.size());
        mBaseline = residentBytes();
    }
    int64_t largestGrowth() const { return mLargestGrowth; }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode) override {
        if (!mSeekable) return pos_type(off_type(-1));
        const off_type here = mBeyond >= 0 ? mBeyond : off_type(gptr() - eback());
        const off_type target = way == std::ios_base::beg   ? offset
                                : way == std::ios_base::cur ? here + offset
                                                            : off_type(mClaimed) + offset;
        if (target < 0 || uint64_t(target) > mClaimed) return pos_type(off_type(-1));
        // Positions past the bytes we hold are claimed only: reading there finds the end.
        const off_type held = std::min<off_type>(target, off_type(mBytes.size()));
        mBeyond = target > held ? target : -1;
        setg(eback(), eback() + held, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        note();
        const std::streamsize got = std::streambuf::xsgetn(out, count);
        note();
        return got;
    }
    int_type underflow() override {
        note();
        return traits_type::eof();
    }

private:
    void note() { mLargestGrowth = std::max(mLargestGrowth, residentBytes() - mBaseline); }
    std::string mBytes;
    uint64_t mClaimed;
    bool mSeekable;
    int64_t mBaseline = 0;
    int64_t mLargestGrowth = 0;
    off_type mBeyond = -1;  // the position when a seek went past the bytes held
};

std::string qbxHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t channels) {
    std::string header(63, '\0');
    header.replace(0, 6, "QBX030");
    header[6] = 2;
    putU32(header, 7, width);
    putU32(header, 11, height);
    putU32(header, 15, depth);
    putU32(header, 19, channels);
    putU64(header, 27, uint64_t(width) * height * depth * channels * 4);
    return header;
}

// A sparse file whose header claims width x height x 4 floats: as long as the claim, a
// few KB on disk.
std::string sparseQbx(const std::string& path, uint32_t width, uint32_t height) {
    writeBytes(path, qbxHeader(width, height, 1, 4));
    if (::truncate(path.c_str(), off_t(63 + uint64_t(width) * height * 16)) != 0) return {};
    return path;
}

// Sets the program's memory budget for the life of a test.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : mSaved(TolvCore::memoryBudget()) {
        TolvCore::setMemoryBudget(bytes);
    }
    ~MemoryBudget() { TolvCore::setMemoryBudget(mSaved); }

private:
    uint64_t mSaved;
};

}  // namespace

// A header may claim any size: the reader refuses sizes beyond the largest bubble view the
// program writes before it reads a pixel, and otherwise takes memory only as the bytes
// arrive. Told by what the reader returns and by the resident memory while it reads.
TEST(QbxFile, HostileSizesAreRefusedAndMemoryFollowsTheBytesRead) {
    constexpr uint64_t MB = uint64_t(1) << 20;
    const struct {
        const char* name;
        uint32_t width, height, depth, channels;
        size_t delivered;  // pixel bytes the input really holds
        bool seekable;
    } cases[] = {
        // 256 MB claimed, 1 MB there.
        {"a claim the file does not hold", 8192, 2048, 1, 4, size_t(MB), true},
        {"a stream of unknown length that ends early", 8192, 2048, 1, 4, size_t(MB), false},
        // Beyond 2^31 pixels: more than any bubble view the program makes.
        {"more pixels than any bubble view", 65536, 32769, 1, 4, size_t(MB), true},
        {"more planes than any bubble view", 65536, 32768, 2, 1, size_t(MB), true},
        {"more channels than any bubble view", 16, 8, 1, 5, 16 * 8 * 5 * 4 - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = qbxHeader(c.width, c.height, c.depth, c.channels);
        const uint64_t claimed = 63 + uint64_t(c.width) * c.height * c.depth * c.channels * 4;
        ClaimingBuffer buffer(header + std::string(c.delivered, '\0'), claimed, c.seekable);
        std::istream in(&buffer);
        QuibImage<float> image;
        image.read(in);
        EXPECT_TRUE(image.isEmpty());
        EXPECT_LT(buffer.largestGrowth(), int64_t(64 * MB));
    }

    // A stream of unknown length that holds every byte is read whole.
    const QuibImage<float> sample = sampleImage();
    std::ostringstream written;
    ASSERT_TRUE(sample.write(written));
    ClaimingBuffer whole(written.str(), written.str().size(), false);
    std::istream in(&whole);
    QuibImage<float> image;
    image.read(in);
    EXPECT_TRUE(sameImage(sample, image));
}

// A sparse file as long as its header claims, a few KB on disk: a claim beyond the largest
// bubble view is refused before a pixel is read, and so is one beyond the memory the
// program may use, with a line naming the bubble view and its size.
TEST(QbxFile, SparseClaimsBeyondTheLimitOrTheMemoryAreRefusedBeforeReading) {
    const std::string folder = TolvTest::scratchFolder("qbx-sparse").string();
    const std::string hostile = sparseQbx(folder + "/beyond-largest.qbx", 65536, 32769);
    ASSERT_FALSE(hostile.empty());
    EXPECT_TRUE(QuibImage<float>(hostile).isEmpty());

    // 128 MB claimed, all of it present (zeros) as far as the file system says.
    const std::string path = sparseQbx(folder + "/bun000_0.qbx", 4096, 2048);
    ASSERT_FALSE(path.empty());
    {
        const MemoryBudget budget(uint64_t(32) << 20);
        TolvTest::LogCapture log;
        const int64_t before = residentBytes();
        EXPECT_TRUE(QuibImage<float>(path).isEmpty());
        EXPECT_LT(residentBytes() - before, int64_t(16) << 20);
        EXPECT_EQ(log.count(1, "The bubble view '" + path + "' of 4096 x 2048 x 1 x 4 values "
                                   "needs 128.0 MB of memory, more than the 32.0 MB this "
                                   "program may use; it is not read."),
                  1)
            << log.text();
    }
    // Within the budget the same file reads whole.
    const MemoryBudget budget(uint64_t(1) << 30);
    const QuibImage<float> image(path);
    ASSERT_EQ(image.elementCount(), uint64_t(4096) * 2048 * 4);
    EXPECT_EQ(image.mPixels[0], 0.0f);
    EXPECT_EQ(image.mPixels[image.elementCount() - 1], 0.0f);
}

// An image larger than any reading piece comes back exact.
TEST(QbxFile, LargeImagesReadBackExactly) {
    QuibImage<float> image(3000, 1500, 1, 4, -1.0f);  // 72 MB
    for (uint64_t i = 0; i < image.elementCount(); ++i) image.mPixels[i] = float(i % 100003);
    const std::string path = tempPath("large-roundtrip.qbx");
    ASSERT_TRUE(saveQbxImage(image, path));
    const QuibImage<float> back(path);
    EXPECT_TRUE(sameImage(image, back));
    EXPECT_EQ(back.refCount(), 1);
    std::remove(path.c_str());
}
