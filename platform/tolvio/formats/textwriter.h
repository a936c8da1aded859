#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// Text formats chosen by extension: PTX (one scan with its pose), PTS, XYZ and TXT (with a
// header line naming the columns). Decimals follow the resolution given as scale.
class TextWriter {
public:
    static bool write(const std::string& path, const WriteData& data, Diagnostics& diag);
};

}  // namespace TolvIO
