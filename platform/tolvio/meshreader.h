#pragma once
// Public interface of the scan reader: one reader object reads one scan of one file at a time.
// Matrix results are column-major views owned by the reader; they stay valid until the next
// open() or the reader's destruction, so callers copy them at once.

#include <cstdint>

namespace TolvIO {

// Column-major view {data, rows, columns}; empty views have a null pointer and 0 columns.
template <typename T>
struct MatrixView {
    T* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
};

struct StringList {
    int64_t count = 0;
    const char* const* items = nullptr;
};

struct FloatArray {
    const float* data = nullptr;
    int64_t count = 0;
};

class IMeshReader {
public:
    virtual ~IMeshReader() = default;
    // File-name extensions without the dot, lower case.
    virtual StringList getFileExtensions() = 0;
    // The number of scans in the file (> 0) when it looks readable: the E57 file's data3D
    // entries, the PTX file's clouds (counted by their headers; the point lines are skipped,
    // not read), 1 for the single-scan formats. 0 when it is not (vendor formats, unknown
    // extensions, no file, a broken header, a failed checksum, text that is not points, no
    // points at all), with the reason in the log. A scan without points in a file whose other
    // scans have some is counted (scans keep their numbers) and named in the log; see
    // canReadScan().
    virtual int canRead(const char* path) = 0;
    // Reads scan `scanIndex` of the file at `path` (UTF-8). False when the file is unusable;
    // the reason goes to the log.
    virtual bool open(const char* path, unsigned scanIndex) = 0;
    virtual bool isValid() = 0;
    virtual bool hasColors() = 0;
    virtual bool hasIntensities() = 0;
    virtual bool hasPose() = 0;
    // 3 x N doubles in the scan's own frame (apply getPose() to reach the file's frame).
    virtual MatrixView<const double> getPoints() = 0;
    // 3 x N unit normals, or an empty view.
    virtual MatrixView<const float> getNormals() = 0;
    // 3 x N bytes R, G, B, or an empty view when hasColors() is false.
    virtual MatrixView<const uint8_t> getColors() = 0;
    // N intensities in [0, 1], or an empty array when hasIntensities() is false.
    virtual FloatArray getIntensities() = 0;
    // Path of the scan's panoramic image written out of the file, or null.
    virtual const char* getImagePath(unsigned scanIndex) = 0;
    // 4 x 4 column-major scanner pose (identity when the scan has none).
    virtual const double* getPose() = 0;
    // Number of scans in the file opened last (0 before a successful open).
    virtual unsigned getScanCount() = 0;
    // 2 x N (row, column) grid position of each point, or an empty view when the file has no
    // grid; the grid size is then 0 x 0.
    virtual MatrixView<const uint32_t> getRowColumnIndices() = 0;
    virtual void getGridSize(int64_t* rows, int64_t* columns) = 0;
    // After canRead(path) answered n > 0: false for scan `scanIndex` (< n) of that file when
    // it holds no points that can be read (named in the log by canRead), true otherwise.
    virtual bool canReadScan(unsigned scanIndex) = 0;
    // True when the scan opened last records no pose but its format places the scanner at
    // the origin of the scan's frame (an E57 scan without a pose stands at the identity);
    // getPose() then answers the identity. hasPose() still tells whether the file records a
    // pose.
    virtual bool hasScannerAtOrigin() = 0;
};

// `log` is a std::ostream* (not owned, may be null) that receives one line per problem
// found; it must be converted from a std::ostream*. The program passes a stream that turns
// each line into a line of its process log (app/scanfiles/scanlogstream.h), so the lines
// reach the log's listeners; handing the process log object itself would not: its stream
// side is not where its listeners read.
IMeshReader* CreateMeshReader(void* log);

}  // namespace TolvIO
