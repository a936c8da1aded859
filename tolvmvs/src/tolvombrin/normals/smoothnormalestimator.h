#pragma once

#include <Eigen/Core>

#include <cstdint>

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/threads/workerthread.h"

namespace TolvOmbrin {

// One unit normal per point of a 3 x N float point set from a plane fitted to the point's k
// nearest neighbours (least squares, or least median of squares in mode 1). The sign is
// whatever the fit gives. The points are the caller's and must outlive the estimator.
class SmoothNormalEstimator {
public:
    // One point's fit; a job of the core thread pool, deleted by the pool after its run.
    class SmoothNormalEstimatorWorkerThread : public TolvCore::WorkerThread {
    public:
        // `position` is the point's position in the tree (NFPointCloud::pointAt), where its
        // neighbours lie next to it; the job reads the point there.
        SmoothNormalEstimatorWorkerThread(int32_t index, SmoothNormalEstimator* estimator,
                                          const TolvCore::NFPointCloud<float>* tree, int32_t mode,
                                          int32_t neighbourCount, uint64_t position);
        ~SmoothNormalEstimatorWorkerThread() override;
        void run() override;

        int32_t index;
        SmoothNormalEstimator* estimator;
        const TolvCore::NFPointCloud<float>* tree;  // shared, read-only
        int32_t mode;
        int32_t neighbourCount;
        uint64_t position;
    };

    explicit SmoothNormalEstimator(const Eigen::MatrixXf& points);
    ~SmoothNormalEstimator();
    SmoothNormalEstimator(const SmoothNormalEstimator&) = delete;
    SmoothNormalEstimator& operator=(const SmoothNormalEstimator&) = delete;

    // Fills normals. Initial normals of exactly 3 x N are taken over and only their zero
    // columns are computed; otherwise every normal is computed.
    void compute(int mode, int neighbourCount, const Eigen::MatrixXf& initialNormals);

    const Eigen::MatrixXf* points;  // not owned
    Eigen::MatrixXf normals;        // 3 x N; each worker writes only its own column
};

}  // namespace TolvOmbrin
