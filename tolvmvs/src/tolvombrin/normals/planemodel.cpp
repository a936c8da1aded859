/*
 * Fits a plane to a small set of points, either in one step from all of them or robustly when some
 * may be outliers. The robust fit tries planes through random triples, scores them by the median
 * squared residual, derives an inlier threshold from the best median and refits to the inliers by
 * least squares. The trials write to the coefficients directly, so these hold a mere candidate
 * until the best plane is put back after the loop.
 */
#include "tolvmvs/src/tolvombrin/normals/planemodel.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tolvcore/math/randomshuffle.h"

namespace TolvOmbrin {

namespace {

const double kDegenerate = 2.220446049250313e-16;
const int kDrawLimit = 1000;

}  // namespace

PlaneModel::PlaneModel() : coefficients(Eigen::VectorXd::Zero(4)) {}

bool PlaneModel::fitThreePoints(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                const Eigen::Vector3d& p2) {
    Eigen::Vector3d normal = (p1 - p0).cross(p2 - p0);
    const double length = normal.norm();
    if (length < kDegenerate) return false;
    normal /= length;
    coefficients << normal, -normal.dot(p0);
    return true;
}

void PlaneModel::fitLeastSquares(const Eigen::MatrixXd& points) {
    const Eigen::Vector3d centroid = points.rowwise().mean();
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        const Eigen::Vector3d d = points.col(i) - centroid;
        scatter.noalias() += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    solver.computeDirect(scatter);
    const Eigen::Vector3d& l = solver.eigenvalues();
    // On a tie for the smallest value the later index wins: eigenvalues 0, 0, 5 choose index 1,
    // and three equal ones choose 2.
    int index = 2;
    if (l(0) < l(1) && l(0) < l(2))
        index = 0;
    else if (l(0) >= l(1) && l(1) < l(2))
        index = 1;
    Eigen::Vector3d normal = solver.eigenvectors().col(index);
    const double length = normal.norm();
    if (length > 0.0) normal /= length;
    coefficients << normal, -normal.dot(centroid);
}

void PlaneModel::squaredResiduals(const Eigen::MatrixXd& points,
                                  std::vector<double>& residuals) const {
    residuals.resize(size_t(points.cols()));
    const Eigen::Vector3d normal = coefficients.head<3>();
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        const double r = normal.dot(points.col(i)) + coefficients(3);
        residuals[size_t(i)] = r * r;
    }
}

std::vector<int32_t> PlaneModel::fitLeastMedianOfSquares(const Eigen::MatrixXd& points,
                                                         double thresholdFactor) {
    inliers.clear();
    maxIterations = kDrawLimit;
    const int64_t n = points.cols();
    // The scale estimate below divides by n - 3, so it needs at least four points.
    if (n <= 3) return inliers;

    std::mt19937 engine(5489u);
    Eigen::VectorXd best = coefficients;
    double bestMedian = std::numeric_limits<double>::max();
    std::vector<double> residuals, selection;
    for (int32_t iteration = 0; iteration < maxIterations; ++iteration) {
        int draws = 0;
        bool usable = false;
        while (!usable) {
            int64_t sample[3];
            int taken = 0;
            while (taken < 3) {
                if (draws > kDrawLimit) return inliers;
                const int64_t index = int64_t(TolvCore::uniformDraw(engine, uint32_t(n)));
                ++draws;
                if (std::find(sample, sample + taken, index) == sample + taken)
                    sample[taken++] = index;
            }
            ++draws;
            usable =
                fitThreePoints(points.col(sample[0]), points.col(sample[1]), points.col(sample[2]));
            if (!usable && draws >= kDrawLimit) break;
        }
        if (!usable) break;

        squaredResiduals(points, residuals);
        // nth_element() reorders its range, while residuals has to stay in point order to give the
        // inlier indices. For even n the upper middle value is used: with 10 points, the sixth
        // smallest.
        selection = residuals;
        const auto middle = selection.begin() + std::ptrdiff_t(n / 2);
        std::nth_element(selection.begin(), middle, selection.end());
        const double median = *middle;
        if (median < bestMedian) {
            // 1.4826 turns a median absolute residual into a standard deviation for normally
            // distributed errors, and 1 + 5 / (n - 3) corrects for small samples. With n = 13,
            // median 0.04 and factor 2.5, sigma is about 1.11 and the squared threshold about
            // 1.24.
            const double sigma =
                1.4826 * (1.0 + 5.0 / double(n - 3)) * std::sqrt(median) * thresholdFactor;
            inlierThreshold = sigma * sigma;
            inliers.clear();
            for (int64_t j = 0; j < n; ++j)
                if (residuals[size_t(j)] < inlierThreshold) inliers.push_back(int32_t(j));
            const double rho = double(inliers.size()) / double(n);
            // Lowers the iteration count to what leaves about a 1e-8 chance of never drawing a
            // triple of inliers: half the points as inliers give w = 0.875 and 138 iterations. The
            // clamps keep log(w) finite and non-zero, and the quotient within int32_t.
            const double w = std::min(std::max(1.0 - rho * rho * rho, 1e-8), 0.99999999);
            maxIterations =
                std::min<int32_t>(kDrawLimit, int32_t(std::ceil(std::log(1e-8) / std::log(w))));
            best = coefficients;
            bestMedian = median;
        }
    }

    coefficients = best;
    if (inliers.size() > 3) {
        Eigen::MatrixXd chosen(3, Eigen::Index(inliers.size()));
        for (size_t i = 0; i < inliers.size(); ++i)
            chosen.col(Eigen::Index(i)) = points.col(inliers[i]);
        fitLeastSquares(chosen);
        // The threshold stays that of the best triple, but the inliers are chosen again so that
        // they match the refitted plane.
        squaredResiduals(points, residuals);
        inliers.clear();
        for (int64_t j = 0; j < n; ++j)
            if (residuals[size_t(j)] < inlierThreshold) inliers.push_back(int32_t(j));
    }
    return inliers;
}

}  // namespace TolvOmbrin
