#pragma once
// Reader of ASTM E57 files: checksummed pages, the XML section and compressed-vector binary
// sections. Any number of scans (data3D) with their poses; image2D panoramas tied to a scan
// are written out to a file. A scan without a pose stands at the identity: the standard
// places the scanner at the origin of the scan's frame then.

#include <string>
#include <vector>

#include "platform/tolvio/formats/scandata.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

class E57Reader {
public:
    // The number of scans (data3D entries) when the file can be read, from its header and
    // XML section alone (their pages' checksums included): some scan must describe points.
    // Scans that describe none go to `empty`, each named in the log. 0 with the reason.
    static int probe(const std::string& path, std::vector<unsigned>& empty, Diagnostics& diag);
    // Reads scan `scanIndex`; panoramas are written into `imageFolder` (skipped when empty).
    static bool read(const std::string& path, unsigned scanIndex, const std::string& imageFolder,
                     ScanData& out, Diagnostics& diag);
};

}  // namespace TolvIO
