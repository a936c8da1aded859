#pragma once

// Cameras with a real photograph on disk, for the undistortion and its cache files.

#include <gtest/gtest.h>

#include <Eigen/LU>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "quibcuda/imagefiles/quibimagefiles.h"
#include "tolvdax/camera/camera.h"

namespace TolvTest {

// K = [fx skew cx; 0 fy cy; 0 0 1] and k1, k2, p1, p2, k3.
struct Lens {
    double fx = 400, fy = 400, cx = 200, cy = 150, skew = 0;
    double k[5] = {-0.15, 0.05, 0.001, -0.0015, 0.01};
};

inline TolvCore::SmartPointer<TolvDax::CameraCalibration> calibrationOf(const Lens& lens) {
    TolvCore::SmartPointer<TolvDax::CameraCalibration> calibration(new TolvDax::CameraCalibration);
    calibration->setFocalLength(lens.fx, lens.fy);
    calibration->setPrincipalPoint(lens.cx, lens.cy);
    calibration->calibrationMatrix(0, 1) = lens.skew;
    calibration->inverseCalibrationMatrix = calibration->calibrationMatrix.inverse();
    calibration->setDistortion(lens.k[0], lens.k[1], lens.k[2], lens.k[3], lens.k[4]);
    return calibration;
}

// Saves the image as a PNG file (values 0 to 255).
inline void savePhoto(const QuibImage<float>& image, const std::filesystem::path& path) {
    ASSERT_TRUE(QuibImageUtils::save(image, path.string(), defaultImageOptions)) << path;
}

// A calibrated camera named `name` on the photograph at path.
inline std::unique_ptr<TolvDax::Camera> photoCamera(const std::filesystem::path& path,
                                                    int32_t width, int32_t height, const Lens& lens,
                                                    const std::string& name = "IMG 1") {
    std::unique_ptr<TolvDax::Camera> camera(new TolvDax::Camera);
    camera->name = name;
    EXPECT_TRUE(camera->setImageFile(path.string(), width, height)) << path;
    camera->setCalibration(calibrationOf(lens));
    camera->setRotation(Eigen::Matrix3d::Identity());
    camera->setTranslation(Eigen::Vector3d::Zero());
    return camera;
}

// The names of the folder's entries.
inline std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace TolvTest
