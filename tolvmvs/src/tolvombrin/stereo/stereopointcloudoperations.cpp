// Getters, moves and the colour and normal recomputations of a StereoPointCloud.

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/memorystatus.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

// Reads a cloud's main and dense points out under its placement, and recomputes the colours and
// normals it stores. Points and normals are stored untransformed; the getters multiply by
// transform on the way out, setNormal undoes it on the way in, and applyTransform changes the
// placement without touching the point matrices. Combined results put the main points first and
// the dense points after them, and a dense point borrows its normal from its main parent. The two
// recomputations need valid visibility: recomputeColors averages what the cameras see, while
// computeNormals uses the camera centres to choose each normal's sign.
const char* const kNoVisibility = "Trying to call the method on a mesh without a valid visibility";

// Serialises the colour accumulation of every cloud.
std::mutex& colourSumMutex() {
    // A function-local static is initialised once even if several threads arrive here first.
    static std::mutex mutex;
    return mutex;
}

// float(R) with each column scaled to unit length: the rotation of a similarity.
Eigen::Matrix3f normalRotation(const Eigen::MatrixXd& transform) {
    Eigen::Matrix3f b = transform.topLeftCorner(3, 3).cast<float>();
    for (int c = 0; c < 3; ++c) {
        const float length = b.col(c).norm();
        // A zero column stays zero instead of becoming NaN. With a uniform scale of 2, a column
        // (0, 2, 0) becomes (0, 1, 0).
        if (length > 0.0f) b.col(c) /= length;
    }
    return b;
}

// Normals handed out are unit length; a zero (or unusable) normal stays as it is.
void normaliseColumns(Eigen::MatrixXf& m) {
    for (Eigen::Index i = 0; i < m.cols(); ++i) {
        const float length = m.col(i).norm();
        // The finite test matters for an infinite length, which passes the first test but would
        // turn infinite entries into NaN.
        if (length > 0.0f && std::isfinite(length)) m.col(i) /= length;
    }
}

// Puts the cameras' projections and the team size back on every way out.
class ColourRecomputationGuard {
public:
    // Must be built before the cameras are moved and before the team size is changed, because it
    // records both as they are at this moment.
    explicit ColourRecomputationGuard(const StereoPointCloud::CameraList& cameras)
        : mCameras(cameras), mThreads(TolvCore::numberOfThreads()) {
        // A missing camera still gets an empty matrix, so that mProjections and the camera list
        // share one index.
        for (const auto& camera : cameras)
            mProjections.push_back(camera ? camera->projectionMatrix : Eigen::MatrixXd());
    }
    // Also runs when a rethrown exception leaves recomputeColors. Missing cameras and those whose
    // saved projection was not 3x4 are left alone.
    ~ColourRecomputationGuard() {
        TolvCore::setNumberOfThreads(mThreads);
        for (size_t c = 0; c < mCameras.size(); ++c)
            if (mCameras[c] && mProjections[c].rows() == 3 && mProjections[c].cols() == 4)
                mCameras[c]->setProjectionMatrix(mProjections[c]);
    }
    // A copy would put the same state back a second time, possibly after someone has changed it
    // again.
    ColourRecomputationGuard(const ColourRecomputationGuard&) = delete;
    ColourRecomputationGuard& operator=(const ColourRecomputationGuard&) = delete;

private:
    // Held by reference: the list must outlive the guard and must not grow meanwhile, as the
    // destructor indexes mProjections by position in it.
    const StereoPointCloud::CameraList& mCameras;
    std::vector<Eigen::MatrixXd> mProjections;
    int mThreads;
};

}  // namespace

// The index runs through the main points and then the dense ones: with 100 main points, 103 is
// dense column 3. An index past both leaves out untouched, so the caller must not read it then.
void StereoPointCloud::getTransformedPoint(uint32_t i, double out[3]) const {
    const int64_t n = points.cols(), m = densePoints.cols();
    Eigen::Vector3d p;
    if (int64_t(i) < n)
        p = points.col(i).cast<double>();
    else if (int64_t(i) < n + m)
        p = densePoints.col(int64_t(i) - n).cast<double>();
    else
        return;
    const Eigen::Vector3d q = transform.topLeftCorner(3, 3) * p + transform.block(0, 3, 3, 1);
    for (int r = 0; r < 3; ++r) out[r] = q(r);
}

// Serves main normals only; an index past them leaves out untouched. The scale of the placement is
// still in the product and is removed by the division at the end.
void StereoPointCloud::getTransformedNormal(uint32_t i, float out[3]) const {
    if (int64_t(i) >= normals.cols()) return;
    const Eigen::Matrix3f r = transform.topLeftCorner(3, 3).cast<float>();
    float n[3];
    for (int c = 0; c < 3; ++c)
        n[c] = r(c, 0) * normals(0, i) + r(c, 1) * normals(1, i) + r(c, 2) * normals(2, i);
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero or non-finite length divides by 1, so such a normal is handed out as computed.
    const float divisor = length > 0.0f && std::isfinite(length) ? length : 1.0f;
    for (int c = 0; c < 3; ++c) out[c] = n[c] / divisor;
}

Eigen::MatrixXd StereoPointCloud::getTransformedPoints() const {
    // One product over all the points would be shared by Eigen among all cores in fixed
    // parts whose threads spin on each other: on a busy machine a thread that loses its core
    // holds up the rest. Stretches of columns handed out one at a time instead; each is the
    // same product on fewer columns, so every value is the one the whole product gives.
    // A converted scan's cloud has about 10^5 points: a dozen stretches.
    constexpr Eigen::Index kColumns = 1 << 13;
    const Eigen::Index n = points.cols();
    // The last stretch takes the remainder: a product on a handful of columns would be
    // computed by another method.
    const Eigen::Index stretches = std::max<Eigen::Index>(n / kColumns, 1);
    Eigen::MatrixXd out(3, n);
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(TolvCore::numberOfThreads()) if (stretches > 1)
    for (Eigen::Index s = 0; s < stretches; ++s) {
        const Eigen::Index begin = s * kColumns;
        // With 20000 points there are 2 stretches, of 8192 and 11808 columns. With 5000 the
        // division gives 0, the maximum makes it 1, and that single stretch takes everything
        // without a team.
        const Eigen::Index count = s + 1 == stretches ? n - begin : kColumns;
        // Threads write disjoint columns of out, so no lock is needed; noalias skips the
        // temporary, which is allowed because out is not among the factors.
        out.middleCols(begin, count).noalias() =
            transform.topLeftCorner(3, 3) * points.middleCols(begin, count).cast<double>();
        // colwise needs an operand known as a column at compile time, which a block with run-time
        // sizes is not; hence the Vector3d.
        out.middleCols(begin, count).colwise() += Eigen::Vector3d(transform.block(0, 3, 3, 1));
    }
    return out;
}

Eigen::MatrixXd StereoPointCloud::getTransformedDensePoints() const {
    Eigen::MatrixXd out = transform.topLeftCorner(3, 3) * densePoints.cast<double>();
    out.colwise() += Eigen::Vector3d(transform.block(0, 3, 3, 1));
    return out;
}

Eigen::MatrixXd StereoPointCloud::getAllTransformedPoints() const {
    Eigen::MatrixXd out(3, points.cols() + densePoints.cols());
    // Main before dense, the same numbering as getTransformedPoint.
    out << getTransformedPoints(), getTransformedDensePoints();
    return out;
}

Eigen::MatrixXf StereoPointCloud::getAllPoints() const {
    Eigen::MatrixXf out(3, points.cols() + densePoints.cols());
    out << points, densePoints;
    return out;
}

// The width follows the colour matrices, not the points, so columns match getAllPoints only while
// both colour matrices are as wide as their point matrices.
StereoPointCloud::ColourMatrix StereoPointCloud::getAllColors() const {
    ColourMatrix out(3, colours.cols() + denseColours.cols());
    out << colours, denseColours;
    return out;
}

// Scaling the columns of the block removes a uniform scale; the second pass then brings stored
// normals of another length, such as those left by setNormal, to unit length.
Eigen::MatrixXf StereoPointCloud::getTransformedNormals() const {
    Eigen::MatrixXf out = normalRotation(transform) * normals;
    normaliseColumns(out);
    return out;
}

// The dense part is sized by denseParents, not by densePoints. A parent index without a normal
// leaves a zero column.
Eigen::MatrixXf StereoPointCloud::getAllNormals() const {
    const int64_t n = normals.cols(), m = int64_t(denseParents.size());
    Eigen::MatrixXf out = Eigen::MatrixXf::Zero(3, n + m);
    out.leftCols(n) = normals;
    for (int64_t j = 0; j < m; ++j)
        if (int64_t(denseParents[size_t(j)]) < n)
            out.col(n + j) = normals.col(denseParents[size_t(j)]);
    return out;
}

// Transforms each main normal once and copies the result to its children, instead of transforming
// again per dense point.
Eigen::MatrixXf StereoPointCloud::getAllTransformedNormals() const {
    const Eigen::MatrixXf main = getTransformedNormals();
    const int64_t n = main.cols(), m = int64_t(denseParents.size());
    Eigen::MatrixXf out = Eigen::MatrixXf::Zero(3, n + m);
    out.leftCols(n) = main;
    for (int64_t j = 0; j < m; ++j)
        if (int64_t(denseParents[size_t(j)]) < n)
            out.col(n + j) = main.col(denseParents[size_t(j)]);
    return out;
}

// Takes a normal in placed coordinates and stores the one that the placement maps to it. With a
// scale of 2, (0, 0, 1) is stored as (0, 0, 0.5), and getTransformedNormal gives (0, 0, 1) back
// after its division. The stored normal is therefore not unit length in general, and the 3x3 block
// must be invertible.
void StereoPointCloud::setNormal(uint32_t i, const float n[3]) {
    if (int64_t(i) >= normals.cols()) return;
    const Eigen::Matrix3f r = transform.topLeftCorner(3, 3).cast<float>();
    const Eigen::Matrix3f inverse = r.partialPivLu().inverse();
    for (int c = 0; c < 3; ++c)
        normals(c, i) = inverse(c, 0) * n[0] + inverse(c, 1) * n[1] + inverse(c, 2) * n[2];
}

// The new move acts after the placement already held, hence m on the left.
void StereoPointCloud::applyTransform(const Eigen::Matrix4d& m) {
    transform = m * Eigen::Matrix4d(transform);
    const Eigen::Matrix3d block = m.topLeftCorner<3, 3>();
    // The mean row length of the block stands for its scale: a uniform scale of 2 has three rows
    // of length 2, so the spacing doubles.
    pointSpacing *= (block.row(0).norm() + block.row(1).norm() + block.row(2).norm()) / 3.0;
    if (hasValidVisibility(true)) return;
    // Checked for the whole list before any camera moves, so that the cameras are moved together
    // or not at all.
    for (const auto& camera : cameras)
        if (!camera || camera->neighbors.empty()) return;
    const Eigen::Matrix4d inverse = m.inverse();
    for (const auto& camera : cameras) camera->transform(inverse);
}

Eigen::MatrixXf StereoPointCloud::sampleCameraColours(TolvDax::Camera& camera,
                                                      const Eigen::MatrixXf& cloudPoints) {
    return camera.sampleColors(cloudPoints, false, 1.0f);
}

// Gathers for each main point the cameras that see it or its neighbours, samples the camera images
// one by one, and stores the mean per point. Dense points follow the cameras of their parent.
void StereoPointCloud::recomputeColors() {
    const bool valid = hasValidVisibility(true);
    TOLV_ASSERT(valid, "%s", kNoVisibility);
    const int64_t n = points.cols(), m = densePoints.cols();
    // Beyond this line visibilityIndex has one entry per main point, which the neighbour loop
    // relies on.
    if (!valid || n <= 3) return;

    const ColourRecomputationGuard guard(cameras);
    const Eigen::Matrix4d toPlacement = transform;
    // The loops below hand untransformed points to the cameras, so the placement goes into the
    // cameras instead; the guard puts their projections back.
    for (const auto& camera : cameras)
        if (camera) camera->transform(toPlacement);

    // Points that no camera samples stay black. setZero keeps the size, so both matrices must
    // already have a column per point.
    colours.setZero();
    denseColours.setZero();
    // Main point i owns entries 3i to 3i+2, and dense point j counts as point n+j: with n = 100,
    // channel 1 of dense point 3 is entry 310.
    std::vector<float> sums(size_t(3 * (n + m)), 0.0f);
    std::vector<int> counts(size_t(n + m), 0);

    // Each point's list merged with those of its nearest neighbours.
    std::vector<std::vector<uint16_t>> extended(static_cast<size_t>(n));
    {
        const TolvCore::NFPointCloud<float> tree(points, 10);
        // The early return leaves n above 3, so this is 4: normally the point itself, which is in
        // the tree, and three neighbours.
        const int k = int(std::min<int64_t>(4, n));
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        TOLV_TSAN_RELEASE(&extended);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
            TOLV_TSAN_ACQUIRE(&extended);
            std::vector<float> distances(4);
            std::vector<uint64_t> indices(4);
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                // An OpenMP loop cannot be left early and an exception must not escape the region,
                // so the carrier keeps it, the remaining rounds are skipped, and rethrow follows
                // after the join.
                if (carrier.hasException()) continue;
                carrier.run([&] {
                    TolvCore::computeKNN(tree, points.col(i).data(), distances, indices, k, 0.0f);
                    std::vector<uint16_t>& list = extended[size_t(i)];
                    for (int q = 0; q < k; ++q) {
                        const uint32_t index = visibilityIndex[size_t(indices[size_t(q)])];
                        // An index past the lists means no list, and adds no camera.
                        if (index < visibility.size())
                            list.insert(list.end(), visibility[index].begin(),
                                        visibility[index].end());
                    }
                    // Sorted for the binary search below, and without repeats: {0, 2} and {2, 5}
                    // give {0, 2, 5}.
                    std::sort(list.begin(), list.end());
                    list.erase(std::unique(list.begin(), list.end()), list.end());
                });
            }
            TOLV_TSAN_RELEASE(&extended);
        }
        TOLV_TSAN_ACQUIRE(&extended);
        carrier.rethrow();
    }

    // Each thread holds one camera image; bound the team by the memory they need.
    uint64_t largest = 0;
    for (const auto& camera : cameras)
        if (camera) largest = std::max(largest, uint64_t(camera->width) * uint64_t(camera->height));
    uint64_t available = 0, total = 0;
    TolvCore::getMemoryStatus(&available, &total);
    if (largest == 0) {
        TolvCore::setNumberOfThreads(0);
    } else {
        // Allows 64 units of memory per pixel of the largest image: 4000 x 3000 pixels need
        // 768,000,000, so 8,000,000,000 available lets 10 threads run. At least one always
        // remains, and the team never grows here.
        const uint64_t fit = std::max<uint64_t>(1, available / (64 * largest));
        TolvCore::setNumberOfThreads(
            int(std::min<uint64_t>(uint64_t(TolvCore::numberOfThreads()), fit)));
    }

    const int cameraCount = int(uint16_t(cameras.size()));
    {
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        TOLV_TSAN_RELEASE(&sums);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
            TOLV_TSAN_ACQUIRE(&sums);
#pragma omp for schedule(dynamic, 1)
            for (int c = 0; c < cameraCount; ++c) {
                if (carrier.hasException()) continue;
                carrier.run([&] {
                    TolvDax::Camera* camera = cameras[size_t(c)].get();
                    if (!camera) return;
                    // Holds combined indices, below n for main points and from n on for dense
                    // ones, in the order of the sample columns.
                    std::vector<int64_t> taken;
                    std::vector<bool> marked(size_t(n), false);
                    for (int64_t i = 0; i < n; ++i) {
                        const auto& list = extended[size_t(i)];
                        if (std::binary_search(list.begin(), list.end(), uint16_t(c))) {
                            marked[size_t(i)] = true;
                            taken.push_back(i);
                        }
                    }
                    for (int64_t j = 0; j < m; ++j) {
                        if (size_t(j) >= denseParents.size()) break;
                        const uint32_t parent = denseParents[size_t(j)];
                        // A dense point has no list of its own: its parent must be marked for this
                        // camera, and unlike a main point it must also pass projectVisible itself.
                        if (int64_t(parent) >= n || !marked[parent]) continue;
                        double u = 0.0, w = 0.0;
                        if (camera->projectVisible(densePoints(0, j), densePoints(1, j),
                                                   densePoints(2, j), u, w, true))
                            taken.push_back(n + j);
                    }
                    // Leaves the lambda, not the loop: a camera with nothing to colour is never
                    // sampled.
                    if (taken.empty()) return;
                    Eigen::MatrixXf chosen(3, Eigen::Index(taken.size()));
                    for (size_t t = 0; t < taken.size(); ++t)
                        chosen.col(Eigen::Index(t)) =
                            taken[t] < n ? points.col(taken[t]) : densePoints.col(taken[t] - n);
                    // Sampled before the lock is taken, so threads wait for each other only while
                    // adding up.
                    const Eigen::MatrixXf samples = sampleCameraColours(*camera, chosen);
                    std::lock_guard<std::mutex> lock(colourSumMutex());
                    // If fewer samples than points come back, the rest get neither a sum nor a
                    // count, which keeps their mean right.
                    for (size_t t = 0; t < taken.size() && Eigen::Index(t) < samples.cols(); ++t) {
                        for (int r = 0; r < 3; ++r)
                            sums[size_t(3 * taken[t] + r)] += samples(r, Eigen::Index(t));
                        ++counts[size_t(taken[t])];
                    }
                });
            }
            TOLV_TSAN_RELEASE(&sums);
        }
        TOLV_TSAN_ACQUIRE(&sums);
        carrier.rethrow();
    }

    for (int64_t i = 0; i < n + m; ++i) {
        const int count = counts[size_t(i)];
        if (count <= 0) continue;
        for (int r = 0; r < 3; ++r) {
            // The fraction is cut off, not rounded: a sum of 401 over 2 cameras is 200.5 and is
            // stored as 200.
            const uint8_t value = uint8_t(int64_t(sums[size_t(3 * i + r)] / float(count)) & 0xFF);
            if (i < n)
                colours(r, i) = value;
            else
                denseColours(r, i - n) = value;
        }
    }
}

// Estimates normals from the main points alone, then flips those facing away from the cameras that
// see them. Unlike recomputeColors it accepts a trailing unknown-camera list, since the sign loop
// skips that entry.
void StereoPointCloud::computeNormals() {
    const bool valid = hasValidVisibility(false);
    TOLV_ASSERT(valid, "%s", kNoVisibility);
    if (!valid) return;
    TOLV_LOG(0, "Computing normals...");
    {
        SmoothNormalEstimator estimator(points);
        estimator.compute(0, 10, Eigen::MatrixXf());
        normals = estimator.normals;
    }
    // Points and new normals are untransformed, so the camera centres are brought back through the
    // inverse placement to be compared with them.
    const Eigen::Matrix4d inverse = Eigen::Matrix4d(transform).inverse();
    std::vector<Eigen::Vector3f> centres;
    for (const auto& camera : cameras) {
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        if (camera && camera->center.size() >= 3)
            c = Eigen::Vector3d(camera->center(0), camera->center(1), camera->center(2));
        // Pushed for a missing camera too, so that centres stays indexed by camera number.
        centres.push_back(
            (inverse.topLeftCorner<3, 3>() * c + inverse.topRightCorner<3, 1>()).cast<float>());
    }
    const int64_t n = points.cols();
    TOLV_TSAN_RELEASE(&normals);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&normals);
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            float s = 0.0f;
            const uint32_t index = visibilityIndex[size_t(i)];
            // Without a list there is nothing to decide the sign by, and the estimator's direction
            // stays.
            if (index >= visibility.size()) continue;
            for (uint16_t c : visibility[index])
                if (c != kUnknownCamera && c < centres.size())
                    s += (points.col(i) - centres[c]).dot(normals.col(i));
            // A positive sum means the normal points away from the cameras. For a point at the
            // origin, a centre at (0, 0, 5) and normal (0, 0, -1), the sum is 5 and the normal
            // becomes (0, 0, 1). A sum of exactly 0 changes nothing.
            if (s > 0.0f) normals.col(i) = -normals.col(i);
        }
        TOLV_TSAN_RELEASE(&normals);
    }
    TOLV_TSAN_ACQUIRE(&normals);
}

}  // namespace TolvOmbrin
