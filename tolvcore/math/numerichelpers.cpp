/*
 * Pushes pixel coordinates through a lens model in double precision, with a float wrapper that
 * narrows just the final result, and rounds doubles to int with a defined answer for values that
 * do not fit.
 */
#include "tolvcore/math/numerichelpers.h"

#include <climits>
#include <cmath>

namespace TolvCore {

void applyHomography(double& x, double& y, const Eigen::MatrixXd& K, const Eigen::MatrixXd& A,
                     const double* coefficients) {
    const double k1 = coefficients[0];
    const double k2 = coefficients[1];
    const double p1 = coefficients[2];
    const double p2 = coefficients[3];
    const double k3 = coefficients[4];

    // x and y are both input and output, so they are read completely here and written only at the
    // end.
    const double w = A(2, 0) * x + A(2, 1) * y + A(2, 2);
    const double u = (A(0, 0) * x + A(0, 1) * y + A(0, 2)) / w;
    const double v = (A(1, 0) * x + A(1, 1) * y + A(1, 2)) / w;

    const double r2 = u * u + v * v;
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = u * radial + 2.0 * p1 * u * v + p2 * (r2 + 2.0 * u * u);
    const double yd = v * radial + p1 * (r2 + 2.0 * v * v) + 2.0 * p2 * u * v;

    // Multiplied out this is K(0,0) * xd + K(0,1) * yd + K(0,2), so K(0,1) acts as the skew term.
    x = (xd + yd * K(0, 1) / K(0, 0)) * K(0, 0) + K(0, 2);
    y = yd * K(1, 1) + K(1, 2);
}

void applyHomographyFloat(float& x, float& y, const Eigen::MatrixXd& K, const Eigen::MatrixXd& A,
                          const double* coefficients) {
    double dx = x;
    double dy = y;
    applyHomography(dx, dy, K, A, coefficients);
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
}

int roundToInt(double x) {
    // NaN takes the ceil branch, stays NaN and is caught by the negated range test below.
    const double r = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    // Converting an out-of-range double is undefined in C++; give what the processor's
    // conversion gives instead.
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) return INT_MIN;
    return static_cast<int>(r);
}

}  // namespace TolvCore
