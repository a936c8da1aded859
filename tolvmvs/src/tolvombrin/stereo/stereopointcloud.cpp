/*
 * Holds a point cloud as a limited set of main points plus the remaining dense points, stored as
 * floats in a centred local frame, with transform leading back to the input coordinates.
 * Construction from raw points subsamples if needed, fixes the frame from the main points alone,
 * maps everything through it and finally computes the point spacing. Reading a record takes three
 * steps in order: load fills the arrays and camera ids, resolveLinks turns the ids into cameras,
 * and afterLoad drops bad visibility and supplies a missing spacing. The layout depends on the
 * record version, so load, save and byteSize have to agree on it.
 */
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/nanoflann/subsampling.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace TolvOmbrin {

namespace {

// Record versions that changed the layout.
const char* const kV0406 = "Tolvek_0406";  // positions float64
const char* const kV0412 = "Tolvek_0412";  // one extra float per point (up to 0424)
const char* const kV0417 = "Tolvek_0417";  // uint16 camera indices; dense points (to 0425)
const char* const kV0418 = "Tolvek_0418";  // pointSpacing
const char* const kV0425 = "Tolvek_0425";  // one byte after each visibility entry
const char* const kV0426 = "Tolvek_0426";  // dense points leave the record
const char* const kV0437 = "Tolvek_0437";  // one byte after pointSpacing (to 0449)
const char* const kV0444 = "Tolvek_0444";  // bulk arrays, two discarded matrices (to 0451)
const char* const kV0450 = "Tolvek_0450";  // visibilityIndex stored
const char* const kV0452 = "Tolvek_0452";  // cloud frame, transform stored

const uint8_t kWhite = 255;

void addClassFactory() {
    TolvCore::insertObjectFactory(StereoPointCloud::staticClassName(),
                                  &TolvCore::objectFactory<StereoPointCloud>);
}

// NaN is the one value that differs from itself, so a single NaN makes the comparison fail;
// infinities pass unnoticed.
bool hasNaN(const Eigen::MatrixXd& m) {
    return !(m.array() == m.array()).all();
}

// Maps the columns of `in` by the similarity s into floats, on the OpenMP team.
void mapColumns(const Eigen::Matrix4d& s, const Eigen::MatrixXd& in, Eigen::MatrixXf& out) {
    // Sized before the team starts, so that the threads only write separate columns and never
    // reallocate.
    out.resize(3, in.cols());
    const Eigen::Matrix3d block = s.topLeftCorner<3, 3>();
    const Eigen::Vector3d shift = s.topRightCorner<3, 1>();
    const int64_t n = in.cols();
    // The release and acquire pairs mark the hand-over from the calling thread to the team and
    // back.
    TOLV_TSAN_RELEASE(&out);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&out);
#pragma omp for schedule(static)
        // The shift is applied in double and only the small result is rounded. An input coordinate
        // such as 4500000.25 has no exact float, since floats of that size are 0.5 apart.
        for (int64_t i = 0; i < n; ++i)
            out.col(i) = (block * in.col(i).head<3>() + shift).cast<float>();
        TOLV_TSAN_RELEASE(&out);
    }
    TOLV_TSAN_ACQUIRE(&out);
}

// An input point in the cloud frame: the one rounding every dense point goes through.
inline Eigen::Vector3f mapPoint(const Eigen::Matrix3d& block, const Eigen::Vector3d& shift,
                                const Eigen::Ref<const Eigen::Vector3d>& point) {
    return (block * point + shift).cast<float>();
}

// Splits 0 ... n - 1 into runs of 65536 for the team: enough runs for every
// thread, few enough that the per-run counts stay small.
int64_t runCount(int64_t n) {
    const int64_t kRun = int64_t(1) << 16;
    // Rounds up, so 65536 points give 1 run and 65537 give 2. The minimum of 1 keeps the division
    // by runs in mapDensePoints valid for n = 0.
    return std::max<int64_t>(1, (n + kRun - 1) / kRun);
}

}  // namespace

bool registerStereoPointCloudFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

// The transform leads from the cloud to the input, so its inverse turns input normals into the
// cloud frame. Scaling each column to length 1 removes the scale: a block of 0.01 times a rotation
// inverts to 100 times the opposite rotation, and the division by 100 leaves the pure rotation.
void rotateNormalsIntoFrame(const Eigen::MatrixXd& transform, Eigen::MatrixXf& normals) {
    const Eigen::Matrix3f a = transform.topLeftCorner(3, 3).cast<float>();
    Eigen::Matrix3f b = a.partialPivLu().inverse();
    for (int c = 0; c < 3; ++c) b.col(c) /= b.col(c).norm();
    // Eigen evaluates this product into a temporary before assigning; adding noalias() here would
    // overwrite normals while they are still being read.
    normals = b * normals;
}

StereoPointCloud::StereoPointCloud()
    : transform(Eigen::MatrixXd::Identity(4, 4)),
      points(3, 0),
      normals(3, 0),
      colours(3, 0),
      densePoints(3, 0),
      denseColours(3, 0) {}

StereoPointCloud::~StereoPointCloud() = default;

// With more than maxPoints input points, a subsample becomes the main points and the others become
// dense points; otherwise all are main points and there are no dense ones. Colours or normals
// without exactly three rows count as absent, and gaps are filled with white and (1, 0, 0).
StereoPointCloud::StereoPointCloud(const Eigen::MatrixXd& inputPoints,
                                   const ColourMatrix& inputColours,
                                   const Eigen::MatrixXf& inputNormals, uint32_t maxPoints,
                                   const CameraList& cameraList)
    : StereoPointCloud() {
    cameras = cameraList;
    const int64_t k = inputPoints.cols();
    const int64_t colourColumns = inputColours.rows() == 3 ? inputColours.cols() : 0;
    const int64_t normalColumns = inputNormals.rows() == 3 ? inputNormals.cols() : 0;
    if (uint64_t(k) > maxPoints) {
        TolvCore::SampledPoints<double> chosen;
        TolvCore::subsamplePointCloudNormalized(chosen, inputPoints, int(maxPoints));
        const int64_t count = chosen.points.cols();
        colours.resize(3, count);
        normals.resize(3, count);
        // Marks the input columns chosen as main points; the unmarked ones become the dense
        // points.
        std::vector<bool> isMain(size_t(k), false);
        for (int64_t i = 0; i < count; ++i) {
            // The position in the subsample differs from the input column, so colour and normal
            // have to be fetched through the index.
            const int64_t j = chosen.indices[size_t(i)];
            isMain[size_t(j)] = true;
            if (j < colourColumns)
                colours.col(i) = inputColours.col(j);
            else
                colours.col(i).setConstant(kWhite);
            if (j < normalColumns)
                normals.col(i) = inputNormals.col(j);
            else
                normals.col(i) = Eigen::Vector3f(1.0f, 0.0f, 0.0f);
        }
        // The dense points go straight from the input into the frame of the main points,
        // without a double-precision copy of them.
        const Eigen::Matrix4d local = localFrameOf(chosen.points);
        // local leads from the input to the cloud; the stored transform is the way back.
        transform = local.partialPivLu().inverse();
        mapColumns(local, chosen.points, points);
        // The double-precision sample and its indices are released before the large dense arrays
        // are allocated, which lowers the peak memory.
        chosen.points.resize(3, 0);
        chosen = TolvCore::SampledPoints<double>();
        // On false isMain is still intact, so the dense points can be placed in input order and
        // indexed afterwards.
        if (!placeDensePointsInLevels(local, inputPoints, inputColours, isMain)) {
            // Equals the number of unmarked columns only as long as the chosen indices are
            // distinct; mapDensePoints writes one column for each unmarked input point.
            const int64_t m = k - count;
            densePoints.resize(3, m);
            denseColours.resize(3, m);
            mapDensePoints(local, inputPoints, inputColours, isMain);
            std::vector<bool>().swap(isMain);
            reindex();
        }
    } else {
        setPointsInLocalFrame(inputPoints, Eigen::MatrixXd(3, 0));
        colours = inputColours.rows() == 3 ? inputColours : ColourMatrix(3, 0);
        normals = inputNormals.rows() == 3 ? inputNormals : Eigen::MatrixXf(3, 0);
        // Taken from points rather than the input, because setPointsInLocalFrame returns without
        // filling them when the input is empty. Colours and normals are then cut or padded to this
        // count: for 10 points, 7 colours gain 3 white ones and 12 lose the last 2.
        const int64_t n = points.cols();
        if (colours.cols() != n) {
            const int64_t kept = std::min<int64_t>(colours.cols(), n);
            ColourMatrix resized = ColourMatrix::Constant(3, n, kWhite);
            resized.leftCols(kept) = colours.leftCols(kept);
            colours.swap(resized);
        }
        if (normals.cols() != n) {
            const int64_t kept = std::min<int64_t>(normals.cols(), n);
            Eigen::MatrixXf resized(3, n);
            resized.row(0).setOnes();
            resized.bottomRows(2).setZero();
            resized.leftCols(kept) = normals.leftCols(kept);
            normals.swap(resized);
        }
    }
    // Has to follow both branches, since each of them sets the transform the normals are turned
    // by.
    rotateNormalsIntoFrame(transform, normals);
    visibilityIndex.clear();
    visibility.clear();
    computePointSpacing();
}

// Copies the arrays and at first shares the cameras. If hasValidVisibility(true) does not hold,
// the copy tries to get cameras of its own, but only as a complete set; every early return leaves
// the shared list in place.
StereoPointCloud::StereoPointCloud(const StereoPointCloud& other)
    : TolvCore::Object(other),
      transform(other.transform),
      points(other.points),
      normals(other.normals),
      colours(other.colours),
      visibilityIndex(other.visibilityIndex),
      visibility(other.visibility),
      cameras(other.cameras),
      densePoints(other.densePoints),
      denseColours(other.denseColours),
      denseParents(other.denseParents),
      pointSpacing(other.pointSpacing) {
    if (hasValidVisibility(true)) return;
    // Finds a camera by identity, not by name or content; -1 means that it is not in this cloud.
    auto indexOf = [this](const TolvDax::Camera* camera) -> int64_t {
        for (size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i].get() == camera) return int64_t(i);
        return -1;
    };
    // Checks all cameras before creating any. This guarantees that indexOf cannot return -1 when
    // the neighbours are linked below.
    for (const auto& camera : cameras) {
        if (!camera || camera->neighbors.empty()) return;
        for (const TolvDax::Camera::Neighbor& neighbor : camera->neighbors)
            if (indexOf(neighbor.camera) < 0) return;
    }

    // Collected in a local list, so that giving up halfway does not leave a mixture of new and
    // shared cameras.
    CameraList created;
    for (const auto& source : cameras) {
        TolvCore::SmartPointer<TolvDax::Camera> camera(new TolvDax::Camera);
        camera->setCalibration(source->calibration);
        camera->name = source->name;
        camera->setProjectionMatrix(source->projectionMatrix);
        camera->embedImage = true;
        camera->copyMasksFrom(source.get());
        // A camera whose image is gone cannot be re-created; the copy then shares them all.
        if (!camera->setImageFile(source->imagePath, source->width, source->height)) return;
        created.push_back(camera);
    }
    // Needs a second pass: a neighbour may stand later in the list than the camera that refers to
    // it, so every new camera must exist first.
    for (size_t i = 0; i < cameras.size(); ++i)
        for (const TolvDax::Camera::Neighbor& neighbor : cameras[i]->neighbors)
            created[i]->addNeighbor(created[size_t(indexOf(neighbor.camera))].get(),
                                    neighbor.matrix);
    cameras = created;
}

// Finds the nearest main point of every dense point, derives the storage order from that with
// levelOrder, and writes points and colours in this order. The main points must already be in the
// cloud frame, as the search compares against them. Returns false when the caller has to place the
// dense points itself.
bool StereoPointCloud::placeDensePointsInLevels(const Eigen::Matrix4d& local,
                                                const Eigen::MatrixXd& inputPoints,
                                                const ColourMatrix& inputColours,
                                                std::vector<bool>& isMain) {
    const int64_t k = inputPoints.cols(), n = points.cols();
    // Input columns are kept as 32-bit numbers below to save memory, so larger inputs are left to
    // the other path, as are clouds without main points or with NaN in them.
    if (n == 0 || uint64_t(k) > 0xFFFFFFFFu || points.hasNaN()) return false;
    const Eigen::Matrix3d block = local.topLeftCorner<3, 3>();
    const Eigen::Vector3d shift = local.topRightCorner<3, 1>();
    // The input column of every dense point, in input order.
    std::vector<uint32_t> column;
    column.reserve(size_t(k - n));
    for (int64_t j = 0; j < k; ++j)
        if (!isMain[size_t(j)]) column.push_back(uint32_t(j));
    const int64_t m = int64_t(column.size());
    if (m == 0) return false;

    TOLV_LOG(0, "Reindexing...");
    std::vector<uint32_t> nearest;
    // The search gets its points from a function that maps them on demand, so no second array of
    // dense points exists while it runs.
    if (!findNearestMainPoints(
            m,
            [&](int64_t j) -> Eigen::Vector3f {
                // The same rounding as in the final write below, so the search sees exactly the
                // floats that are stored later.
                return mapPoint(block, shift, inputPoints.col(column[size_t(j)]));
            },
            nearest))
        return false;
    // Released only now: up to this point a false return still obliges the caller to use it.
    std::vector<bool>().swap(isMain);
    std::vector<uint32_t> order = levelOrder(nearest);

    // The order turned from dense points into input columns; each list goes as soon as it
    // is spent, before the dense arrays are made.
    const int threads = TolvCore::numberOfThreads();
    TOLV_TSAN_RELEASE(&order);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&order);
#pragma omp for schedule(static)
        // Replaced in place, which works in parallel because each entry depends only on itself and
        // the read-only column list. With column = {1, 4, 6} and order = {2, 0, 1}, order becomes
        // {6, 1, 4}.
        for (int64_t a = 0; a < m; ++a) order[size_t(a)] = column[order[size_t(a)]];
        TOLV_TSAN_RELEASE(&order);
    }
    TOLV_TSAN_ACQUIRE(&order);
    std::vector<uint32_t>().swap(column);

    const int64_t colourColumns = inputColours.rows() == 3 ? inputColours.cols() : 0;
    densePoints.resize(3, m);
    denseColours.resize(3, m);
    TOLV_TSAN_RELEASE(&order);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&order);
#pragma omp for schedule(static)
        for (int64_t a = 0; a < m; ++a) {
            const int64_t j = order[size_t(a)];
            densePoints.col(a) = mapPoint(block, shift, inputPoints.col(j));
            if (j < colourColumns)
                denseColours.col(a) = inputColours.col(j);
            else
                denseColours.col(a).setConstant(kWhite);
        }
        TOLV_TSAN_RELEASE(&order);
    }
    TOLV_TSAN_ACQUIRE(&order);
    TOLV_LOG(0, "Reindexing completed.");
    return true;
}

// The input points that are not main points, in input order, mapped by `local` into
// densePoints with their colours (white past the colour columns). The input is cut into
// runs; a run's first dense column is the number of dense points in the runs before it, so
// the team fills the columns the serial loop would, each exactly once.
void StereoPointCloud::mapDensePoints(const Eigen::Matrix4d& local,
                                      const Eigen::MatrixXd& inputPoints,
                                      const ColourMatrix& inputColours,
                                      const std::vector<bool>& isMain) {
    const int64_t k = inputPoints.cols();
    const int64_t colourColumns = inputColours.rows() == 3 ? inputColours.cols() : 0;
    const Eigen::Matrix3d block = local.topLeftCorner<3, 3>();
    const Eigen::Vector3d shift = local.topRightCorner<3, 1>();
    const int64_t runs = runCount(k);
    // The first k % runs runs are one point longer. For k = 200003 there are 4 runs, beginning at
    // 0, 50001, 100002 and 150003; runBegin(4) is 200003, the end of the last run.
    auto runBegin = [k, runs](int64_t r) { return k / runs * r + std::min(r, k % runs); };
    std::vector<int64_t> firstColumn(size_t(runs) + 1, 0);
    TOLV_TSAN_RELEASE(&firstColumn);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&firstColumn);
#pragma omp for schedule(static)
        for (int64_t r = 0; r < runs; ++r) {
            int64_t dense = 0;
            for (int64_t j = runBegin(r); j < runBegin(r + 1); ++j)
                if (!isMain[size_t(j)]) ++dense;
            // Stored one place further on, so that the running sum turns counts into start
            // columns: counts 5, 3, 4 are kept as {0, 5, 3, 4} and become {0, 5, 8, 12}.
            firstColumn[size_t(r) + 1] = dense;
        }
#pragma omp single
        // One thread sums while the others wait. The implicit barriers after the counting loop and
        // after this block are needed: with nowait on either, start columns could be used before
        // they are final.
        for (int64_t r = 0; r < runs; ++r) firstColumn[size_t(r) + 1] += firstColumn[size_t(r)];
#pragma omp for schedule(static)
        for (int64_t r = 0; r < runs; ++r) {
            int64_t a = firstColumn[size_t(r)];
            for (int64_t j = runBegin(r); j < runBegin(r + 1); ++j) {
                // The threads may only read isMain here; vector<bool> packs neighbouring entries
                // together, so parallel writes would collide.
                if (isMain[size_t(j)]) continue;
                densePoints.col(a) = mapPoint(block, shift, inputPoints.col(j));
                if (j < colourColumns)
                    denseColours.col(a) = inputColours.col(j);
                else
                    denseColours.col(a).setConstant(kWhite);
                ++a;
            }
        }
        TOLV_TSAN_RELEASE(&firstColumn);
    }
    TOLV_TSAN_ACQUIRE(&firstColumn);
}

// --- Local frame ---

Eigen::Matrix4d StereoPointCloud::localFrameOf(const Eigen::MatrixXd& mainPoints) {
    // Computes the transform from input coordinates into a frame centred on the box of the main
    // points, with its largest extent scaled to 1000. Needs at least one point, as the mean is
    // otherwise undefined. The box is measured relative to the mean to work with small numbers.
    const Eigen::Vector3d mean = mainPoints.rowwise().mean();
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;
    for (Eigen::Index i = 0; i < mainPoints.cols(); ++i) {
        const Eigen::Vector3d p = mainPoints.col(i) - mean;
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    const Eigen::Vector3d centre = (low + high) / 2.0;
    const Eigen::Vector3d extent = high - low;
    // Extents of 20, 10 and 5 give g = 50 and a box of 1000 x 500 x 250, so its coordinates run
    // from -500 to 500 along the longest axis.
    double g = 1000.0 / extent.maxCoeff();
    // One point, or all at one place: no extent to scale to; keep the size.
    if (!std::isfinite(g) || !(g > 0.0)) g = 1.0;
    const Eigen::Vector3d origin = mean + centre;

    // The closed form: scaling by g about the box centre.
    Eigen::Matrix4d closed = Eigen::Matrix4d::Identity();
    closed.topLeftCorner<3, 3>() *= g;
    closed.topRightCorner<3, 1>() = -g * origin;
    // The three box corners only fix a rotation when at least two extents are non-zero.
    const int spread = int((extent.array() > 0.0).count());
    if (spread < 2 || !extent.allFinite()) return closed;

    const Eigen::Vector3d mn = g * (low - centre), mx = g * (high - centre);
    // Each column pairs one box corner in two frames: the upper three rows hold it in the cloud
    // frame, the lower three in input coordinates.
    Eigen::MatrixXd pairs(6, 3);
    pairs.col(0).head<3>() = Eigen::Vector3d(mx.x(), mn.y(), mn.z());
    pairs.col(1).head<3>() = Eigen::Vector3d(mn.x(), mx.y(), mn.z());
    pairs.col(2).head<3>() = Eigen::Vector3d(mn.x(), mn.y(), mx.z());
    // Reverses the mapping by undoing the scale, then the centring, then the subtraction of the
    // mean.
    for (int c = 0; c < 3; ++c) pairs.col(c).tail<3>() = pairs.col(c).head<3>() / g + centre + mean;
    TolvCore::AbsoluteOrientation orientation(true);
    orientation.compute(pairs);
    // A fit without a usable 4 x 4 result falls back to the closed form, which maps the same
    // corners without a rotation.
    if (orientation.transform.rows() != 4 || orientation.transform.cols() != 4 ||
        hasNaN(orientation.transform))
        return closed;
    return orientation.transform;
}

void StereoPointCloud::setPointsInLocalFrame(const Eigen::MatrixXd& mainPoints,
                                             const Eigen::MatrixXd& dense) {
    // Returns before touching any member, so the previous points and transform stay as they were.
    if (mainPoints.rows() != 3 || mainPoints.cols() == 0) {
        TOLV_ASSERT(false, "Invalid input.");
        return;
    }
    // Only the main points determine the box; dense points use the same mapping and may therefore
    // lie outside it.
    const Eigen::Matrix4d local = localFrameOf(mainPoints);
    transform = local.partialPivLu().inverse();
    mapColumns(local, mainPoints, points);
    if (dense.rows() == 3)
        mapColumns(local, dense, densePoints);
    else
        densePoints.resize(3, 0);
}

// --- Streams ---

void StereoPointCloud::load(TolvCore::InStream& stream) {
    Object::load(stream);
    // Versions are compared as strings. That gives the numeric order because the prefix is the
    // same and the number has four digits with leading zeros.
    const std::string v = stream.version();
    mCameraIds.clear();
    // byteSize adds these counts, so values from an earlier load must not remain.
    mDiscardedDoubles = mDiscardedWords = 0;

    int32_t n = 0;
    stream.readInt32(n);
    const bool cloudFrame = v >= kV0452;
    const bool bulk = v >= kV0444;
    const bool wide = v >= kV0406;
    const bool extraFloat = v >= kV0412 && v < kV0425;
    // 27 bytes are three float coordinates (12), three colour bytes (3) and a float normal (12);
    // double coordinates make it 39, and the extra float 43.
    const uint64_t perPoint = cloudFrame ? 27 : (wide ? 39 : 27) + (extraFloat ? 4 : 0);
    // Checked before the matrices are sized, so a damaged count fails the load instead of causing
    // a huge allocation.
    if (n < 0 || !stream.canRead(n, perPoint)) {
        stream.fail();
        return;
    }
    points.resize(3, n);
    normals.resize(3, n);
    colours.resize(3, n);
    // Receives the positions of records older than 0452, which are in input coordinates. It stays
    // empty for newer ones, and the choice of frame further down relies on that.
    Eigen::MatrixXd placement;
    if (cloudFrame) {
        stream.readArray(3 * int64_t(n), points.data());
        stream.readArray(3 * int64_t(n), colours.data());
        stream.readArray(3 * int64_t(n), normals.data());
    } else if (bulk) {
        placement.resize(3, n);
        stream.readArray(3 * int64_t(n), placement.data());
        stream.readArray(3 * int64_t(n), colours.data());
        stream.readArray(3 * int64_t(n), normals.data());
        // The contents are skipped, 8 bytes per element in the first matrix and 4 in the second,
        // but the element counts are kept for byteSize.
        for (int m = 0; m < 2; ++m) {
            int32_t rows = 0, columns = 0;
            stream.readInt32(rows);
            stream.readInt32(columns);
            if (rows < 0 || columns < 0) {
                stream.fail();
                return;
            }
            // Widened before multiplying: 100000 x 100000 elements would overflow 32 bits.
            const int64_t count = int64_t(rows) * columns;
            if (!stream.canRead(count, m == 0 ? 8 : 4)) return;
            std::vector<char> skipped;
            stream.readArray(count * (m == 0 ? 8 : 4), skipped);
            (m == 0 ? mDiscardedDoubles : mDiscardedWords) = count;
        }
    } else {
        placement.resize(3, n);
        for (int32_t i = 0; i < n; ++i) {
            for (int r = 0; r < 3; ++r) {
                if (wide) {
                    stream.readDouble(placement(r, i));
                } else {
                    float f = 0.0f;
                    stream.readFloat(f);
                    placement(r, i) = f;
                }
            }
            stream.readArray(3, colours.col(i).data());
            stream.readArray(3, normals.col(i).data());
            float discarded = 0.0f;
            if (extraFloat) stream.readFloat(discarded);
        }
    }

    Eigen::MatrixXd denseTemporary(3, 0);
    int32_t c = 0;
    stream.readInt32(c);
    if (c < 0 || !stream.readArray(c, mCameraIds)) {
        stream.fail();
        return;
    }
    // Empty places, one for each id, which resolveLinks fills later; the sizes are already needed
    // by byteSize.
    cameras.assign(mCameraIds.size(), TolvCore::SmartPointer<TolvDax::Camera>());
    int32_t lists = 0;
    stream.readInt32(lists);
    if (lists < 0 || !stream.canRead(lists, 4)) {
        stream.fail();
        return;
    }
    visibility.assign(size_t(lists), std::vector<uint16_t>());
    for (auto& list : visibility) {
        int32_t count = 0;
        stream.readInt32(count);
        // An entry is a 4-byte camera link before 0417, and a 2-byte camera index after that,
        // followed by one skipped byte from 0425 to 0449.
        const uint64_t entryBytes = v < kV0417 ? 4 : (v < kV0425 || v >= kV0450 ? 2 : 3);
        if (count < 0 || !stream.canRead(count, entryBytes)) {
            stream.fail();
            return;
        }
        list.resize(size_t(count));
        if (v >= kV0450) {
            stream.readArray(count, list.data());
            continue;
        }
        for (auto& entry : list) {
            if (v < kV0417) {
                int32_t link = 0;
                stream.readInt32(link);
                // The last camera with that link; a link of no listed camera gives 0.
                entry = 0;
                for (size_t ci = 0; ci < mCameraIds.size(); ++ci)
                    if (mCameraIds[ci] == link) entry = uint16_t(ci);
            } else {
                stream.readArray(1, &entry);
                uint8_t skipped = 0;
                if (v >= kV0425) stream.readArray(1, &skipped);
            }
        }
    }
    if (v >= kV0450) {
        int32_t count = 0;
        stream.readInt32(count);
        if (count < 0 || !stream.readArray(count, visibilityIndex)) {
            stream.fail();
            return;
        }
    } else {
        // Older records have no index, so entry i simply refers to list i.
        visibilityIndex.resize(visibility.size());
        for (size_t i = 0; i < visibilityIndex.size(); ++i) visibilityIndex[i] = uint32_t(i);
    }
    denseParents.clear();
    densePoints.resize(3, 0);
    denseColours.resize(3, 0);
    if (v >= kV0417 && v < kV0426) {
        int32_t m = 0;
        stream.readInt32(m);
        // 31 bytes are three doubles (24), three colour bytes (3) and the parent number (4).
        if (m < 0 || !stream.canRead(m, 31)) {
            stream.fail();
            return;
        }
        denseTemporary.resize(3, m);
        denseColours.resize(3, m);
        denseParents.resize(size_t(m));
        for (int32_t i = 0; i < m; ++i) {
            stream.readArray(3, denseTemporary.col(i).data());
            stream.readArray(3, denseColours.col(i).data());
            stream.readUInt32(denseParents[size_t(i)]);
        }
    }

    // Zero stands for a spacing that was not stored; afterLoad then computes it.
    pointSpacing = 0.0;
    if (v >= kV0418) stream.readDouble(pointSpacing);
    if (v >= kV0437 && v < kV0450) {
        uint8_t skipped = 0;
        stream.readArray(1, &skipped);
    }

    // Older positions still need a local frame, and their normals the matching rotation. Without
    // main points there is nothing to derive a frame from, so the identity is used and dense
    // points are only rounded.
    if (placement.cols() > 0) {
        setPointsInLocalFrame(placement, denseTemporary);
        rotateNormalsIntoFrame(transform, normals);
    } else {
        transform = Eigen::MatrixXd::Identity(4, 4);
        if (denseTemporary.cols() > 0) densePoints = denseTemporary.cast<float>();
    }
    // Must come after the branch above, which sets the identity and with it the room for 16
    // values.
    if (cloudFrame) stream.readArray(16, transform.data());

    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(v));
}

// Visibility is kept or dropped as a whole: one index past the lists or one camera number past the
// cameras clears both arrays, as neither is of use without the other. kUnknownCamera is a
// permitted entry.
void StereoPointCloud::dropInvalidVisibility() {
    const size_t lists = visibility.size();
    bool valid = true;
    for (uint32_t index : visibilityIndex)
        if (index >= lists) valid = false;
    for (const auto& list : visibility)
        for (uint16_t camera : list)
            if (camera != kUnknownCamera && camera >= cameras.size()) valid = false;
    if (!valid) {
        TOLV_LOG(1,
                 "StereoPointCloud::load() warning: the visibility names points or cameras "
                 "the cloud does not have; it is cleared.");
        visibilityIndex.clear();
        visibility.clear();
    }
}

// Relies on load having stored ids and cameras in the same order; the ids are not needed after
// this.
void StereoPointCloud::resolveLinks(TolvCore::InStream& stream) {
    for (size_t i = 0; i < cameras.size() && i < mCameraIds.size(); ++i)
        stream.resolveLink(cameras[i], mCameraIds[i]);
    mCameraIds.clear();
}

void StereoPointCloud::afterLoad(const std::string& /*directory*/) {
    // Checked here, not in load: the stream compares the record's size with byteSize after
    // load returns, and that size counts the visibility as it was read.
    dropInvalidVisibility();
    // Written as a negation so that NaN is recomputed too, not just zero and negative values.
    if (!(pointSpacing > 0.0)) computePointSpacing();
}

// Registers the cameras along with the cloud, because save writes them only as ids obtained from
// the stream.
bool StereoPointCloud::registerForSave(TolvCore::OutStream& stream) {
    if (!Object::registerForSave(stream)) return false;
    for (const auto& camera : cameras)
        if (camera) camera->registerForSave(stream);
    return true;
}

// Writes the newest layout in exactly the order in which load reads it. The dense points are not
// part of the record.
void StereoPointCloud::save(TolvCore::OutStream& stream) {
    // Taken before the base class writes, because byteSize includes the base part.
    const uint64_t start = stream.position();
    Object::save(stream);
    const int64_t n = points.cols();
    stream.writeInt32(int32_t(n));
    stream.writeArray(3 * n, points.data());
    stream.writeArray(3 * n, colours.data());
    stream.writeArray(3 * n, normals.data());
    stream.writeInt32(int32_t(cameras.size()));
    for (const auto& camera : cameras) stream.writeInt32(stream.idOf(camera.get()));
    stream.writeInt32(int32_t(visibility.size()));
    for (const auto& list : visibility) {
        stream.writeInt32(int32_t(list.size()));
        stream.writeArray(int64_t(list.size()), list.data());
    }
    stream.writeInt32(int32_t(visibilityIndex.size()));
    stream.writeArray(int64_t(visibilityIndex.size()), visibilityIndex.data());
    stream.writeDouble(pointSpacing);
    // A fixed-size copy guarantees 16 contiguous doubles in column-major order, whatever the
    // dynamic matrix holds.
    const Eigen::Matrix4d t = transform;
    stream.writeArray(16, t.data());
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

// Mirrors the layout of load for a given version and has to change together with it. In the newest
// layout, 10 points, 2 cameras, 10 index entries and 10 lists of 2 cameras take 4 + 128 + 270 + 12
// + 88 + 40 + 8 = 550 bytes on top of the base part.
uint64_t StereoPointCloud::byteSize(const std::string& v) const {
    const uint64_t n = uint64_t(points.cols());
    uint64_t size = Object::byteSize(v) + 4;
    if (v >= kV0452) size += 128;
    size += (v < kV0406 || v >= kV0452) ? 27 * n : 39 * n;
    if (v >= kV0412 && v < kV0425) size += 4 * n;
    if (v < kV0450) {
        // The 8 bytes are the camera count and the list count; each list adds 4 bytes for its own
        // length.
        size += 8 + 4 * uint64_t(cameras.size()) + 4 * uint64_t(visibility.size());
        const uint64_t entry = v < kV0417 ? 4 : (v < kV0425 ? 2 : 3);
        for (const auto& list : visibility) size += entry * list.size();
    } else {
        // A third count belongs to the stored visibilityIndex, hence 12 bytes.
        size += 12 + 4 * (visibilityIndex.size() + visibility.size() + cameras.size());
        for (const auto& list : visibility) size += 2 * list.size();
    }
    if (v >= kV0417 && v < kV0426) size += 4 + 31 * uint64_t(densePoints.cols());
    if (v >= kV0418) size += 8;
    if (v >= kV0437 && v < kV0450) size += 1;
    // Two matrices with two 4-byte dimensions each make 16 bytes, followed by the elements that
    // load skipped.
    if (v >= kV0444 && v < kV0452)
        size += 16 + 8 * uint64_t(mDiscardedDoubles) + 4 * uint64_t(mDiscardedWords);
    return size;
}

}  // namespace TolvOmbrin
