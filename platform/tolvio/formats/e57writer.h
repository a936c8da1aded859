#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// E57 with one scan: double cartesian coordinates, single-precision intensity and normals,
// 8-bit colours and the scanner pose, in CRC-checked 1024-byte pages.
class E57Writer {
public:
    static bool write(const std::string& path, const WriteData& data, Diagnostics& diag);
};

}  // namespace TolvIO
