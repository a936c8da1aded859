#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tolvcore/threads/threadpool.h"
#include "tolvmvs/src/tolvombrin/normals/planemodel.h"

namespace TolvOmbrin {

namespace {

const int kLeafSize = 10;
// Workers are made and run in batches, so that tens of millions of points never hold tens
// of millions of jobs at once (a batch holds about 15 MB of jobs). Every batch ends with the
// team waiting for its slowest thread, so batches are not made smaller than this.
const size_t kBatch = size_t(1) << 18;

}  // namespace

SmoothNormalEstimator::SmoothNormalEstimatorWorkerThread::SmoothNormalEstimatorWorkerThread(
    int32_t index, SmoothNormalEstimator* estimator, const TolvCore::NFPointCloud<float>* tree,
    int32_t mode, int32_t neighbourCount, uint64_t position)
    : index(index),
      estimator(estimator),
      tree(tree),
      mode(mode),
      neighbourCount(neighbourCount),
      position(position) {
    deleteWhenDone = true;
}

SmoothNormalEstimator::SmoothNormalEstimatorWorkerThread::~SmoothNormalEstimatorWorkerThread() =
    default;

void SmoothNormalEstimator::SmoothNormalEstimatorWorkerThread::run() {
    // Buffers live as long as the pool thread, so a point's job allocates nothing.
    thread_local std::vector<float> distances;
    thread_local std::vector<size_t> positions;
    thread_local Eigen::MatrixXd neighbours;
    thread_local PlaneModel plane;
    const size_t k = size_t(neighbourCount);
    distances.resize(k);
    positions.resize(k);
    nanoflann::KNNResultSet<float, size_t> result(k);
    result.init(positions.data(), distances.data());
    // The point itself, bit for bit the caller's column `index`.
    tree->findNeighbors(result, tree->pointAt(size_t(position)), 0.0f);
    // Only a point with a non-finite coordinate finds fewer than k (it finds none): it has
    // no neighbourhood, and its normal stays as it is.
    if (result.size() < k) return;
    // The neighbours are read from the tree's own copy, where they lie next to each other.
    neighbours.resize(3, Eigen::Index(k));
    for (size_t i = 0; i < k; ++i)
        neighbours.col(Eigen::Index(i)) =
            Eigen::Map<const Eigen::Vector3f>(tree->pointAt(positions[i])).cast<double>();

    // The model as a new one starts.
    plane.coefficients.setZero(4);
    plane.inliers.clear();
    plane.inlierThreshold = 0.0;
    plane.maxIterations = 0;
    if (mode == 1)
        plane.fitLeastMedianOfSquares(neighbours, 2.5);
    else
        plane.fitLeastSquares(neighbours);
    estimator->normals.col(index) = plane.coefficients.head<3>().cast<float>();
}

SmoothNormalEstimator::SmoothNormalEstimator(const Eigen::MatrixXf& points)
    : points(&points), normals(Eigen::MatrixXf::Zero(3, points.cols())) {}

SmoothNormalEstimator::~SmoothNormalEstimator() = default;

void SmoothNormalEstimator::compute(int mode, int neighbourCount,
                                    const Eigen::MatrixXf& initialNormals) {
    const int64_t n = points->cols();
    if (n <= 2 || points->rows() != 3) return;
    const int k = int(std::min<int64_t>(std::max(neighbourCount, 2), n - 1));
    const bool taken = initialNormals.rows() == 3 && initialNormals.cols() == n;
    if (taken)
        normals = initialNormals;
    else
        normals = Eigen::MatrixXf::Zero(3, n);

    const std::unique_ptr<TolvCore::NFPointCloud<float>> tree(
        new TolvCore::NFPointCloud<float>(*points, kLeafSize));
    TolvCore::ThreadPool pool(0);
    std::vector<TolvCore::WorkerThread*> batch;
    batch.reserve(kBatch);
    auto runBatch = [&] {
        pool.scheduleAll(batch);
        batch.clear();
        pool.wait();
    };
    // Points are handed out in the tree's leaf order, so that a thread's block of jobs
    // covers one region and its queries stay in cache; each job writes only its own column,
    // so the order does not change the result.
    for (int64_t position = 0; position < n; ++position) {
        const int64_t j = int64_t(tree->columnOf(size_t(position)));
        // A column with any non-zero or NaN component is a normal already (only initial
        // normals can hold one).
        if (taken && !(normals(0, j) == 0.0f && normals(1, j) == 0.0f && normals(2, j) == 0.0f))
            continue;
        batch.push_back(new SmoothNormalEstimatorWorkerThread(int32_t(j), this, tree.get(), mode, k,
                                                              uint64_t(position)));
        if (batch.size() == kBatch) runBatch();
    }
    if (!batch.empty()) runBatch();
}

}  // namespace TolvOmbrin
