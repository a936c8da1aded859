/*
 * Writes the point clouds of one scan group through a mesh writer, either merged into one file or
 * as one file per scan. plan() fixes the paths and creates the folder; exportGroup() relies on
 * those paths and loads the clouds one at a time, thins those above their limit and lets
 * WriterPointArrays::place() turn them into project coordinates. With merge, the scans share one
 * set of arrays and a running column count, and the file is written after the last scan. Without
 * merge, each scan fills and writes its own arrays before the next cloud is loaded.
 */
#include "gui/export/writergroupexport.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "gui/export/exportnames.h"
#include "gui/export/exportoptions.h"
#include "gui/export/exportscanorder.h"
#include "gui/export/exportservices.h"
#include "platform/tolvio/meshwriter.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "tolvcore/threads/threading.h"

namespace {

// Clouds below 1 << 14 = 16384 points are placed on one thread, where starting a team would gain
// little.
constexpr int64_t kParallelColumns = 1 << 14;

// The rotation part of a placement with unit columns: the orientation of the normals.
Eigen::Matrix3d normalRotation(const Eigen::Matrix4d& placement) {
    // Dividing each column by its length takes out the scale: a placement of diag(2, 2, 2) gives
    // the identity. A zero column stays as it is, since dividing it would give NaN.
    Eigen::Matrix3d r = placement.topLeftCorner<3, 3>();
    for (int c = 0; c < 3; ++c) {
        const double length = r.col(c).norm();
        if (length > 0.0) r.col(c) /= length;
    }
    return r;
}

// Writes the direction of v into the column, or zeros when v has no length.
template <class Column>
void putUnit(Column&& out, const Eigen::Vector3f& v) {
    // (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). A NaN length fails the > 0 test and an
    // infinite one fails isfinite, so both end as zeros too.
    const float length = v.norm();
    const bool usable = length > 0.0f && std::isfinite(length);
    for (int r = 0; r < 3; ++r) out(r) = usable ? v(r) / length : 0.0f;
}

// Whether the cloud's main normals tell directions. A scan converted without normals of its
// own (and without a pose to estimate them from) has one and the same normal on every point,
// which says nothing: such a cloud has none to write.
bool hasNormals(const TolvOmbrin::StereoPointCloud& cloud) {
    const Eigen::MatrixXf& normals = cloud.normals;
    const Eigen::Index n = cloud.points.cols();
    // The test for n == 0 has to come before col(0) is read.
    if (normals.rows() != 3 || normals.cols() != n || n == 0) return false;
    // Comparing with the first normal alone is enough: if none differs from it, all are alike. A
    // cloud of one point never enters the loop and so counts as having none.
    const Eigen::Vector3f first = normals.col(0);
    const float firstSquared = first.squaredNorm();
    for (Eigen::Index i = 1; i < n; ++i) {
        const Eigen::Vector3f other = normals.col(i);
        // The tolerance is relative and squared: two unit normals differ once they are more than
        // 1e-5 apart. The comparison is strict so that two zero normals (0 > 0) count as alike.
        if ((other - first).squaredNorm() > 1e-10f * std::min(other.squaredNorm(), firstSquared))
            return true;
    }
    return false;
}

}  // namespace

// An array that is not wanted becomes 0 x 0; place(), shrink() and writePointArrays() read rows()
// == 3 as "wanted". The new columns hold no set values until place() fills them.
void WriterPointArrays::allocate(int64_t k, bool withColours, bool withNormals) {
    points.resize(3, k);
    colours.resize(withColours ? 3 : 0, withColours ? k : 0);
    normals.resize(withNormals ? 3 : 0, withNormals ? k : 0);
    // Large arrays are filled once, front to back: huge pages save most page faults.
    adviseLargeAllocation(points.data(), size_t(points.size()) * sizeof(double));
    // One byte per component, so the element count is already the size in bytes.
    adviseLargeAllocation(colours.data(), size_t(colours.size()));
    adviseLargeAllocation(normals.data(), size_t(normals.size()) * sizeof(float));
}

// The main points come first and the dense ones right after them. With at = 100, 50 main and 20
// dense points, the main ones fill columns 100 to 149, the dense ones 150 to 169, and 170 is
// returned as the next free column.
int64_t WriterPointArrays::place(const TolvOmbrin::StereoPointCloud& cloud,
                                 const Eigen::Matrix4d& placement, int64_t at) {
    const int64_t n = cloud.points.cols(), m = cloud.densePoints.cols();
    if (at + n + m > points.cols()) {
        // Only when the cloud holds more points than its file claimed.
        points.conservativeResize(3, at + n + m);
        if (colours.rows() == 3) colours.conservativeResize(3, at + n + m);
        if (normals.rows() == 3) normals.conservativeResize(3, at + n + m);
    }
    // Column vectors are multiplied from the right, so the cloud's own transform acts first and
    // the placement second.
    const Eigen::Matrix4d full = placement * Eigen::Matrix4d(cloud.transform);
    const Eigen::Matrix3d rotation = full.topLeftCorner<3, 3>();
    const Eigen::Vector3d shift = full.topRightCorner<3, 1>();
    // Positions keep any scale in the transform; normals turn with the unit columns only.
    const Eigen::Matrix3f normalTurn = normalRotation(full).cast<float>();
    const bool withColours = colours.rows() == 3, withNormals = normals.rows() == 3;
    // Colours are copied only if there is exactly one per point; otherwise the copy below would
    // read past their end.
    const bool mainColours = cloud.colours.rows() == 3 && cloud.colours.cols() == n;
    const bool denseColours = cloud.denseColours.rows() == 3 && cloud.denseColours.cols() == m;
    const bool mainNormals = withNormals && hasNormals(cloud);
    // Stays set over several calls: in a merged file one cloud with normals is enough to write
    // them, and the others contribute zeros.
    anyNormals = anyNormals || mainNormals;
    const bool parents = int64_t(cloud.denseParents.size()) == m;

    // Fixed-size maps over the raw columns: no temporary per point.
    using ConstFloat3 = Eigen::Map<const Eigen::Vector3f>;
    using Double3 = Eigen::Map<Eigen::Vector3d>;
    using Float3 = Eigen::Map<Eigen::Vector3f>;
    const float* mainSource = cloud.points.data();
    const float* denseSource = cloud.densePoints.data();
    const float* normalSource = cloud.normals.data();
    // These pointers must be taken after the resize above, which can move the storage.
    double* pointTarget = points.data();
    float* normalTarget = normals.data();
    const int64_t base = at + n;

    if (withColours) {
        // Colour columns are three bytes each without gaps: with at = 100 and n = 50, the main
        // colours fill bytes 300 to 449.
        uint8_t* target = colours.data();
        if (mainColours && n > 0)
            std::memcpy(target + 3 * at, cloud.colours.data(), size_t(3 * n));
        else
            std::memset(target + 3 * at, 255, size_t(3 * n));
        if (denseColours && m > 0)
            std::memcpy(target + 3 * base, cloud.denseColours.data(), size_t(3 * m));
        else
            std::memset(target + 3 * base, 255, size_t(3 * m));
    }

#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n >= kParallelColumns)
    for (int64_t j = 0; j < n; ++j) {
        // The cast to double comes before the shift, because float loses detail at large
        // coordinates: near 1,000,000 its steps are 0.0625. Each pass writes only its own column,
        // so the threads need no lock.
        Double3(pointTarget + 3 * (at + j)) =
            rotation * ConstFloat3(mainSource + 3 * j).cast<double>() + shift;
        if (!withNormals) continue;
        Float3 out(normalTarget + 3 * (at + j));
        if (mainNormals)
            putUnit(out, normalTurn * ConstFloat3(normalSource + 3 * j));
        else
            out.setZero();
    }
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (m >= kParallelColumns)
    for (int64_t j = 0; j < m; ++j) {
        Double3(pointTarget + 3 * (base + j)) =
            rotation * ConstFloat3(denseSource + 3 * j).cast<double>() + shift;
        if (!withNormals) continue;
        Float3 out(normalTarget + 3 * (base + j));
        // Parents count within this cloud's main points, from 0 to n - 1, and are not offset by
        // `at`. Without one parent per dense point, -1 leads to a zero normal, as does an index
        // out of range.
        const int64_t parent = parents ? int64_t(cloud.denseParents[size_t(j)]) : -1;
        if (mainNormals && parent >= 0 && parent < n)
            putUnit(out, normalTurn * ConstFloat3(normalSource + 3 * parent));
        else
            out.setZero();
    }
    return base + m;
}

// Drops columns that were planned but not filled: with 1000 planned and 940 placed, the last 60
// hold no set values and must not reach the file. A k at or above the current width changes
// nothing.
void WriterPointArrays::shrink(int64_t k) {
    if (k >= points.cols()) return;
    points.conservativeResize(3, k);
    if (colours.rows() == 3) colours.conservativeResize(3, k);
    if (normals.rows() == 3) normals.conservativeResize(3, k);
}

bool writePointArrays(const WriterPointArrays& arrays, const ExportOptions& options,
                      const ExportServices& services, const std::string& path) {
    const int64_t k = arrays.points.cols();
    // The origin is the mean of the points, so x values of 10 and 20 give 15. Without points there
    // is no mean and it stays at zero.
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    if (k > 0) origin = arrays.points.rowwise().mean();
    const Eigen::Vector3d scale = Eigen::Vector3d::Constant(1e-6);

    std::unique_ptr<TolvIO::IMeshWriter> writer(services.newWriter());
    if (!writer) return false;
    writer->setProducerName(services.producerName.c_str());
    // The writer gets pointers, not matrices; origin, scale and the arrays all live until write()
    // has returned.
    writer->setOrigin({origin.data(), 3, 1});
    writer->setScale({scale.data(), 3, 1});
    writer->setPoints({arrays.points.data(), 3, k});
    // The width must match k, as the writer is told to expect k columns. Normals also need
    // anyNormals, or the file would carry nothing but zeros.
    if (options.colors && arrays.colours.rows() == 3 && arrays.colours.cols() == k)
        writer->setColors({arrays.colours.data(), 3, k});
    if (options.normals && arrays.anyNormals && arrays.normals.rows() == 3 &&
        arrays.normals.cols() == k)
        writer->setNormals({arrays.normals.data(), 3, k});
    writer->setBinary(options.binary);
    return writer->write(path.c_str(), "");
}

WriterExportTarget WriterExportTarget::plan(const QString& exportFolder, const QString& name,
                                            bool merge, const QString& extension,
                                            TolvOmbrin::ScansGroup* group) {
    WriterExportTarget target;
    target.group = group;
    const QDir folder(exportFolder);
    const QString groupFolder = folder.absoluteFilePath(name);
    // Checked before mkpath, so that a refused name creates no folder. The error is kept in the
    // target, and exportGroup() logs it and fails.
    if (!ExportNames::isInside(exportFolder, groupFolder)) {
        target.planError =
            QStringLiteral("The name '%1' leads outside the export folder.").arg(name);
        return target;
    }
    folder.mkpath(name);
    const QDir inside(groupFolder);
    if (merge) {
        // The extension must bring its own dot: "Hall" and ".ply" give "Hall/Hall.ply".
        target.filePath = inside.absoluteFilePath(name + extension);
        return target;
    }
    if (!group) return target;
    // A null scan still adds an empty name, so that index i means the same scan in both lists;
    // makeUnique() has to keep order and count for this.
    QStringList baseNames;
    for (const auto& scan : group->scans)
        baseNames << (scan ? ExportNames::scanBaseName(scan->filePath) : QString());
    baseNames = ExportNames::makeUnique(baseNames);
    for (size_t i = 0; i < group->scans.size(); ++i)
        if (group->scans[i])
            target.scanFiles[group->scans[i].get()] =
                inside.absoluteFilePath(baseNames[int(i)] + extension);
    return target;
}

// A target whose planning failed has an empty filePath and no scanFiles, so it never counts as
// existing.
bool WriterExportTarget::anyFileExists(const std::vector<WriterExportTarget>& targets, bool merge) {
    for (const WriterExportTarget& target : targets) {
        if (merge) {
            if (!target.filePath.isEmpty() && QFileInfo::exists(target.filePath)) return true;
            continue;
        }
        for (const auto& entry : target.scanFiles)
            if (QFileInfo::exists(entry.second)) return true;
    }
    return false;
}

int8_t WriterExportTarget::exportGroup(const ExportOptions& options,
                                       const ExportServices& services) const {
    if (!group) return -1;
    if (!planError.isEmpty()) {
        TOLV_LOG(1, planError.toStdString());
        return -1;
    }
    if (groupNeedsConversion(*group)) return -1;

    const ExportScanOrder order = ExportScanOrder::of(*group, services);
    // One tick per scan; the loop ticks before it skips an empty scan, so the count still comes
    // out even.
    services.resetTicks(unsigned(order.scans.size()),
                        "Processing " + std::to_string(order.scans.size()) + " Scan(s)...");
    if (order.lastWithPoints() < 0) {
        // Nothing to write is no export: the group is reported as failed, with its reason.
        TOLV_LOG(1, "The group '" << group->name << "' holds no points; nothing was exported.");
        return -1;
    }

    const uint32_t budget = options.decimationPoints();
    // With merge, the group's arrays are filled scan by scan in place: no group cloud and
    // no second copy of the merged points.
    WriterPointArrays merged;
    int64_t mergedCount = 0;
    if (options.mergeScans) {
        int64_t planned = 0;
        // These shares come from the counts known before loading. If a cloud turns out larger,
        // place() grows the arrays; if smaller, shrink() cuts them at the end.
        for (uint32_t count : order.counts) planned += order.mergeShare(count, budget);
        merged.allocate(planned, options.colors, options.normals);
    }

    for (size_t s = 0; s < order.scans.size(); ++s) {
        const TolvOmbrin::Scan& scan = *order.scans[s];
        services.tick(
            "Processing " +
            QFileInfo(QString::fromStdString(scan.filePath)).completeBaseName().toStdString() +
            "...");
        if (order.counts[s] == 0) {
            TOLV_LOG(1, "The scan '" << scan.filePath << "' holds no points; it is left out.");
            continue;
        }
        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud = services.loadCloud(scan);
        // Counted on the loaded cloud, which may differ from order.counts, so the merge share is
        // worked out again. Without merge the budget holds per scan: at 1,000,000, a cloud of
        // 5,000,000 points is thinned and one of 300,000 stays whole.
        const uint32_t n = uint32_t(cloud->points.cols() + cloud->densePoints.cols());
        uint32_t limit = n;
        if (options.mergeScans)
            limit = order.mergeShare(n, budget);
        else if (options.decimate)
            limit = std::min(n, budget);
        if (limit < n) {
            // The cached cloud stays whole; the thinning works on a copy.
            TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> copy(
                new TolvOmbrin::StereoPointCloud(*cloud));
            cloud = copy;
            cloud->limitPoints(limit);
        }

        if (options.mergeScans) {
            mergedCount = merged.place(*cloud, scan.transform, mergedCount);
            continue;
        }
        WriterPointArrays arrays;
        // Sized after the thinning, so the cloud fits exactly. Here the normals can be tested
        // first; a merged export has to reserve them before any cloud is loaded.
        arrays.allocate(cloud->points.cols() + cloud->densePoints.cols(), options.colors,
                        options.normals && hasNormals(*cloud));
        arrays.place(*cloud, scan.transform, 0);
        // The arrays hold all the writer needs, so this reference is given up before the write to
        // lower peak memory.
        cloud = TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>();
        // Looked up by address: the group must still hold the same scan objects as when plan()
        // ran. A failure ends the group at once, and files of earlier scans remain.
        const auto file = scanFiles.find(&scan);
        if (file == scanFiles.end() ||
            !writePointArrays(arrays, options, services, file->second.toStdString())) {
            TOLV_LOG(1, "Unable to export '" << scan.filePath << "'.");
            return -1;
        }
    }

    if (options.mergeScans) {
        services.resetTicks(0, "Finalizing...");
        merged.shrink(mergedCount);
        if (!writePointArrays(merged, options, services, filePath.toStdString())) {
            TOLV_LOG(1, "Unable to export '" << group->name << "'.");
            return -1;
        }
    }
    return 0;
}
