#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace TolvCore {

// The result of a subsampling: 3 x M points and, per column, the column of the caller's
// input matrix it came from.
template <typename T>
struct SampledPoints {
    Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> points;
    std::vector<std::int64_t> indices;
};

// All operations are deterministic: every shuffle uses a fresh MT19937 seeded with 0, and
// the grid step, which runs on the OpenMP team for large clouds, gives the same result for
// every thread count. The rest runs on the calling thread. A target of 0 counts as 1. The input must have 3 rows; any
// other shape is reported ("Invalid input.") and gives an empty result.

// Exactly min(target, distinct points) points spread evenly over the cloud, chosen by a
// greedy neighbourhood thinning on a kd-tree.
void subsampleKNN(SampledPoints<float>& result, const Eigen::MatrixXf& points,
                  std::uint32_t target);

// One point per cell of a grid of 1024 cells along the longest side, then subsampleKNN.
void subsamplePointCloud(SampledPoints<float>& result, const Eigen::MatrixXf& points,
                         std::uint32_t target);

// The grid step of subsamplePointCloud on its own: per occupied cell the point nearest to
// the cell's centre, cells in the order the input first reaches them.
void voxelGridSubsample(SampledPoints<float>& result, const Eigen::MatrixXf& points);

// Double-precision forms: the points are mapped into the unit box, reduced in single
// precision and mapped back.
void subsampleKNNNormalized(SampledPoints<double>& result, const Eigen::MatrixXd& points,
                            int target);
void subsamplePointCloudNormalized(SampledPoints<double>& result, const Eigen::MatrixXd& points,
                                   int target);

}  // namespace TolvCore
