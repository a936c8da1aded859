#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// LAS 1.2, point format 0 (2 with colours), offset = origin, scale = the given resolution,
// widened when a coordinate would not fit the 32-bit integers of the format.
class LasWriter {
public:
    static bool write(const std::string& path, const WriteData& data, Diagnostics& diag);
};

}  // namespace TolvIO
