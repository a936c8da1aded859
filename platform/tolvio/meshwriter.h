#pragma once
// Public interface of the scan writer. The format comes from the path's extension (las, ply,
// e57, ptx, pts, xyz, txt). The writer keeps the views it is given, not copies: the caller's
// buffers must stay alive until write() returns.

#include <cstdint>

#include "platform/tolvio/meshreader.h"

namespace TolvIO {

class IMeshWriter {
public:
    virtual ~IMeshWriter() = default;
    // Binary PLY; the other formats have one encoding only.
    virtual void setBinary(bool binary) = 0;
    // 3 x 1: a point near the data (LAS offset, E57 scaled-integer offset).
    virtual void setOrigin(MatrixView<const double> origin) = 0;
    virtual void setProducerName(const char* name) = 0;
    // 3 x 1: the resolution kept per axis (LAS scale, E57 scale, decimals of text formats).
    virtual void setScale(MatrixView<const double> scale) = 0;
    // 4 x 4 column-major scanner pose for formats that store one (E57, PTX); the points
    // stay as given, in the scan's own frame.
    virtual void setPose(const double* pose16) = 0;
    // N intensities in [0, 1].
    virtual void setIntensities(FloatArray intensities) = 0;
    virtual void setPoints(MatrixView<const double> points) = 0;
    virtual void setNormals(MatrixView<const float> normals) = 0;
    virtual void setColors(MatrixView<const uint8_t> colors) = 0;
    // Writes under a temporary name and renames; false (and a log line) on any failure, in
    // which case an existing file at `path` is left untouched. `options` is unused.
    virtual bool write(const char* path, const char* options) = 0;
};

// `log` is a std::ostream* (not owned, may be null), as for CreateMeshReader: one line per
// failure or warning, naming the file. The program passes its ScanLogStream, which hands
// each line to the process log and so to its listeners.
IMeshWriter* CreateMeshWriter(void* log);

}  // namespace TolvIO
