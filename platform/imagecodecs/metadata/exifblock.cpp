/*
 * Owns one libexif data set and looks up single tags in it. A block is null until fromFile() or
 * emptySet() fills it, and a move hands the reference over, so one handle releases it. The lookups
 * share findEntry(), which treats a null block as one without entries, so callers need not test
 * isNull() first.
 */
#include "platform/imagecodecs/metadata/exifblock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include "platform/posix/safefile.h"

namespace ImageCodecs {

namespace {

ExifData* asData(void* p) {
    return static_cast<ExifData*>(p);
}

ExifEntry* findEntry(ExifData* data, int tag) {
    if (!data) return nullptr;
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        if (ExifEntry* e = exif_content_get_entry(data->ifd[i], ExifTag(tag))) return e;
    }
    return nullptr;
}

}  // namespace

ExifBlock::~ExifBlock() {
    if (mData) exif_data_unref(asData(mData));
}

ExifBlock::ExifBlock(ExifBlock&& other) noexcept : mData(other.mData) {
    other.mData = nullptr;
}

ExifBlock& ExifBlock::operator=(ExifBlock&& other) noexcept {
    // Without this test a self-move would release the data and leave the block null.
    if (this != &other) {
        if (mData) exif_data_unref(asData(mData));
        mData = other.mData;
        other.mData = nullptr;
    }
    return *this;
}

ExifBlock ExifBlock::fromFile(const std::string& path) {
    ExifBlock block;
    ExifLoader* loader = exif_loader_new();
    if (!loader) return block;
    const int fd = TolvPlatform::openRegularFileForReading(path, nullptr);
    if (fd >= 0) {
        // The loader says when it has seen enough (it returns 0).
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // End of file, a read error and a loader that needs no more all stop the feeding.
            if (n <= 0 || !exif_loader_write(loader, chunk, unsigned(n))) break;
        }
        // The returned data has its own reference, so it outlives the loader released below; it is
        // null when no EXIF data was found.
        block.mData = exif_loader_get_data(loader);
    }
    if (fd >= 0) ::close(fd);
    exif_loader_unref(loader);
    return block;
}

ExifBlock ExifBlock::emptySet() {
    ExifBlock block;
    block.mData = exif_data_new();
    return block;
}

bool ExifBlock::hasTag(int tag) const {
    return findEntry(asData(mData), tag) != nullptr;
}

bool ExifBlock::text(int tag, std::string& out) const {
    ExifEntry* entry = findEntry(asData(mData), tag);
    if (!entry) return false;
    char buffer[1024];
    // Keeps the buffer a valid empty string even if the formatter writes nothing.
    buffer[0] = 0;
    const char* value = exif_entry_get_value(entry, buffer, sizeof buffer);
    out = value ? value : "";
    return true;
}

bool ExifBlock::unsignedValue(int tag, unsigned long& out) const {
    ExifData* data = asData(mData);
    ExifEntry* entry = findEntry(data, tag);
    if (!entry || !entry->data || entry->components < 1) return false;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    // Each case checks the stored byte count before reading. Byte order matters from SHORT on: the
    // bytes 01 00 give 1 in Intel order and 256 in Motorola order.
    switch (entry->format) {
        case EXIF_FORMAT_BYTE:
            if (entry->size < 1) return false;
            out = entry->data[0];
            return true;
        case EXIF_FORMAT_SHORT:
            if (entry->size < 2) return false;
            out = exif_get_short(entry->data, order);
            return true;
        case EXIF_FORMAT_LONG:
            if (entry->size < 4) return false;
            out = exif_get_long(entry->data, order);
            return true;
        default:
            return false;
    }
}

}  // namespace ImageCodecs
