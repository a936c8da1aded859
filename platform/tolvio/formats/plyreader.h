#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// PLY vertices (ASCII, binary little and big endian) with normals, colours and intensity;
// other elements are skipped.
class PlyReader {
public:
    // Whether the file can be read, from its header alone: it must name x, y and z and
    // declare vertices that fit in the file. False with the reason.
    static bool probe(const std::string& path, Diagnostics& diag);
    static bool read(const std::string& path, unsigned scanIndex, ScanData& out, Diagnostics& diag);
};

}  // namespace TolvIO
