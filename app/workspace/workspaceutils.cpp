/*
 * Answers small questions about the scans, groups and history of a project, and upgrades a project
 * from "1.00" to "1.01" by computing the bounding boxes of its converted scans. The upgrade has
 * three stages: collectUpgradeItems copies paths and poses out of the document, computeUpgrade
 * works from those copies alone, and applyUpgrade writes the boxes back. The document is touched
 * just in the first and last stages, so these must stay outside the worker job. The Scan pointers
 * carried between the stages serve as keys and do not keep the scans alive.
 */
#include "app/workspace/workspaceutils.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/operation.h"
#include "app/workspace/smartboundingbox.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace WorkspaceUtils {

namespace {

// Scans are compared by address, not by id or path. Null is refused up front, so it never matches
// an empty entry of the group.
bool groupHolds(const TolvOmbrin::ScansGroup& group, const TolvOmbrin::Scan* scan) {
    if (!scan) return false;
    for (const auto& s : group.scans)
        if (s.get() == scan) return true;
    return false;
}

int positionIn(const TolvOmbrin::ScansGroup& group, const TolvOmbrin::Scan* scan) {
    if (!scan) return -1;
    for (size_t i = 0; i < group.scans.size(); ++i)
        if (group.scans[i].get() == scan) return int(i);
    return -1;
}

// Throws instead of returning null, so callers can use the reference at once. When computeUpgrade
// uses its default loader, the throw happens inside the per-item try and counts as a failure of
// that item.
PointCloudCache& applicationCache() {
    Application* app = Application::instance();
    PointCloudCache* cache = app ? app->pointCloudCache() : nullptr;
    if (!cache) throw std::logic_error("no point-cloud cache");
    return *cache;
}

}  // namespace

bool isConverted(const TolvOmbrin::Scan& scan) {
    // The extension keeps its dot, so "a.KCL" gives ".KCL" and then ".kcl". A file named just
    // ".kcl" has no extension by the rules of std::filesystem and is not converted.
    std::string ext = std::filesystem::u8path(scan.filePath).extension().u8string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".kcl";
}

TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadScanPointCloud(
    const TolvOmbrin::Scan* scan, unsigned minPoints) {
    if (!scan) throw std::invalid_argument("invalid file");
    return applicationCache().load(scan->filePath, int(minPoints));
}

unsigned scanPointCount(const TolvOmbrin::Scan* scan, int flags) {
    if (!scan) throw std::invalid_argument("invalid file");
    return readPointCloudPointCount(scan->filePath, flags);
}

std::string makeUniqueGroupName(const std::string& name) {
    // Without an application or an open document there is nothing to clash with, and the name
    // comes back unchanged.
    Application* app = Application::instance();
    if (!app || !app->workspaceDocument()) return name;
    return makeUniqueGroupName(*app->workspaceDocument(), name);
}

std::string makeUniqueGroupName(const WorkspaceDocument& document, const std::string& name) {
    std::set<std::string> names;
    for (const auto& group : document.groups()) names.insert(group->name);
    if (!names.count(name)) return name;
    // With groups "A" and "A (2)", the name "A" tries "A (2)", which is taken, and returns "A
    // (3)". The loop ends because the set of names is finite. An existing suffix is not parsed: a
    // taken "A (2)" becomes "A (2) (2)".
    for (int k = 2;; ++k) {
        const std::string candidate = name + " (" + std::to_string(k) + ")";
        if (!names.count(candidate)) return candidate;
    }
}

bool operationConcernsGroup(const std::shared_ptr<TolvOmbrin::ScansGroup>& group,
                            const Operation* operation) {
    if (!group || !operation) return false;
    switch (operation->type) {
        case Operation::BATCH: {
            const auto* batch = static_cast<const BatchOperation*>(operation);
            // One entry outside the group is enough to refuse the whole batch. An empty batch has
            // no such entry and returns true.
            for (const auto& entry : batch->operations)
                if (!operationConcernsGroup(group, entry.get())) return false;
            return true;
        }
        case Operation::MERGE_SPLIT: {
            const auto* op = static_cast<const MergeSplitOperation*>(operation);
            // Both sides of the split are tested before and after the operation, so a scan that
            // appears in just one of the four sets still counts. A null scan in a set makes the
            // answer false.
            for (const ScanSet* set : {&op->scansBefore.first, &op->scansBefore.second,
                                       &op->scansAfter.first, &op->scansAfter.second})
                for (const TolvOmbrin::Scan* scan : *set)
                    if (!groupHolds(*group, scan)) return false;
            return true;
        }
        case Operation::ALIGNMENT: {
            const auto* op = static_cast<const AlignmentOperation*>(operation);
            return groupHolds(*group, op->snapshots[0].scan) &&
                   groupHolds(*group, op->snapshots[1].scan);
        }
        default:
            return false;
    }
}

void collectAlignedScanPairs(TolvOmbrin::ScansGroup* group, PairingVector& pairs,
                             const Operation* operation) {
    if (!group || !operation) return;
    if (operation->type == Operation::BATCH) {
        for (const auto& entry : static_cast<const BatchOperation*>(operation)->operations)
            collectAlignedScanPairs(group, pairs, entry.get());
        return;
    }
    if (operation->type != Operation::ALIGNMENT) return;
    const auto* op = static_cast<const AlignmentOperation*>(operation);
    // The pair holds positions in group->scans, not scans, so it is valid only while the group
    // keeps its order. A null scan or one from another group gives -1 and the alignment is dropped
    // below.
    const Pairing pair{positionIn(*group, op->snapshots[0].scan),
                       positionIn(*group, op->snapshots[1].scan)};
    if (pair.fixed < 0 || pair.moving < 0 || pair.fixed == pair.moving) return;
    if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) return;
    pairs.push_back(pair);
}

std::vector<UpgradeItem> collectUpgradeItems(const WorkspaceDocument& document) {
    std::vector<UpgradeItem> items;
    // Path and pose are copied so that the parallel stage need not read the document or the scans.
    for (const auto& group : document.groups())
        for (const auto& scan : group->scans)
            if (scan && isConverted(*scan))
                items.push_back({scan.get(), scan->filePath, scan->poseTransform});
    return items;
}

UpgradeResult computeUpgrade(const std::vector<UpgradeItem>& items, const CloudLoader& loader) {
    const CloudLoader load = loader ? loader : CloudLoader([](const std::string& path) {
        return applicationCache().load(path, 0);
    });
    const int n = int(items.size());
    std::vector<std::optional<TolvOmbrin::Scan::BoundingBox>> boxes(items.size());
    std::atomic<bool> success{true};
    // Scans are handed out one at a time, so a thread busy with a large cloud does not hold back
    // others queued behind it. Each iteration writes just its own slot of boxes, which therefore
    // needs no lock; the shared flag is atomic.
    if (n > 0) {
        TOLV_TSAN_RELEASE(&success);
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
        for (int i = 0; i < n; ++i) {
            TOLV_TSAN_ACQUIRE(&success);
            const UpgradeItem& item = items[size_t(i)];
            // An exception must not leave the body of an OpenMP loop, or the program terminates.
            // Hence the catch-all as well, and a null cloud is turned into an exception to take
            // the same path.
            try {
                const TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud = load(item.filePath);
                if (!cloud.get()) throw std::invalid_argument("invalid file");
                const Eigen::Matrix3Xd points = cloud->getTransformedPoints();
                boxes[size_t(i)] = computeSmartBoundingBox(points, item.poseTransform);
            } catch (const std::exception& e) {
                TOLV_LOG(1, "Unable to load '" << item.filePath << "'.");
                TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
                success.store(false);
            } catch (...) {
                TOLV_LOG(1, "Unable to load '" << item.filePath << "'.");
                TOLV_LOG(1, "Unhandled exception occurred.");
                success.store(false);
            }
            TOLV_TSAN_RELEASE(&success);
        }
        TOLV_TSAN_ACQUIRE(&success);
    }
    // Gathered serially after the loop, so the boxes follow the order of the items whatever order
    // the threads finished in. Failed items have an empty slot and are left out.
    UpgradeResult result;
    result.success = success.load();
    for (size_t i = 0; i < items.size(); ++i)
        if (boxes[i]) result.boxes.emplace_back(items[i].scan, *boxes[i]);
    return result;
}

bool applyUpgrade(WorkspaceDocument& document, const UpgradeResult& result) {
    const auto& groups = document.groups();
    // Positions are looked up again here, since the result knows scans by pointer alone. A scan
    // found in no group is skipped.
    for (const auto& [scan, box] : result.boxes) {
        for (size_t g = 0; g < groups.size(); ++g) {
            const int s = positionIn(*groups[g], scan);
            if (s < 0) continue;
            if (!(groups[g]->scans[size_t(s)]->smartBoundingBox == box))
                document.setScanSmartBoundingBox(int(g), s, box);
            break;
        }
    }
    // After a partial failure the boxes that did load are stored but the version stays as it was,
    // so a later upgradeWorkspace tries again. Boxes that come out equal are then not set a second
    // time.
    if (result.success) document.setVersion(QStringLiteral("1.01"));
    return result.success;
}

bool upgradeWorkspace(const CloudLoader& loader) {
    Application* app = Application::instance();
    WorkspaceDocument* document = app ? app->workspaceDocument() : nullptr;
    // No document counts as failure, unlike a document of another version, which needs no work and
    // gives true.
    if (!document) return false;
    if (document->version() != QLatin1String("1.00")) return true;
    const std::vector<UpgradeItem> items = collectUpgradeItems(*document);
    const UpgradeResult result = runInWorkerThread([&]() {
        const QString title = QCoreApplication::translate("WorkspaceUtils", "Upgrading Project...");
        ScopedProgress progress(title, false, false);
        if (ProgressBar* window = progress.window()) window->resetTicks(0, title);
        return computeUpgrade(items, loader);
    });
    return applyUpgrade(*document, result);
}

}  // namespace WorkspaceUtils
