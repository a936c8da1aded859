/*
 * Reverses byte order in place, for one value or a packed array, both through the same local
 * helper.
 */
#include "tolvcore/inputoutput/endian.h"

#include <algorithm>

#include "tolvcore/utils/log.h"

namespace TolvCore {

namespace {
inline void reverse(unsigned char* bytes, int size) {
    std::reverse(bytes, bytes + size);
}
}  // namespace

void Endian::swapBytes(int size, void* data) {
    TOLV_ASSERT(size == 2 || size == 4 || size == 8, "Size must be 2, 4 or 8.");
    if (size > 1 && data) reverse(static_cast<unsigned char*>(data), size);
}

void Endian::swapArray(int elementSize, int64_t count, void* data) {
    TOLV_ASSERT(elementSize == 2 || elementSize == 4 || elementSize == 8,
                "Size must be 2, 4 or 8.");
    if (elementSize < 2 || count <= 0 || !data) return;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    // Steps by elementSize, so elements must lie without gaps: 01 02 03 04 at size 2 becomes 02 01
    // 04 03.
    for (int64_t i = 0; i < count; ++i, bytes += elementSize) reverse(bytes, elementSize);
}

}  // namespace TolvCore
