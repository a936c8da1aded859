#pragma once

// Whole-file reads and replacing writes for the image codecs.

#include <cstddef>
#include <memory>
#include <string>

namespace ImageCodecs {

// The bytes of a whole file, in memory that is not cleared before it is filled.
struct FileBytes {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    void clear() {
        data.reset();
        size = 0;
    }
};

class BinaryFile {
public:
    // Reads the whole file when the path names an existing regular file (no devices,
    // pipes or folders). False when it cannot be opened, stat'ed or read, or when
    // memory runs out.
    static bool readRegularFile(const std::string& path, FileBytes& bytes);

    // Writes the bytes through TolvPlatform::SafeFileWriter: a temporary file beside the
    // path, synced and renamed over it, so a failed write leaves any old file as it was.
    // Only an absent or regular file (links followed) is replaced. False on any failure;
    // the temporary file is removed then.
    static bool writeReplacing(const std::string& path, const void* data, size_t size);

    // The text from the path's last "." to its end, "" when the file name has none.
    static std::string extension(const std::string& path);
};

}  // namespace ImageCodecs
