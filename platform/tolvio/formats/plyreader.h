#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// PLY vertices (ASCII, binary little and big endian) with normals, colours and intensity;
// other elements are skipped.
class PlyReader {
public:
    static bool read(const std::string& path, unsigned scanIndex, ScanData& out, Diagnostics& diag);
};

}  // namespace TolvIO
