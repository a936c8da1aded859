#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/camera/cameracalibration.h"
#include "tolvdax/camera/cameraundistortion.h"

namespace TolvDax {

class Point;

// One oriented photograph: its image file and size, pose (R world to camera, t) and
// projection P = K [R | t], a shared calibration, the tie points seen in it with their pixel
// positions, its neighbouring cameras and two pixel masks. Persistent as "TolvDax.Camera";
// a stream record may carry the whole image file, which loading extracts into the process's
// private temporary folder.
//
// Loading, saving, the setters and the destructor must not overlap other use of the camera;
// projectVisible and projectPoint only read it and may run on many threads at once;
// createUndistortImage serialises itself on undistortionMutex.
class Camera : public TolvCore::Object {
public:
    static const char* staticClassName() { return "TolvDax.Camera"; }

    // The largest finite float: an observation whose position is not known.
    static constexpr float kMissingCoordinate = 3.4028235e38f;

    struct Observation {
        Point* point = nullptr;  // not owned
        float x = kMissingCoordinate;
        float y = kMissingCoordinate;
    };

    struct Neighbor {
        Camera* camera = nullptr;  // not owned
        double matrix[9];          // relation of the two cameras, in the order given
    };

    Camera();
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    // Extracts an embedded image (not when the directory text is empty: such a load only
    // reads, for instance to count points), refreshes the file information, completes the
    // observations and hands them to their points, and drops masks that cannot belong
    // together.
    void afterLoad(const std::string& directory) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // --- Image file ---
    // Sets the path and size; probes the file and, when it can be opened, refreshes the file
    // information and the orientation. Returns whether the file could be opened.
    bool setImageFile(const std::string& path, int32_t width, int32_t height);
    // Reopens the held handle on the image file and reads its size and the low 32 bits of its
    // modification time (both 0 when it cannot be opened).
    void refreshFileInfo();
    // Sets orientationAngle from the EXIF orientation of the image, when it has one of the
    // four texts this program knows.
    void readOrientation();

    // --- Calibration, pose and projection ---
    // A copy of the calibration's K; without a calibration "Invalid pointer." and zeros.
    Eigen::MatrixXd getCalibrationMatrix() const;
    void setCalibration(const TolvCore::SmartPointer<CameraCalibration>& calibration);
    // "Invalid input." unless 3 x 3; recomputes the centre and, when calibrated, P.
    void setRotation(const Eigen::MatrixXd& rotation);
    // "Invalid input." unless it has 3 rows; recomputes the centre and, when calibrated, P.
    void setTranslation(const Eigen::MatrixXd& translation);
    // "Invalid input." unless 3 x 4 and calibrated; derives R, t, the centre and the inverse
    // block from P.
    void setProjectionMatrix(const Eigen::MatrixXd& projection);
    // P := P T scaled so that the third row's first three entries have unit length, then
    // setProjectionMatrix of it.
    void transform(const Eigen::Matrix4d& T);

    // Projects the point; (x, y) receive the pixel (distorted when distort is set and the
    // camera is calibrated) whether it is seen or not. Seen: in front of the camera, inside
    // [1, width - 1) x [1, height - 1) and on a set bit of the masks in use. No allocation.
    bool projectVisible(double X, double Y, double Z, double& x, double& y, bool distort) const;
    bool projectPoint(const Point& point, double& x, double& y, bool distort) const;

    // --- Undistortion and colours ---
    // The undistortion at width x height, or none; see the source for the checks.
    TolvCore::SmartPointer<CameraUndistortion> createUndistortImage(const UndistortOptions& options,
                                                                    uint32_t width,
                                                                    uint32_t height);
    // Sets undistortedMask from mask (empty when mask is not in use).
    void createUndistortedMask(const std::string& cacheFolder);
    // A colour per point (3 x N floats, -1 where no image could be made).
    Eigen::MatrixXf sampleColors(const Eigen::MatrixXf& points, bool bilinear, float scale);

    // --- Neighbours and masks ---
    // The nine values in the order given.
    void addNeighbor(Camera* camera, const double matrix[9]);
    // The 3 x 3 matrix in column order.
    void addNeighbor(Camera* camera, const Eigen::Matrix3d& matrix);
    // Takes the other camera's masks that are in use, resized to this camera's size.
    void copyMasksFrom(const Camera* other);

    // The open image file, -1 when none.
    int fileHandle() const { return mFileHandle; }

    TolvCore::SmartPointer<CameraCalibration> calibration;
    std::vector<Observation> observations;
    std::string imagePath;  // UTF-8
    bool imageExists = false;
    bool hasObservations = false;
    int32_t width = 0;
    int32_t height = 0;
    float orientationAngle = 0.0f;           // radians, from the EXIF orientation
    Eigen::MatrixXd rotation;                // R, 3 x 3
    Eigen::MatrixXd translation;             // t, 3 x 1
    Eigen::MatrixXd projectionMatrix;        // P, 3 x 4
    Eigen::MatrixXd center;                  // -R^-1 t
    Eigen::MatrixXd inverseProjectionBlock;  // (P(:, 0..2))^-1
    BitMask mask;                            // valid pixels of the photograph
    BitMask undistortedMask;                 // valid pixels in undistorted coordinates
    int32_t imageIndex = -1;  // orders a point's observations; prefixes an extracted image
    std::vector<Neighbor> neighbors;
    bool embedImage = false;             // saving copies the image file into the stream
    std::vector<uint8_t> embeddedImage;  // between load and afterLoad only
    uint32_t imageFileSize = 0;
    uint32_t imageFileTime = 0;  // low 32 bits of the modification time in seconds
    std::mutex undistortionMutex;

private:
    void closeFile();
    void updateCenter();
    void updateProjectionFromPose();
    void updateInverseProjectionBlock();
    void extractEmbeddedImage();
    uint64_t embeddedByteCount() const;

    int mFileHandle = -1;  // O_RDONLY on the image file, from refreshFileInfo
    // Stream ids between load and resolveLinks.
    int32_t mCalibrationId = 0;
    std::vector<int32_t> mObservationIds;
    std::vector<int32_t> mNeighborIds;
};

bool registerCameraFactory();

// Distorts the normalised image point (x, y) with the coefficients k1, k2, p1, p2, k3
// (Brown-Conrady): the one lens model every pixel mapping and undistortion table uses.
void distortNormalized(double x, double y, const double coefficients[5], double& xd, double& yd);
// Distorts the undistorted pixel (u, v) in place with K, K^-1 and the coefficients k1, k2, p1,
// p2, k3 (Brown-Conrady).
void distortPixel(double& u, double& v, const Eigen::MatrixXd& K, const Eigen::MatrixXd& Kinv,
                  const double coefficients[5]);
// The same for single-precision pixels, computed in double.
void distortPixelFloat(float& u, float& v, const Eigen::MatrixXd& K, const Eigen::MatrixXd& Kinv,
                       const double coefficients[5]);

}  // namespace TolvDax

namespace {
[[maybe_unused]] const bool cameraClassRegistrar = TolvDax::registerCameraFactory();
}  // namespace
