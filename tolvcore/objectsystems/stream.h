#pragma once

#include <cstdint>
#include <string>

namespace TolvCore {

// Common base of the object streams.
//
// Format: the version tag ("Tolvek_" and four digits, without length or terminator),
// then the body: one record per object in id order. A record is an optional top-level
// label (the string "Top Level"), the class name as a string, the 32-bit id, the name as
// a string and the fields of each class level, base class first. All integers are
// little-endian; a string is a 32-bit length, the bytes and zero padding to a multiple
// of 4; true is a 32-bit integer with all bits set; a link is the 32-bit id of its
// target, 0 for none.
class Stream {
public:
    virtual ~Stream();

    // Serialized size of a text: 4 plus its length rounded up to a multiple of 4.
    static uint64_t stringByteSize(const std::string& text);
    // Padding bytes behind a text of the given length.
    static uint64_t paddingOf(uint64_t length) { return (4 - length % 4) % 4; }
};

}  // namespace TolvCore
