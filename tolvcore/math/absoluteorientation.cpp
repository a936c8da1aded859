#include "tolvcore/math/absoluteorientation.h"

#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace TolvCore {

namespace {

// Sums run over blocks of this many pairs, combined in block order: the same rounding on
// any number of threads.
constexpr Eigen::Index kBlock = 16384;
// The team is woken only for inputs large enough to pay for it.
constexpr Eigen::Index kParallelMinimum = 1 << 18;

struct CentredSums {
    Eigen::Matrix3d cross = Eigen::Matrix3d::Zero();  // sum of x~ y~^T
    double normProducts = 0.0;                        // sum of |x~| |y~|
    double firstNorms = 0.0;                          // sum of |x~|^2
};

}  // namespace

AbsoluteOrientation::AbsoluteOrientation() : transform(Eigen::MatrixXd::Identity(4, 4)) {}

AbsoluteOrientation::AbsoluteOrientation(bool estimate)
    : transform(Eigen::MatrixXd::Identity(4, 4)), estimateScale(estimate) {}

void AbsoluteOrientation::compute(const Eigen::Ref<const Eigen::MatrixXd>& pairs) {
    const bool valid = pairs.rows() == 6 && pairs.cols() > 2;
    TOLV_ASSERT(valid, "Invalid input.");
    if (!valid) return;
    const Eigen::Index n = pairs.cols();
    const Eigen::Index blocks = (n + kBlock - 1) / kBlock;
    const bool withScale = estimateScale;

    // One team for both passes; the blocks are handed out one at a time, so a thread the
    // system takes away holds up no more than the block it works on.
    std::vector<Eigen::Matrix<double, 6, 1>> blockSums(static_cast<std::size_t>(blocks));
    std::vector<CentredSums> centred(static_cast<std::size_t>(blocks));
    Eigen::Vector3d meanFirst = Eigen::Vector3d::Zero(), meanSecond = meanFirst;
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    {
#pragma omp for schedule(dynamic, 1)
        for (Eigen::Index b = 0; b < blocks; ++b) {
            const Eigen::Index end = std::min(n, (b + 1) * kBlock);
            Eigen::Matrix<double, 6, 1> sum = Eigen::Matrix<double, 6, 1>::Zero();
            for (Eigen::Index j = b * kBlock; j < end; ++j) sum += pairs.col(j);
            blockSums[static_cast<std::size_t>(b)] = sum;
        }
        // Every thread combines the block sums itself, in block order: the same means on
        // all of them, without a second wait.
        Eigen::Matrix<double, 6, 1> total = Eigen::Matrix<double, 6, 1>::Zero();
        for (const auto& s : blockSums) total += s;
        const Eigen::Vector3d firstMean = total.head<3>() / double(n);
        const Eigen::Vector3d secondMean = total.tail<3>() / double(n);
#pragma omp for schedule(dynamic, 1) nowait
        for (Eigen::Index b = 0; b < blocks; ++b) {
            const Eigen::Index end = std::min(n, (b + 1) * kBlock);
            CentredSums s;
            for (Eigen::Index j = b * kBlock; j < end; ++j) {
                const Eigen::Vector3d x = pairs.col(j).head<3>() - firstMean;
                const Eigen::Vector3d y = pairs.col(j).tail<3>() - secondMean;
                s.cross.noalias() += x * y.transpose();
                if (withScale) {
                    const double a2 = x.squaredNorm();
                    s.normProducts += std::sqrt(a2) * y.norm();
                    s.firstNorms += a2;
                }
            }
            centred[static_cast<std::size_t>(b)] = s;
        }
#pragma omp master
        {
            meanFirst = firstMean;
            meanSecond = secondMean;
        }
    }
    CentredSums sums;
    for (const auto& s : centred) {
        sums.cross += s.cross;
        sums.normProducts += s.normProducts;
        sums.firstNorms += s.firstNorms;
    }

    double s = 1.0;
    if (withScale) {
        s = sums.normProducts / sums.firstNorms;
        // All points of one set coinciding gives 0 / 0, x / 0 or 0 here: no scale can be
        // measured, and dividing the transform by it would destroy it. Fall back to rigid.
        const bool measurable = std::isfinite(s) && s > 0.0;
        TOLV_ASSERT(measurable, "Degenerate point set: scale not estimated.");
        if (!measurable) s = 1.0;
    }
    scale = s;

    const Eigen::Matrix3d h = s * sums.cross;
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    const double d = Eigen::PartialPivLU<Eigen::Matrix3d>(u * v.transpose()).determinant();
    const Eigen::Matrix3d r = u * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * v.transpose();

    transform.setIdentity(4, 4);
    transform.topLeftCorner<3, 3>() = r;
    transform.topRightCorner<3, 1>() = s * meanFirst - r * meanSecond;
    transform.topRows<3>() /= s;
}

void AbsoluteOrientation::residuals(const Eigen::Ref<const Eigen::MatrixXd>& pairs,
                                    Eigen::VectorXd& out) const {
    const bool valid = pairs.rows() == 6;
    TOLV_ASSERT(valid, "Invalid input.");
    // A transform the caller replaced by one of another size is not read outside its storage.
    const bool square = transform.rows() == 4 && transform.cols() == 4;
    TOLV_ASSERT(square, "Invalid matrix.");
    if (!valid || !square) return;
    const Eigen::Index n = pairs.cols();
    out.resize(n);
    const Eigen::Matrix3d l = transform.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = transform.topRightCorner<3, 1>();
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    for (Eigen::Index j = 0; j < n; ++j) {
        const Eigen::Vector3d moved = l * pairs.col(j).tail<3>() + t;
        out[j] = (pairs.col(j).head<3>() - moved).squaredNorm();
    }
}

void AbsoluteOrientation::transformPoints(Eigen::MatrixXd& points) const {
    const bool valid = points.rows() == 3 && points.cols() > 0;
    TOLV_ASSERT(valid, "Invalid input.");
    const bool square = transform.rows() == 4 && transform.cols() == 4;
    TOLV_ASSERT(square, "Invalid matrix.");
    if (!valid || !square) return;
    const Eigen::Matrix3d l = transform.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = transform.topRightCorner<3, 1>();
    const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    for (Eigen::Index j = 0; j < n; ++j) {
        const Eigen::Vector3d p = points.col(j);
        points.col(j) = l * p + t;
    }
}

}  // namespace TolvCore
