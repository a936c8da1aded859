// The ".qbx" bubble-view file: a fixed 63-byte little-endian header followed by the
// float pixels exactly as they lie in memory.
//
//   0  6 bytes  magic "QBX030"        23  float   undefined value
//   6  uint8    pixel type (2=float)  27  uint64  pixel byte count
//   7  uint32   width                 35  28 reserved zero bytes
//  11  uint32   height                63  pixels
//  15  uint32   depth
//  19  uint32   channels

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/regularfilestream.h"
#include "platform/posix/safefilestreambuffer.h"

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/memorystatus.h"

namespace {

constexpr char kMagic[6] = {'Q', 'B', 'X', '0', '3', '0'};
constexpr size_t kHeaderSize = 63;
constexpr uint8_t kTypeFloat = 2;

// The largest bubble view the program writes: a scanner's panorama or an imported view is
// at most what the image decoders load (2^31 pixels), a synthetic view at the default
// minimum width 16000 x 8000 pixels; none has more than four channels. A header beyond
// this is refused before a pixel is read.
constexpr uint64_t kLargestBubbleViewPixels = uint64_t(1) << 31;
constexpr uint32_t kLargestBubbleViewChannels = 4;

// A stream of unknown length is read in pieces of this size, so memory is taken only as
// bytes arrive.
constexpr uint64_t kReadPiece = uint64_t(16) << 20;

void putU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void putU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

uint64_t getU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Bytes left between the read position and the end, or -1 when the stream cannot tell.
std::streamoff remainingBytes(std::istream& stream) {
    const std::streampos here = stream.tellg();
    if (here == std::streampos(-1)) return -1;
    stream.seekg(0, std::ios::end);
    const std::streampos end = stream.tellg();
    stream.seekg(here);
    if (end == std::streampos(-1) || !stream.good()) return -1;
    return std::streamoff(end - here);
}

}  // namespace

template <>
bool QuibImage<float>::write(std::ostream& stream) const {
    if (!stream.good()) return false;
    if (mPixels == nullptr && elementCount() != 0) return false;  // sizes without pixels
    try {
        checkAllocation();
        const uint64_t pixelBytes = elementCount() * sizeof(float);
        unsigned char header[kHeaderSize] = {};
        std::memcpy(header, kMagic, sizeof(kMagic));
        header[6] = kTypeFloat;
        putU32(header + 7, mWidth);
        putU32(header + 11, mHeight);
        putU32(header + 15, mDepth);
        putU32(header + 19, mChannels);
        uint32_t undefinedBits = 0;
        std::memcpy(&undefinedBits, &mUndefined, sizeof(undefinedBits));
        putU32(header + 23, undefinedBits);
        putU64(header + 27, pixelBytes);
        stream.write(reinterpret_cast<const char*>(header), kHeaderSize);
        // The host is little-endian, so the pixels go out as they lie in memory.
        if (pixelBytes && stream.good())
            stream.write(reinterpret_cast<const char*>(mPixels), std::streamsize(pixelBytes));
        stream.flush();
        return stream.good();
    } catch (...) {
        return false;
    }
}

namespace {

// "1.5 GB" or "12.0 MB" (binary units, as the options give the memory budget).
std::string memoryText(uint64_t bytes) {
    constexpr double kMB = double(uint64_t(1) << 20), kGB = double(uint64_t(1) << 30);
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    if (double(bytes) >= kGB)
        text << double(bytes) / kGB << " GB";
    else
        text << double(bytes) / kMB << " MB";
    return text.str();
}

// "The bubble view 'path'" when the file is known, else "A bubble view".
std::string bubbleViewName(const std::string* path) {
    return path ? "The bubble view '" + *path + "'" : std::string("A bubble view");
}

// Reads a ".qbx" from the stream into image, which stays as it is on any failure. The path,
// when there is one, names the file in the log.
void readQbx(QuibImage<float>& target, std::istream& stream, const std::string* path) {
    if (!stream.good()) return;
    unsigned char header[kHeaderSize];
    stream.read(reinterpret_cast<char*>(header), 6);
    if (stream.gcount() != 6 || std::memcmp(header, kMagic, 6) != 0) return;
    stream.read(reinterpret_cast<char*>(header) + 6, kHeaderSize - 6);
    if (stream.gcount() != std::streamsize(kHeaderSize - 6)) return;

    if (header[6] != kTypeFloat) return;
    const uint32_t width = getU32(header + 7);
    const uint32_t height = getU32(header + 11);
    const uint32_t depth = getU32(header + 15);
    const uint32_t channels = getU32(header + 19);
    const uint32_t undefinedBits = getU32(header + 23);
    float undefined;
    std::memcpy(&undefined, &undefinedBits, sizeof(undefined));
    const uint64_t pixelBytes = getU64(header + 27);

    // Check the header against the limits, the memory and the bytes present before
    // allocating.
    QuibImage<float> probe(nullptr, width, height, depth, channels, false, undefined);
    try {
        probe.checkAllocation();
    } catch (const quib_image_size_exception&) {
        return;
    }
    if (uint64_t(width) * height * depth > kLargestBubbleViewPixels ||
        channels > kLargestBubbleViewChannels) {
        TOLV_LOG(1, bubbleViewName(path) << " of " << width << " x " << height << " x " << depth
                                         << " x " << channels
                                         << " values is larger than any this program writes; "
                                            "it is not read.");
        return;
    }
    if (pixelBytes != probe.elementCount() * sizeof(float)) return;
    const uint64_t usable = TolvCore::usableMemory();
    if (pixelBytes > usable) {
        TOLV_LOG(1, bubbleViewName(path)
                        << " of " << width << " x " << height << " x " << depth << " x "
                        << channels << " values needs " << memoryText(pixelBytes)
                        << " of memory, more than the " << memoryText(usable)
                        << " this program may use; it is not read.");
        return;
    }

    // A stream that knows its length (a regular file above all) has been checked to hold
    // every byte: the pixels go straight into the image.
    const std::streamoff remaining = remainingBytes(stream);
    if (remaining >= 0) {
        if (uint64_t(remaining) < pixelBytes) return;
        QuibImage<float> image(width, height, depth, channels, undefined);
        if (pixelBytes) {
            stream.read(reinterpret_cast<char*>(image.mPixels), std::streamsize(pixelBytes));
            if (uint64_t(stream.gcount()) != pixelBytes) return;
        }
        target = image;
        return;
    }

    // A stream of unknown length is read piece by piece and only then put together, so one
    // that ends early costs no more memory than the bytes that really came.
    std::vector<std::unique_ptr<char[]>> pieces;
    for (uint64_t done = 0; done < pixelBytes; done += kReadPiece) {
        const uint64_t size = std::min(kReadPiece, pixelBytes - done);
        pieces.emplace_back(new char[size]);
        stream.read(pieces.back().get(), std::streamsize(size));
        if (uint64_t(stream.gcount()) != size) return;
    }
    QuibImage<float> image(width, height, depth, channels, undefined);
    char* out = reinterpret_cast<char*>(image.mPixels);
    for (uint64_t k = 0; k < pieces.size(); ++k) {
        const uint64_t offset = k * kReadPiece;
        std::memcpy(out + offset, pieces[k].get(),
                    size_t(std::min(kReadPiece, pixelBytes - offset)));
        pieces[k].reset();
    }
    target = image;
}

}  // namespace

template <>
void QuibImage<float>::read(std::istream& stream) {
    readQbx(*this, stream, nullptr);
}

template <>
QuibImage<float>::QuibImage(const std::string& path) {
    // A FIFO or device at the path is refused before a byte is read.
    TolvPlatform::RegularFileStream stream(path);
    if (!stream.good()) {
        TOLV_LOG(2, "Cannot read " << path << ": " << stream.error());
        return;
    }
    readQbx(*this, stream, &path);
}

bool saveQbxImage(const QuibImage<float>& image, const std::string& path) {
    // Every ".qbx" is a file the program names itself (a scan's bubble view in the project's
    // Data folder, its thumbnail): never written through a link.
    TolvPlatform::SafeFileWriter file;
    if (!file.open(path, TolvPlatform::TargetLinks::Refuse)) {
        TOLV_LOG(2, "Cannot write " << path << ": " << file.errorText());
        return false;
    }
    TolvPlatform::SafeFileStreamBuffer buffer(file);
    std::ostream stream(&buffer);
    if (!image.write(stream)) file.fail("the image has no pixels or is too large to store");
    if (!file.commit()) {
        TOLV_LOG(2, "Cannot write " << path << ": " << file.errorText());
        return false;
    }
    return true;
}
