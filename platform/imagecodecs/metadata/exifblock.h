#pragma once

// The EXIF data of one file as libexif reads it, behind a small move-only handle.

#include <string>

namespace ImageCodecs {

class ExifBlock {
public:
    ExifBlock() = default;
    ~ExifBlock();
    ExifBlock(ExifBlock&& other) noexcept;
    ExifBlock& operator=(ExifBlock&& other) noexcept;
    ExifBlock(const ExifBlock&) = delete;
    ExifBlock& operator=(const ExifBlock&) = delete;

    // Feeds the file to a libexif loader and keeps its EXIF data. Only regular files
    // are read. A null block when the file has no EXIF data or cannot be read.
    static ExifBlock fromFile(const std::string& path);
    // An EXIF data set without entries (not null).
    static ExifBlock emptySet();

    bool isNull() const { return mData == nullptr; }
    // True when an entry with the tag is in any of the five directories.
    bool hasTag(int tag) const;
    // The text libexif's value formatter gives for the first entry with the tag, in
    // the order IFD 0, IFD 1, EXIF, GPS, Interoperability; false when there is none.
    bool text(int tag, std::string& out) const;
    // The first value of that entry when it is an unsigned integer (BYTE, SHORT or LONG),
    // read in the block's byte order; false for any other entry or none. Unlike text(),
    // this does not depend on the language of the user.
    bool unsignedValue(int tag, unsigned long& out) const;

private:
    void* mData = nullptr;  // ExifData*
};

}  // namespace ImageCodecs
