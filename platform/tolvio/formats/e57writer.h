#pragma once

#include <string>
#include <vector>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// E57 with one scan or several: double cartesian coordinates, single-precision intensity and normals,
// 8-bit colours and the scanner pose, in CRC-checked 1024-byte pages.
class E57Writer {
public:
    static bool write(const std::string& path, const WriteData& data, Diagnostics& diag);
    // Every scan in the order given, each its own data3D entry with its own pose.
    static bool write(const std::string& path, const std::vector<const WriteData*>& scans,
                      Diagnostics& diag);
};

}  // namespace TolvIO
