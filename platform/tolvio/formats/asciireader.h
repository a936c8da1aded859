#pragma once

#include <string>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"
#include "platform/tolvio/util/fileformat.h"

namespace TolvIO {

// Point-per-line text (PTS, XYZ, TXT): blank-, comma- or semicolon-separated numbers. The
// columns come from a header line of names when there is one ("//X Y Z R G B ..."), else from
// their count: 3 x y z; 4 x y z i; 6 x y z r g b (whole numbers up to 255) or x y z nx ny nz;
// 7 x y z i r g b; 9 x y z r g b nx ny nz. A PTS count line is skipped.
class AsciiReader {
public:
    // Whether the file's first lines are points in a layout read() reads (a header line of
    // names or a PTS count line may come first, comment lines anywhere): a text that is not
    // points, such as a report, is refused with the reason, before anything is added.
    static bool probe(const std::string& path, FileFormat format, Diagnostics& diag);
    static bool read(const std::string& path, FileFormat format, unsigned scanIndex, ScanData& out,
                     Diagnostics& diag);
};

}  // namespace TolvIO
