/*
 * Gives the kd-tree build the thread number that picks a node pool, and maps points to the unit
 * box and back with one offset per row and a single shared scale, which preserves proportions.
 */
#include "tolvcore/nanoflann/nanoflanneigen.h"

#include <omp.h>

#include <algorithm>
#include <limits>

namespace TolvCore {

int nfTeamThread() {
    return omp_get_thread_num();
}

void normalizeToUnitBox(const Eigen::MatrixXd& points, Eigen::VectorXd& offset, double& scale) {
    const Eigen::Index rows = points.rows();
    const double largest = std::numeric_limits<double>::max();
    Eigen::VectorXd minimum = Eigen::VectorXd::Constant(rows, largest);
    Eigen::VectorXd maximum = Eigen::VectorXd::Constant(rows, -largest);
    for (Eigen::Index j = 0; j < points.cols(); ++j) {
        for (Eigen::Index i = 0; i < rows; ++i) {
            const double x = points(i, j);
            if (x < minimum[i]) minimum[i] = x;
            if (x > maximum[i]) maximum[i] = x;
        }
    }
    // Without columns, maximum - minimum is negative, so scale stays 0 and the offsets come out 0.
    scale = 0.0;
    for (Eigen::Index i = 0; i < rows; ++i) scale = std::max(scale, maximum[i] - minimum[i]);
    offset.resize(rows);
    // Centres each row in a cube of side scale: with x in 0 to 10 and y in 2 to 4, the y offset is
    // 3 - 5 = -2, so y maps to 0.4 to 0.6.
    for (Eigen::Index i = 0; i < rows; ++i)
        offset[i] = (minimum[i] + maximum[i]) / 2.0 - scale / 2.0;
}

void denormalizeFromUnitBox(const Eigen::VectorXd& offset, double scale, Eigen::MatrixXd& points) {
    TOLV_ASSERT(offset.size() == points.rows(), "Invalid input.");
    if (offset.size() != points.rows()) return;
    for (Eigen::Index j = 0; j < points.cols(); ++j)
        for (Eigen::Index i = 0; i < points.rows(); ++i)
            points(i, j) = points(i, j) * scale + offset[i];
}

}  // namespace TolvCore
