#pragma once

#include "app/workspace/pairing.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class WorkspaceDocument;

namespace TolvOmbrin {
class ScansGroup;
}

// The numbers behind a group's residual figures (group residuals dialog, processing report,
// merge summary): median, 64-bin histogram, the summary over the residuals within the
// project accuracy, and the residual job over the scan pairs that alignments joined.

// One bin of a residual histogram: the closed interval [low, high] and its count.
struct HistogramBin {
    double low = 0.0;
    double high = 0.0;
    std::uint64_t count = 0;
};

// Median of a copy of the values; 0 for none, the mean of the two middle ones for an even
// count.
double median(const Eigen::VectorXd& values);

// 64 bins of equal width between the smallest and the largest value. Consecutive bins share
// their edge bit for bit; the first low edge is the minimum and the last high edge the
// maximum exactly. A value on a shared edge counts in the lower bin; a NaN counts nowhere.
// The values must not be empty.
std::vector<HistogramBin> computeHistogram(const Eigen::VectorXd& values);

// The values x <= limit, in input order.
Eigen::VectorXd valuesAtMost(const Eigen::VectorXd& values, double limit);
// Each value raised to the exponent.
Eigen::VectorXd elementPower(const Eigen::VectorXd& values, double exponent);

// Median and population variance of the residuals at most the accuracy. No residual within
// it: median 0, variance NaN (0 / 0).
struct ResidualSummary {
    double median = 0.0;
    double variance = 0.0;
};
ResidualSummary summarizeResiduals(const Eigen::VectorXd& residuals, double accuracy);

// The scan pairs that alignment operations of the project joined inside the group, each
// once, in order of first appearance ((a, b) and (b, a) are different pairs).
PairingVector residualPairsOfGroup(const WorkspaceDocument& document,
                                   TolvOmbrin::ScansGroup* group);

// Whether the scan's cloud is held by a cache; by default the Application's.
using CachedScanTest = std::function<bool(const TolvOmbrin::Scan& scan)>;
// Stable reorder: pairs whose two scans are both cached come first. Pairs naming a scan
// outside the group count as not cached.
void orderPairsCachedFirst(PairingVector& pairs, const TolvOmbrin::ScansGroup& group,
                           const CachedScanTest& cached = CachedScanTest());

// Loads the scans of the pairs that are not native yet. True when the residuals may be
// computed; a failed conversion warns (parent of the box: `parent`), a stopped one says
// nothing.
bool ensureScansConverted(QWidget* parent, const std::vector<TolvOmbrin::Scan*>& scans);

// The points of one scan in the project frame (3 x N); by default its cached cloud's main
// points under the scan's transform. Called on the residual job's thread.
using WorldPointsLoader = std::function<Eigen::MatrixXd(const TolvOmbrin::Scan& scan)>;
Eigen::MatrixXd loadScanWorldPoints(const std::vector<std::shared_ptr<TolvOmbrin::Scan>>& scans,
                                    int index);

// What one refresh of the residual figures of a group asks for. The scans are copied on the
// GUI thread, so the job holds them even if the group changes meanwhile.
struct ResidualRequest {
    std::vector<std::shared_ptr<TolvOmbrin::Scan>> scans;
    PairingVector pairs;
    int distanceType = 4;      // PointCloudStats distance type: 0 point-point, 4 plane-point
    double threshold = 0.0;    // inliers threshold in project units; 0: automatic
    WorldPointsLoader loader;  // empty: loadScanWorldPoints
};

// The residuals of every pair, concatenated (worker thread of the long-job helper). Opens a
// cancellable progress scope; a cancel, or a pair with an empty point set, gives an empty
// result. Loading errors propagate.
Eigen::VectorXd computeGroupResiduals(const ResidualRequest& request);
