#pragma once

#include <Eigen/Core>

namespace TolvCore {

// Maps the ideal pixel (x, y) to where a camera with lens distortion records it: the 3x3
// homography A into normalised coordinates, the Brown-Conrady distortion with the five
// coefficients k1, k2, p1, p2, k3 (OpenCV order) at `coefficients`, then the camera
// matrix K (only its first two rows are used). w and K(0,0) are not checked for zero:
// callers pass finite calibrations.
void applyHomography(double& x, double& y, const Eigen::MatrixXd& K, const Eigen::MatrixXd& A,
                     const double* coefficients);
// The same in single precision (computed in double).
void applyHomographyFloat(float& x, float& y, const Eigen::MatrixXd& K, const Eigen::MatrixXd& A,
                          const double* coefficients);

// Nearest int, halves away from zero (2.5 -> 3, -2.5 -> -3). A value outside the int range
// or NaN gives the smallest int, as the processor's conversion does.
int roundToInt(double x);

}  // namespace TolvCore
