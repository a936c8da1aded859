/*
 * Gives each keypoint of a scan's panorama image a 3D point from the scan's cloud. loadData reads
 * the cloud, takes the image size from the header of the bubble view file, projects every cloud
 * point into the image and picks for each keypoint the point that lands nearest. Column k of
 * points therefore belongs to keypoints[k], and a failed load drops both together. The scan owns
 * its keypoint frames, while its extractor view holds a pointer to the same vector.
 */
#include "engine/records/drevantisscan.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/records/drevantisscandata.h"
#include "engine/records/scannaming.h"
#include "platform/posix/regularfilestream.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/features/featurepointframe.h"

namespace TolvOmbrin {

namespace {

using UvMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;

// Column n of uv: the panorama position of point n.
void projectPointsToPanoramaLoop(int64_t n, const Eigen::Matrix4d& projection,
                                 const Eigen::MatrixXd& points, int width, int height,
                                 UvMatrix& uv) {
    const Eigen::Vector3d q = transformPoint(projection, points.col(n));
    double u = 0.0, v = 0.0;
    DrevantisScan::projectToPanorama(q, width, height, u, v);
    uv(0, n) = float(u);
    uv(1, n) = float(v);
}

// Column k of the scan's points: the point whose projection lies nearest to keypoint k.
void panoramaNearestNeighbourLoop(int64_t k, const TolvCore::NFPointCloud<float, 2>& tree,
                                  const Eigen::MatrixXd& points, DrevantisScan& scan) {
    const TolvDax::FeaturePointFrame* frame = scan.keypoints[size_t(k)];
    const float query[2] = {frame->x, frame->y};
    size_t position = 0;
    // The infinite radius turns no point away for its distance, and loadData has already refused
    // an empty cloud.
    tree.nearestWithin(query, std::numeric_limits<float>::infinity(), position);
    scan.points.col(k) = points.col(Eigen::Index(tree.columnOf(position)));
}

// One angular step of a W x H panorama (2 pi / W), times the larger of the keypoints' pixel
// size in full-resolution pixels and sqrt(W H / N) when the N points of the cloud are sparser
// than the pixels.
double angularSpacingOf(int width, int height, int64_t cloudSize, double keypointPixel) {
    if (width <= 0 || height <= 0 || cloudSize <= 0) return 0.0;
    const double pixels = double(width) * double(height);
    const double sparsity = std::sqrt(pixels / double(cloudSize));
    // For a 4000 x 2000 view, 2,000,000 points and a keypoint pixel of 1, the sparsity is 2 and
    // the step 2 pi / 4000 * 2, about 0.00314.
    const double step = 2.0 * M_PI / double(width) * std::max({1.0, sparsity, keypointPixel});
    return std::isfinite(step) ? step : 0.0;
}

// Built byte by byte, so the host's byte order does not matter: 00 10 00 00 in hex is 4096. The
// casts come before the shifts because a byte of 128 or more shifted by 24 would overflow a 32-bit
// int.
uint32_t littleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

DrevantisScan::DrevantisScan(const Scan& projectScan, ScansGroup* engineGroup)
    : Scan(engineGroup, projectScan.filePath, projectScan.index) {
    bubbleViewFilePath = projectScan.bubbleViewFilePath;
    poseTransform = projectScan.poseTransform;
    transform = projectScan.transform;
    mExtractorScan.bubbleViewFilePath = bubbleViewFilePath;
    mExtractorScan.displayName = scanDisplayName(filePath);
    // The owner and keypoints pointers lead into this object, so they hold only while it stays at
    // its address.
    mExtractorScan.owner = this;
    mExtractorScan.keypoints = &keypoints;
}

DrevantisScan::~DrevantisScan() {
    for (TolvDax::FeaturePointFrame* frame : keypoints) delete frame;
}

void DrevantisScan::clearKeypoints() {
    for (TolvDax::FeaturePointFrame* frame : keypoints) delete frame;
    keypoints.clear();
    points.resize(3, 0);
    angularSpacing = 0.0;
}

double DrevantisScan::pointUncertainty(Eigen::Index k) const {
    // The nearest sample of a grid lies within half a cell's diagonal.
    return M_SQRT1_2 * angularSpacing * (points.col(k) - poseTransform.block<3, 1>(0, 3)).norm();
}

// The path and name are copied again on each call, because the scan's own may have changed since
// construction.
DrevantisExtractorScan* DrevantisScan::extractorScan() {
    mExtractorScan.bubbleViewFilePath = bubbleViewFilePath;
    mExtractorScan.displayName = scanDisplayName(filePath);
    return &mExtractorScan;
}

Eigen::Matrix4d DrevantisScan::projectionTransform(const Eigen::Matrix4d& poseTransform) {
    Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
    // The general inverse is taken, not the transpose, so a pose that contains a scale is undone
    // as well.
    const Eigen::Matrix3d r = poseTransform.topLeftCorner<3, 3>().inverse();
    inverse.topLeftCorner<3, 3>() = r;
    inverse.topRightCorner<3, 1>() = -r * poseTransform.topRightCorner<3, 1>();
    Eigen::Matrix4d rz = Eigen::Matrix4d::Identity();
    // A point at distance 1 on the scanner's x axis becomes (0, -1, 0), whose azimuth of -pi / 2
    // falls three quarters of the way across the image.
    rz.topLeftCorner<3, 3>() << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    return rz * inverse;
}

void DrevantisScan::projectToPanorama(const Eigen::Vector3d& q, int width, int height, double& u,
                                      double& v) {
    const double r = std::hypot(std::hypot(q.x(), q.y()), q.z());
    const double theta = std::acos(q.z() / r);
    const double phi = std::atan2(q.y(), q.x());
    // In a 4001 x 2001 image the direction (1, 0, 0) has theta = pi / 2 and phi = 0 and lands at u
    // = 2000, v = 1000.
    u = double(width - 1) * (M_PI - phi) / (2.0 * M_PI);
    v = double(height - 1) * theta / M_PI;
}

bool DrevantisScan::loadData() {
    return loadData(DrevantisScanData::nativeFiles());
}

bool DrevantisScan::loadData(DrevantisScanData& source) {
    const Eigen::Index k = Eigen::Index(keypoints.size());
    points.resize(3, k);
    // Without keypoints there is nothing to look up, so neither file is opened.
    if (k == 0) return true;

    // Keypoints whose points cannot be found must not take part in matching: their
    // columns would hold whatever the allocation held.
    auto fail = [this](const std::string& line) {
        TOLV_LOG(0, line);
        TOLV_LOG(0, "Keypoints of " << scanDisplayName(filePath)
                                    << " are left out of the registration.");
        clearKeypoints();
        return false;
    };

    Eigen::MatrixXd cloud;
    switch (source.loadPoints(filePath, cloud)) {
        case DrevantisScanData::Result::LoadFailed:
            return fail("Error loading point cloud " + filePath);
        case DrevantisScanData::Result::NoCloud:
            return fail("Error loading point cloud " + filePath + " . Point cloud not in file");
        case DrevantisScanData::Result::Loaded:
            break;
    }

    // A FIFO or device at the path is refused before a byte is read.
    TolvPlatform::RegularFileStream bubble(bubbleViewFilePath);
    if (!bubble.good()) {
        TOLV_LOG(1, "Cannot open " << bubbleViewFilePath << ": " << bubble.error());
        return fail("Error loading bubble view " + bubbleViewFilePath);
    }
    char magic[6] = {};
    bubble.read(magic, 6);
    if (bubble.gcount() != 6 || std::string(magic, 6) != "QBX030")
        return fail("Error loading bubble view (header) " + bubbleViewFilePath);
    unsigned char header[9] = {255, 0, 0, 0, 0, 0, 0, 0, 0};
    bubble.read(reinterpret_cast<char*>(header), 9);
    if (bubble.gcount() < 1) header[0] = 255;
    // Bytes that did not arrive become 0, so a header cut off before the height is refused by the
    // check below.
    if (bubble.gcount() < 9) std::fill(header + bubble.gcount(), header + 9, 0);
    const uint32_t width = littleEndian32(header + 1);
    const uint32_t height = littleEndian32(header + 5);
    if (width == 0 || height == 0 || header[0] != 2)
        return fail("Error loading bubble view (invalid type) " + bubbleViewFilePath);

    if (cloud.rows() != 3 || cloud.cols() == 0)
        return fail("Error loading point cloud " + filePath + " . Point cloud has no points");

    const Eigen::Matrix4d projection = projectionTransform(poseTransform);
    const int64_t n = int64_t(cloud.cols());
    UvMatrix uv(2, n);
    // The projection takes int sizes, so a larger stored value is cut to the largest int before
    // the cast.
    const int w = int(std::min<uint32_t>(width, uint32_t(std::numeric_limits<int>::max())));
    const int h = int(std::min<uint32_t>(height, uint32_t(std::numeric_limits<int>::max())));
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    // Each iteration writes only its own column of uv, so the threads need no lock.
    for (int64_t i = 0; i < n; ++i) projectPointsToPanoramaLoop(i, projection, cloud, w, h, uv);

    {
        const TolvCore::NFPointCloud<float, 2> tree(uv, 10);
        uv.resize(2, 0);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int64_t i = 0; i < int64_t(k); ++i)
            panoramaNearestNeighbourLoop(i, tree, cloud, *this);
    }
    angularSpacing = angularSpacingOf(w, h, n, double(mExtractorScan.keypointPixel));
    return true;
}

}  // namespace TolvOmbrin
