#pragma once

// Whole-file reads and replacing writes for the image codecs.

#include <cstddef>
#include <string>
#include <vector>

namespace ImageCodecs {

class BinaryFile {
public:
    // Reads the whole file when the path names an existing regular file (no devices,
    // pipes or folders). False when it cannot be opened, stat'ed or read, or when
    // memory runs out.
    static bool readRegularFile(const std::string& path, std::vector<unsigned char>& bytes);

    // Writes the bytes to a temporary file beside the path, flushes it and renames it
    // over the path, so a failed write leaves any old file as it was. False on any
    // failure; the temporary file is removed then.
    static bool writeReplacing(const std::string& path, const void* data, size_t size);

    // The text from the path's last "." to its end, "" when the file name has none.
    static std::string extension(const std::string& path);
};

}  // namespace ImageCodecs
