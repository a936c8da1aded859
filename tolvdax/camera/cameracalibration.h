#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>

#include "tolvcore/objectsystems/object.h"

namespace TolvDax {

// The intrinsic parameters of a pinhole camera: the calibration matrix K (fx at (0,0), skew
// at (0,1), cx at (0,2), fy at (1,1), cy at (1,2), last row 0 0 1), its inverse, and five
// lens-distortion coefficients k1, k2, p1, p2, k3. Shared by cameras through the core smart
// pointer; persistent as "TolvDax.CameraCalibration".
class CameraCalibration : public TolvCore::Object {
public:
    static const char* staticClassName() { return "TolvDax.CameraCalibration"; }

    CameraCalibration();

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // Each recomputes the inverse.
    void setFocalLength(double fx, double fy);
    void setPrincipalPoint(double cx, double cy);
    // Stores k1, k2, p1, p2, k3 in that order; K and its inverse are not touched.
    void setDistortion(double k1, double k2, double p1, double p2, double k3);

    const Eigen::MatrixXd& getCalibrationMatrix() const { return calibrationMatrix; }
    const Eigen::MatrixXd& getInverseCalibrationMatrix() const { return inverseCalibrationMatrix; }
    const Eigen::VectorXd& getDistortion() const { return distortion; }
    // The five coefficients, missing ones as 0 (a stream may store another count).
    void distortionCoefficients(double coefficients[5]) const;
    // The largest absolute distortion coefficient.
    double largestDistortion() const;

    Eigen::MatrixXd calibrationMatrix;
    Eigen::MatrixXd inverseCalibrationMatrix;  // always the inverse of calibrationMatrix
    Eigen::VectorXd distortion;

    // Stored and written back unchanged; nothing else reads them.
    std::string extraText1;
    std::string extraText2;
    std::string extraText3;
    int32_t extraInt1 = 0;
    int32_t extraInt2 = 0;
    int32_t extraInt3 = 0;
    int32_t extraInt4 = 0;
    double extraReal1 = 0.0;
    double extraReal2 = 0.0;
    int32_t extraInt5 = 0;
    int32_t extraInt6 = 0;

private:
    void updateInverse();
};

// Appends the class's init function to the init list once; always true.
bool registerCameraCalibrationFactory();

}  // namespace TolvDax

namespace {
[[maybe_unused]] const bool cameraCalibrationClassRegistrar =
    TolvDax::registerCameraCalibrationFactory();
}  // namespace
