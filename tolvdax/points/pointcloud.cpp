/*
 * Reads, writes and frees a cloud of points and measures the typical distance between them.
 * Loading takes three steps in order: load reads the stream ids and leaves the slots null,
 * resolveLinks turns the ids into pointers and claims each point for this cloud, and afterLoad
 * measures the spacing when no positive one was read. For saving, registerForSave passes the
 * points on to the stream, and save writes the layout that byteSize counts.
 */
#include "tolvdax/points/pointcloud.h"

#include <algorithm>
#include <cmath>

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"

namespace TolvDax {

namespace {

// Versions are compared as strings, which orders them by number because the digits are padded to
// four places.
const char* const kVersionAuxiliary = "Tolvek_0403";
const char* const kVersionSpacing = "Tolvek_0418";

void addClassFactory() {
    TolvCore::insertObjectFactory(PointCloud::staticClassName(),
                                  &TolvCore::objectFactory<PointCloud>);
}

}  // namespace

bool registerPointCloudFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

PointCloud::~PointCloud() {
    for (Point* point : points) delete point;
}

void PointCloud::load(TolvCore::InStream& stream) {
    Object::load(stream);
    int32_t count = 0;
    stream.readInt32(count);
    if (!stream.readArray(count, mPointIds)) {
        stream.fail();
        return;
    }
    // The slots must exist before the byte check below, because byteSize counts points.size(): ten
    // points give 4 + 40 + 48 bytes on top of the base record, plus 8 for each later field the
    // version has.
    points.assign(mPointIds.size(), nullptr);
    double reserved = 0.0;
    for (int i = 0; i < 6; ++i) stream.readDouble(reserved);
    auxiliaryValue = 0.0;
    pointSpacing = 0.0;
    if (stream.version() >= kVersionAuxiliary) stream.readDouble(auxiliaryValue);
    if (stream.version() >= kVersionSpacing) stream.readDouble(pointSpacing);
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(stream.version()));
}

void PointCloud::resolveLinks(TolvCore::InStream& stream) {
    for (size_t i = 0; i < points.size() && i < mPointIds.size(); ++i) {
        if (mPointIds[i] == 0) continue;
        Point* point = nullptr;
        stream.resolveLink(point, mPointIds[i]);
        if (point && point->loadedInto) {
            // Listed twice (here or by another cloud): the cloud owns its points, so only the
            // first list keeps it.
            TOLV_ASSERT(false, "Unexpected link failure.");
            // The slot stays null, so the destructor deletes the point only through the list that
            // claimed it first.
            point = nullptr;
        }
        if (point) point->loadedInto = this;
        points[i] = point;
    }
    mPointIds.clear();
}

void PointCloud::afterLoad(const std::string& /*directory*/) {
    // The negated test also catches NaN. Measuring relies on the observations, which the cameras
    // fill in their own afterLoad; while those are empty the result is kDefaultSpacing.
    if (!(pointSpacing > 0.0)) computePointSpacing();
}

bool PointCloud::registerForSave(TolvCore::OutStream& stream) {
    if (!Object::registerForSave(stream)) return false;
    for (Point* point : points)
        if (point) point->registerForSave(stream);
    return true;
}

void PointCloud::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    stream.writeInt32(int32_t(points.size()));
    for (const Point* point : points) stream.writeInt32(stream.idOf(point));
    for (int i = 0; i < 6; ++i) stream.writeDouble(0.0);
    stream.writeDouble(auxiliaryValue);
    stream.writeDouble(pointSpacing);
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

uint64_t PointCloud::byteSize(const std::string& version) const {
    uint64_t size = Object::byteSize(version) + 4 + 4 * uint64_t(points.size()) + 48;
    if (version >= kVersionAuxiliary) size += 8;
    if (version >= kVersionSpacing) size += 8;
    return size;
}

void PointCloud::computePointSpacing() {
    pointSpacing = kDefaultSpacing;
    if (points.size() < 2) return;

    std::vector<const Point*> wellObserved;
    for (const Point* point : points)
        if (point && point->observations.size() > 2) wellObserved.push_back(point);
    const size_t m = wellObserved.size();
    if (m < 2) return;

    Eigen::MatrixXd positions(3, Eigen::Index(m));
    for (size_t i = 0; i < m; ++i)
        for (int r = 0; r < 3; ++r) positions(r, Eigen::Index(i)) = wellObserved[i]->position[r];
    const TolvCore::NFPointCloud<double> tree(positions, 10);

    std::vector<double> nearest(m);
    std::vector<double> distances(2);
    std::vector<uint64_t> indices(2);
    for (size_t i = 0; i < m; ++i) {
        // Two neighbours are requested because the query point is itself in the tree and is found
        // at distance 0. The distances come back squared, hence the root.
        TolvCore::computeKNN(tree, positions.col(Eigen::Index(i)).data(), distances, indices, 2,
                             0.0);
        // The point itself and its nearest other point; the larger is the other one.
        nearest[i] = std::sqrt(std::max(distances[0], distances[1]));
    }
    // Only the middle element has to be in its sorted place: with m = 4 that is index 2, the third
    // smallest.
    std::nth_element(nearest.begin(), nearest.begin() + m / 2, nearest.end());
    pointSpacing = nearest[m / 2];
}

}  // namespace TolvDax
