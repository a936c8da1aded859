#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// PLY vertices: double x y z, float normals, uchar colours, float intensity; ASCII or binary
// little endian.
class PlyWriter {
public:
    static bool write(const std::string& path, const WriteData& data, Diagnostics& diag);
};

}  // namespace TolvIO
