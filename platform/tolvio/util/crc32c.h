#pragma once
// CRC-32C (Castagnoli), the page checksum of E57 files.

#include <cstddef>
#include <cstdint>

namespace TolvIO {

uint32_t crc32c(const void* data, size_t n);

}  // namespace TolvIO
