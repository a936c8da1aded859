/*
 * Measures how strongly two groups of scans are tied together and joins one to the other. The
 * evidence is the conjugate links on the scans' keypoint frames: linkCost counts them into a cost,
 * matchedScanPairs ranks them per pair of scans, and merge turns them into 3D point pairs, fits a
 * transform and moves the other group's scans over. Membership goes through the scan's owner
 * pointer, so links that lead into a third group are ignored.
 */
#include "engine/records/drevantisscansgroup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "engine/records/drevantisscan.h"
#include "engine/records/scannaming.h"
#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/features/featurepointframe.h"

namespace TolvOmbrin {

namespace {

DrevantisScan* engineScan(const std::shared_ptr<Scan>& scan) {
    // Every scan of an engine group is an engine scan (see the class comment).
    return static_cast<DrevantisScan*>(scan.get());
}

// The cast is unchecked, so a frame reached from an engine scan must carry a DrevantisScan as its
// owner.
const DrevantisScan* ownerOf(const TolvDax::FeaturePointFrame* frame) {
    return static_cast<const DrevantisScan*>(frame->owner);
}

}  // namespace

DrevantisScansGroup::DrevantisScansGroup(const std::string& nameIn, int indexIn)
    : ScansGroup(nameIn), index(indexIn) {}

bool DrevantisScansGroup::holds(const Scan* scan) const {
    return scan && scan->owner == this;
}

double DrevantisScansGroup::linkCost(const DrevantisScansGroup& other) const {
    if (scans.empty()) return DBL_MAX;
    uint64_t n = 0;
    for (const std::shared_ptr<Scan>& scan : scans)
        for (const TolvDax::FeaturePointFrame* frame : engineScan(scan)->keypoints)
            for (const TolvDax::FeaturePointFrame* conjugate : frame->conjugates)
                n += other.holds(ownerOf(conjugate));
    // Two links still give DBL_MAX, 3 give 1/3 and 100 give 0.01, so the better linked group is
    // the cheaper one.
    return n > 2 ? 1.0 / double(n) : DBL_MAX;
}

std::vector<std::pair<int, int>> DrevantisScansGroup::matchedScanPairs(
    const DrevantisScansGroup& other) const {
    struct Record {
        uint64_t count;
        int a;
        int b;
    };
    // Maps a scan to its position in the other group, so that each link costs one lookup instead
    // of a search through the scans.
    std::map<const Scan*, int> positions;
    for (size_t b = 0; b < other.scans.size(); ++b) positions[other.scans[b].get()] = int(b);
    std::vector<Record> records;
    for (size_t a = 0; a < scans.size(); ++a) {
        std::vector<uint64_t> counts(other.scans.size(), 0);
        for (const TolvDax::FeaturePointFrame* frame : engineScan(scans[a])->keypoints)
            for (const TolvDax::FeaturePointFrame* conjugate : frame->conjugates) {
                const Scan* owner = ownerOf(conjugate);
                if (!other.holds(owner)) continue;
                const auto found = positions.find(owner);
                if (found != positions.end()) ++counts[size_t(found->second)];
            }
        for (size_t b = 0; b < counts.size(); ++b)
            if (counts[b] > 0) records.push_back({counts[b], int(a), int(b)});
    }
    // The records were added in scan order and the sort is stable: counts 5, 9, 5 come out as 9,
    // 5, 5 with the two fives still in that order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& l, const Record& r) { return l.count > r.count; });
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(records.size());
    for (const Record& r : records) pairs.emplace_back(r.a, r.b);
    return pairs;
}

Eigen::Matrix4d DrevantisScansGroup::merge(DrevantisScansGroup& other,
                                           const std::string& lengthUnit) {
    TOLV_LOG(0, "Merging " << name << " with " << other.name);
    std::vector<Eigen::Matrix<double, 6, 1>> pairs;
    for (const std::shared_ptr<Scan>& scan : scans) {
        const DrevantisScan* s = engineScan(scan);
        for (const TolvDax::FeaturePointFrame* frame : s->keypoints)
            for (const TolvDax::FeaturePointFrame* conjugate : frame->conjugates) {
                const DrevantisScan* t = ownerOf(conjugate);
                if (!other.holds(t)) continue;
                Eigen::Matrix<double, 6, 1> pair;
                // A frame's index picks the column of its scan's points, so the points must be
                // loaded before a merge. Both ends are taken through their scans' present
                // transforms.
                pair.head<3>() = transformPoint(s->transform, s->points.col(frame->index));
                pair.tail<3>() = transformPoint(t->transform, t->points.col(conjugate->index));
                pairs.push_back(pair);
            }
    }
    const Eigen::Index n = Eigen::Index(pairs.size());
    TOLV_LOG(0, "Found " << int64_t(n) << " matches");

    Eigen::MatrixXd correspondences(6, n);
    for (Eigen::Index i = 0; i < n; ++i) correspondences.col(i) = pairs[size_t(i)];
    TolvCore::AbsoluteOrientation solver(false);
    solver.compute(correspondences);
    const Eigen::Matrix4d t = solver.transform;
    Eigen::VectorXd residuals;
    solver.residuals(correspondences, residuals);

    // The fit was made between points already transformed, so t goes on the left and acts after
    // the scan's own transform. This comes before takeScans, while the scans to be moved are still
    // apart from this group's own.
    for (const std::shared_ptr<Scan>& scan : other.scans) scan->transform = t * scan->transform;
    takeScans(other);

    // The logged value is the square root of the mean residual: residuals 1 and 7 give 2. Without
    // pairs it is 0, which avoids a division by zero.
    const double mse = n > 0 ? std::sqrt(residuals.sum() / double(n)) : 0.0;
    TOLV_LOG(0, "Merge successful. (MSE: " << mse << lengthUnit << " )");
    return t;
}

}  // namespace TolvOmbrin
