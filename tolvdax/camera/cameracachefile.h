#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/safefile.h"

namespace TolvDax {

class Camera;

// One read or one write of a camera's cache file: a header that ties the file to the
// camera's calibration, image file and mask, followed by one image block (see
// UndistortImage::writeCache). All values little-endian, packed:
//
//   K of the calibration, 9 doubles column by column          72 bytes
//   distortion k1, k2, p1, p2, k3, 5 doubles                  40 bytes
//   projection matrix 3 x 4, 12 doubles column by column      96 bytes
//   image file stamp: file size << 32 | low 32 bits of mtime   8 bytes
//   mask size: bytesPerRow * height + 16 for a full-size mask, else 0 (int32)
//   number m of extra values (uint32), then m doubles
//   image block
//
// The path is cacheDirectory + makeSafeFileName(camera name) + "_" + stamp + suffix; the
// directory text is used unchanged (it ends in a separator to name a folder).
//
// A writer writes to a temporary file beside the path and renames it over the path in
// commit(), so a reader never sees a half-written file. A reader treats every failed check
// as "no usable file". One object belongs to one call on one thread.
class CameraCacheFile {
public:
    // The camera is not owned and must outlive the object.
    CameraCacheFile(const Camera* camera, const std::string& cacheDirectory,
                    const std::string& suffix, int forWriting);
    ~CameraCacheFile();
    CameraCacheFile(const CameraCacheFile&) = delete;
    CameraCacheFile& operator=(const CameraCacheFile&) = delete;

    // Write mode: opens the temporary file and writes the header. Read mode: opens the file
    // and reads and checks the header (image stamp, mask size, extra values). False when no
    // usable file exists or, for writing, none can be made; the camera must have a
    // calibration with exactly five coefficients.
    bool open();
    // After a successful read-mode open: the stored K and coefficients are within 1e-6 (sum
    // of absolute differences, each) of the camera's current calibration.
    bool matchesCalibration() const;

    // The open file after open() in read mode, positioned at the image block; null otherwise.
    std::FILE* input() const { return mInput; }
    // The writer after open() in write mode.
    TolvPlatform::SafeFileWriter& output() { return mOutput; }
    // Write mode: puts the written file in place. False (and the old file unchanged) when
    // anything failed.
    bool commit();

    // The image file stamp of the camera: its recorded file size in the high 32 bits and
    // the low 32 bits of the modification time in the low 32 bits.
    static uint64_t imageFileStamp(const Camera& camera);

    const Camera* camera;
    std::string path;
    Eigen::Matrix3d K = Eigen::Matrix3d::Zero();
    double distortion[5] = {0, 0, 0, 0, 0};
    Eigen::Matrix<double, 3, 4> projection = Eigen::Matrix<double, 3, 4>::Zero();
    std::vector<double> extras;  // appended by the caller before open()
    int forWriting;

private:
    bool openForWriting();
    bool openForReading();
    void close();

    std::FILE* mInput = nullptr;
    TolvPlatform::SafeFileWriter mOutput;
};

}  // namespace TolvDax
