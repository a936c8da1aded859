#pragma once

#include <string>
#include <vector>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

// Leica PTX text: one or more scans, each a header (columns, rows, scanner position and axes,
// 4 x 4 pose whose lines are the matrix columns) and rows x columns point lines
// "x y z intensity [r g b]" in the scanner frame; all-zero points are no-returns.
class PtxReader {
public:
    // The number of clouds when the file can be read: each header is read and its cloud's
    // lines are skipped without being parsed (only the first point line is checked). Clouds
    // of no points go to `empty`, named in the log. 0 with the reason.
    static int probe(const std::string& path, std::vector<unsigned>& empty, Diagnostics& diag);
    static bool read(const std::string& path, unsigned scanIndex, ScanData& out, Diagnostics& diag);
};

}  // namespace TolvIO
