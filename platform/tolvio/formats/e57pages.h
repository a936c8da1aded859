#pragma once
// The physical layer of an E57 file: a 48-byte header, then pages whose last four bytes are a
// CRC-32C of the rest (stored big-endian). Offsets inside the file are either physical (with
// the checksums) or logical (without); reads are logical and check every page they touch.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tolvio/util/binaryfile.h"

namespace TolvIO {

struct E57Header {
    char signature[8];
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint64_t filePhysicalLength;
    uint64_t xmlPhysicalOffset;
    uint64_t xmlLogicalLength;
    uint64_t pageSize;
};
static_assert(sizeof(E57Header) == 48, "E57 header layout");

class E57Pages {
public:
    explicit E57Pages(const BinaryFile& file) : m_file(file) {}

    // Reads and checks the header; false with error() set.
    bool open();
    uint64_t logicalLength() const { return m_logicalLength; }
    bool physicalToLogical(uint64_t physical, uint64_t& logical) const;
    // Reads n logical bytes; false when outside the file or a page checksum is wrong.
    bool read(uint64_t logical, void* dst, size_t n);
    bool readXml(std::vector<char>& xml);
    const std::string& error() const { return m_error; }

private:
    bool loadPages(uint64_t firstPage);
    bool fail(const std::string& what) {
        m_error = what;
        return false;
    }

    const BinaryFile& m_file;
    E57Header m_header{};
    uint64_t m_pageSize = 0;
    uint64_t m_pageCount = 0;
    uint64_t m_logicalLength = 0;
    std::vector<uint8_t> m_cache;  // a run of whole pages, checksums verified
    uint64_t m_cacheFirst = 0;
    uint64_t m_cachePages = 0;
    std::string m_error;
};

}  // namespace TolvIO
