#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// LAS 1.0 to 1.4 without compression, point formats 0 to 10, scale and offset applied.
class LasReader {
public:
    // Whether the file can be read, from its header alone: it must declare points and hold
    // some. False with the reason.
    static bool probe(const std::string& path, Diagnostics& diag);
    static bool read(const std::string& path, unsigned scanIndex, ScanData& out, Diagnostics& diag);
};

}  // namespace TolvIO
