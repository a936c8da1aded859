/*
 * Serves logical byte ranges of an E57 file, stepping over the checksum that ends each page.
 * open() must succeed first, because it sets the page size and page count that the offset
 * arithmetic divides by. Reads go through one cached run of consecutive pages, which loadPages()
 * refills and verifies when the wanted page lies outside it. A failure returns false and leaves
 * its reason in m_error.
 */
#include "platform/tolvio/formats/e57pages.h"

#include <algorithm>
#include <cstring>

#include "platform/tolvio/util/crc32c.h"

namespace TolvIO {
namespace {
constexpr uint64_t kCacheBytes = 1 << 20;
}

bool E57Pages::open() {
    if (!m_file.read(0, &m_header, sizeof m_header))
        return fail("the file is too short for an E57 header");
    if (std::memcmp(m_header.signature, "ASTM-E57", 8) != 0)
        return fail("the file has no E57 signature");
    if (m_header.majorVersion != 1)
        return fail("unsupported E57 version " + std::to_string(m_header.majorVersion));
    m_pageSize = m_header.pageSize;
    // The size must be a power of two, and the lower bound keeps the payload, page size minus 4,
    // positive.
    if (m_pageSize < 64 || m_pageSize > (1 << 24) || (m_pageSize & (m_pageSize - 1)) != 0)
        return fail("invalid page size " + std::to_string(m_pageSize));
    if (m_header.filePhysicalLength > m_file.size())
        return fail("the file is shorter (" + std::to_string(m_file.size()) +
                    " bytes) than its header says (" + std::to_string(m_header.filePhysicalLength) +
                    " bytes)");
    if (m_header.filePhysicalLength % m_pageSize != 0 || m_header.filePhysicalLength == 0)
        return fail("invalid file length " + std::to_string(m_header.filePhysicalLength));
    m_pageCount = m_header.filePhysicalLength / m_pageSize;
    // Four pages of 1024 bytes are 4096 physical but 4080 logical bytes.
    m_logicalLength = m_pageCount * (m_pageSize - 4);
    uint64_t check;
    if (!read(0, &check, 8)) return false;  // verifies the header page's checksum
    return true;
}

// With 1024-byte pages, physical 1030 is byte 6 of page 1 and so logical 1026. Physical 1020 to
// 1023 are checksum bytes and are refused.
bool E57Pages::physicalToLogical(uint64_t physical, uint64_t& logical) const {
    uint64_t page = physical / m_pageSize, in = physical % m_pageSize;
    if (page >= m_pageCount || in >= m_pageSize - 4) return false;
    logical = page * (m_pageSize - 4) + in;
    return true;
}

bool E57Pages::loadPages(uint64_t firstPage) {
    uint64_t pages = std::max<uint64_t>(1, kCacheBytes / m_pageSize);
    pages = std::min(pages, m_pageCount - firstPage);
    m_cache.resize(size_t(pages * m_pageSize));
    // The buffer is being overwritten, so the cache counts as empty until all its pages have
    // passed; read() then cannot pick up unverified bytes after a failure.
    m_cachePages = 0;
    if (!m_file.read(firstPage * m_pageSize, m_cache.data(), m_cache.size()))
        return fail("cannot read page " + std::to_string(firstPage));
    for (uint64_t p = 0; p < pages; ++p) {
        const uint8_t* page = m_cache.data() + p * m_pageSize;
        const uint8_t* c = page + m_pageSize - 4;
        uint32_t stored = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) |
                          uint32_t(c[3]);
        if (crc32c(page, size_t(m_pageSize - 4)) != stored)
            return fail("checksum mismatch in page " + std::to_string(firstPage + p));
    }
    m_cacheFirst = firstPage;
    m_cachePages = pages;
    return true;
}

bool E57Pages::read(uint64_t logical, void* dst, size_t n) {
    // Compared by subtraction, since logical + n could wrap around for a huge n.
    if (logical > m_logicalLength || n > m_logicalLength - logical)
        return fail("read past the end of the file (logical offset " + std::to_string(logical) +
                    ")");
    uint8_t* out = static_cast<uint8_t*>(dst);
    const uint64_t payload = m_pageSize - 4;
    while (n > 0) {
        uint64_t page = logical / payload, in = logical % payload;
        // With m_cachePages at 0 one of the two tests holds for whatever page is wanted, which
        // forces the first load.
        if (page < m_cacheFirst || page >= m_cacheFirst + m_cachePages)
            if (!loadPages(page)) return false;
        size_t k = size_t(std::min<uint64_t>(n, payload - in));
        std::memcpy(out, m_cache.data() + (page - m_cacheFirst) * m_pageSize + in, k);
        out += k;
        n -= k;
        logical += k;
    }
    return true;
}

bool E57Pages::readXml(std::vector<char>& xml) {
    uint64_t start;
    if (!physicalToLogical(m_header.xmlPhysicalOffset, start))
        return fail("the XML section offset is outside the file");
    uint64_t length = m_header.xmlLogicalLength;
    if (length == 0 || length > m_logicalLength - start)
        return fail("invalid XML section length " + std::to_string(length));
    xml.resize(size_t(length));
    return read(start, xml.data(), xml.size());
}

}  // namespace TolvIO
