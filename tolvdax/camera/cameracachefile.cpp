/*
 * Ties a cache file to one state of a camera by writing, or reading and checking, a fixed header
 * in front of an image block. The constructor fixes the path from the camera's name and image
 * stamp, so the file information must be current by then, and extras must be filled before open().
 * A successful read leaves the stream at the image block, and the caller still has to ask
 * matchesCalibration() whether the stored lens fits. After a write, the caller appends the block
 * and then calls commit().
 */
#include "tolvdax/camera/cameracachefile.h"

#include <cmath>
#include <exception>

#include "tolvcore/utils/fileutils.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/camera.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "cache files are written in the host's byte order, which must be little-endian"
#endif

namespace TolvDax {

namespace {

bool readBytes(std::FILE* file, void* data, size_t size) {
    // A short read counts as failure, so a file that ends inside the header is rejected.
    return std::fread(data, 1, size, file) == size;
}

// The mask size stored in the header: the raw serialized size of a mask of the image's size.
int32_t maskSizeOf(const Camera& camera) {
    if (!camera.mask.hasSize(camera.width, camera.height)) return 0;
    return camera.mask.getSerializedSize(false);
}

// The header has room for exactly five coefficients, so a calibration with another count can
// neither be written nor matched.
bool hasFiveCoefficients(const Camera& camera) {
    return camera.calibration && camera.calibration->getDistortion().size() == 5;
}

}  // namespace

CameraCacheFile::CameraCacheFile(const Camera* camera, const std::string& cacheDirectory,
                                 const std::string& suffix, int forWriting)
    : camera(camera), forWriting(forWriting) {
    // A null camera gives an empty name and stamp 0; open() then returns false before it uses the
    // path.
    const std::string name = camera ? camera->name : std::string();
    const uint64_t stamp = camera ? imageFileStamp(*camera) : 0;
    path = cacheDirectory + TolvCore::makeSafeFileName(name) + "_" + std::to_string(stamp) + suffix;
}

CameraCacheFile::~CameraCacheFile() {
    close();
}

uint64_t CameraCacheFile::imageFileStamp(const Camera& camera) {
    // Widening comes before the shift, because a 32-bit value cannot be shifted by 32. Size 2 and
    // time 5 give 2 * 2^32 + 5 = 8589934597.
    return (uint64_t(camera.imageFileSize) << 32) | uint64_t(camera.imageFileTime);
}

void CameraCacheFile::close() {
    if (mInput) std::fclose(mInput);
    mInput = nullptr;
    mOutput.discard();
}

bool CameraCacheFile::open() {
    close();
    if (!camera || !hasFiveCoefficients(*camera)) return false;
    try {
        return forWriting ? openForWriting() : openForReading();
    } catch (const std::exception&) {
        TOLV_LOG(0, "Error opening file " << path);
        close();
        return false;
    }
}

bool CameraCacheFile::openForWriting() {
    if (!mOutput.open(path)) return false;
    K = camera->getCalibrationMatrix();
    const Eigen::VectorXd& coefficients = camera->calibration->getDistortion();
    for (int i = 0; i < 5; ++i) distortion[i] = coefficients[i];
    // Without a 3 x 4 matrix the member keeps its present values, zeros at first, so the header
    // still gets its 96 bytes.
    if (camera->projectionMatrix.rows() == 3 && camera->projectionMatrix.cols() == 4)
        projection = camera->projectionMatrix;
    const uint64_t stamp = imageFileStamp(*camera);
    const int32_t maskSize = maskSizeOf(*camera);
    const uint32_t count = uint32_t(extras.size());
    mOutput.write(K.data(), sizeof(double) * 9);
    mOutput.write(distortion, sizeof(distortion));
    mOutput.write(projection.data(), sizeof(double) * 12);
    mOutput.write(&stamp, sizeof(stamp));
    mOutput.write(&maskSize, sizeof(maskSize));
    mOutput.write(&count, sizeof(count));
    if (!extras.empty()) mOutput.write(extras.data(), sizeof(double) * extras.size());
    return mOutput.ok();
}

bool CameraCacheFile::openForReading() {
    std::string error;
    mInput = TolvPlatform::openRegularFileStream(path, &error);
    if (!mInput) return false;
    uint64_t stamp = 0;
    int32_t maskSize = 0;
    uint32_t count = 0;
    // The reads follow the header's layout, and the chain stops at the first failure. K, the
    // coefficients and the projection are only loaded here; the stamp is compared at once.
    bool good = readBytes(mInput, K.data(), sizeof(double) * 9) &&
                readBytes(mInput, distortion, sizeof(distortion)) &&
                readBytes(mInput, projection.data(), sizeof(double) * 12) &&
                readBytes(mInput, &stamp, sizeof(stamp)) && stamp == imageFileStamp(*camera) &&
                readBytes(mInput, &maskSize, sizeof(maskSize));
    if (good) {
        // A stored size must be the current mask's; a stored 0 means there was no
        // full-size mask, which must still be so.
        if (maskSize != 0)
            good = maskSize == camera->mask.getSerializedSize(false);
        else
            good = maskSizeOf(*camera) == 0;
    }
    // The counts must agree before the loop, which keeps extras[i] in range whatever number the
    // file holds.
    good = good && readBytes(mInput, &count, sizeof(count)) && count == extras.size();
    for (uint32_t i = 0; good && i < count; ++i) {
        double value = 0.0;
        // The comparison is exact, since the values were stored as raw doubles; a NaN never
        // matches.
        good = readBytes(mInput, &value, sizeof(value)) && value == extras[i];
    }
    if (!good) close();
    return good;
}

bool CameraCacheFile::matchesCalibration() const {
    if (!camera || !hasFiveCoefficients(*camera)) return false;
    const Eigen::MatrixXd current = camera->getCalibrationMatrix();
    // The negated comparison makes a NaN sum a mismatch.
    if (!((current - Eigen::MatrixXd(K)).cwiseAbs().sum() < 1e-6)) return false;
    const Eigen::VectorXd& coefficients = camera->calibration->getDistortion();
    double sum = 0.0;
    for (int i = 0; i < 5; ++i) sum += std::abs(coefficients[i] - distortion[i]);
    return sum < 1e-6;
}

bool CameraCacheFile::commit() {
    // In read mode, or when no temporary file is open, there is nothing to put in place.
    if (!forWriting || !mOutput.isOpen()) return false;
    return mOutput.commit();
}

}  // namespace TolvDax
