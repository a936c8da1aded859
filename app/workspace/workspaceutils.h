#pragma once

#include "app/workspace/pairing.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Operation;
class WorkspaceDocument;

namespace TolvOmbrin {
class ScansGroup;
class StereoPointCloud;
}  // namespace TolvOmbrin

// Small helpers over the Application's project for many callers of the GUI, and the upgrade
// of a "1.00" project to "1.01".
namespace WorkspaceUtils {

// A scan is converted when its path's extension, lower-cased, is ".kcl".
bool isConverted(const TolvOmbrin::Scan& scan);

// The scan's native cloud through the Application's point-cloud cache; minPoints 0 takes
// whatever the cache holds or loads by default. The cache's exceptions pass through.
TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadScanPointCloud(
    const TolvOmbrin::Scan* scan, unsigned minPoints);

// The scan's point count (flags: 1 main points, 3 with the dense points).
unsigned scanPointCount(const TolvOmbrin::Scan* scan, int flags);

// The name itself when no group has it, else the first "name (k)", k = 2, 3, ..., no group
// has.
std::string makeUniqueGroupName(const std::string& name);
std::string makeUniqueGroupName(const WorkspaceDocument& document, const std::string& name);

// Whether the history entry concerns only scans of the group.
bool operationConcernsGroup(const std::shared_ptr<TolvOmbrin::ScansGroup>& group,
                            const Operation* operation);

// Appends each pair of scans of the group that an alignment of the entry aligned, once, in
// history order.
void collectAlignedScanPairs(TolvOmbrin::ScansGroup* group, PairingVector& pairs,
                             const Operation* operation);

// ---- Project upgrade -------------------------------------------------------------------

// What the upgrade needs of one converted scan, taken on the GUI thread.
struct UpgradeItem {
    const TolvOmbrin::Scan* scan = nullptr;
    std::string filePath;
    Eigen::Matrix4d poseTransform = Eigen::Matrix4d::Identity();
};

// The boxes computed for the scans that loaded, and whether all did.
struct UpgradeResult {
    std::vector<std::pair<const TolvOmbrin::Scan*, TolvOmbrin::Scan::BoundingBox>> boxes;
    bool success = true;
};

// Loads one scan's cloud; the Application's cache by default.
using CloudLoader = std::function<TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(
    const std::string& filePath)>;

// The converted scans of the document, groups and scans in order (GUI thread).
std::vector<UpgradeItem> collectUpgradeItems(const WorkspaceDocument& document);

// Computes the smart bounding box of every item in parallel (any thread; touches no
// document). A scan that fails logs "Unable to load '<path>'." and the exception's line and
// makes the result unsuccessful; the others go on.
UpgradeResult computeUpgrade(const std::vector<UpgradeItem>& items,
                             const CloudLoader& loader = CloudLoader());

// Stores the boxes that differ (each with its change signal) and, when all scans
// succeeded, sets the version "1.01". GUI thread. Returns result.success.
bool applyUpgrade(WorkspaceDocument& document, const UpgradeResult& result);

// The whole upgrade of the Application's project, called on the GUI thread: the boxes are
// computed on a worker thread of the long-job helper under the progress scope "Upgrading
// Project...", then applied here. A project whose version is not "1.00" is left as it is
// (true). An exception of the job is rethrown.
bool upgradeWorkspace(const CloudLoader& loader = CloudLoader());

}  // namespace WorkspaceUtils
