#include "engine/matching/drevantisviewmatchworker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/matching/descriptormatching.h"
#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/gpudescriptormatching.h"
#include "engine/matching/ransac.h"
#include "engine/records/drevantisscan.h"
#include "engine/records/scannaming.h"
#include "platform/cudart/cudart.h"
#include "quibcuda/cuda/cudautils.h"
#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/settings/settings.h"
#include "tolvcore/threads/mutex.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/features/featurepointframe.h"

namespace TolvOmbrin {

namespace {

constexpr const char* kCategory = "Drevantis";

// The 6 x n correspondences of the given matches: rows 0-2 the 3D point behind the scanA
// frame, rows 3-5 the one behind the scanB frame.
Eigen::MatrixXd correspondencesOf(const DrevantisViewMatch& match,
                                  const std::vector<FrameMatch>& matches,
                                  const std::vector<size_t>& which) {
    Eigen::MatrixXd out(6, Eigen::Index(which.size()));
    for (size_t i = 0; i < which.size(); ++i) {
        const FrameMatch& m = matches[which[i]];
        out.col(Eigen::Index(i)).head<3>() = match.scanA->points.col(m.first->index);
        out.col(Eigen::Index(i)).tail<3>() = match.scanB->points.col(m.second->index);
    }
    return out;
}

// How far apart the two 3D points of a true match typically lie: each may miss the surface
// point its keypoint stands for by its own uncertainty, which grows with its range from the
// scanner. The median over the pair's ratio-test matches: a pair of scans that overlap only
// far from the scanners gets the threshold of its far points, one that overlaps close by
// keeps a tight one.
double pairUncertainty(const DrevantisViewMatch& match, const std::vector<FrameMatch>& matches,
                       const std::vector<size_t>& which) {
    if (which.empty()) return 0.0;
    std::vector<double> sums(which.size());
    for (size_t i = 0; i < which.size(); ++i) {
        const FrameMatch& m = matches[which[i]];
        sums[i] = match.scanA->pointUncertainty(m.first->index) +
                  match.scanB->pointUncertainty(m.second->index);
    }
    const auto middle = sums.begin() + std::ptrdiff_t(sums.size() / 2);
    std::nth_element(sums.begin(), middle, sums.end());
    return *middle;
}

// The CUDA device's name, or "unknown" when the runtime cannot tell.
std::string cudaDeviceName(int device) {
    if (device >= getCudaDeviceCount()) return "unknown";
    cudaDeviceProp properties;
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) {
        (void)cudaGetLastError();
        return "unknown";
    }
    return properties.name;
}

}  // namespace

DrevantisViewMatchWorker::DrevantisViewMatchWorker(DrevantisViewMatch* matchIn,
                                                   TolvCore::Settings* settingsIn,
                                                   TolvCore::ProgressBar* progressIn,
                                                   const bool* abortFlagIn, const bool* pauseFlagIn,
                                                   const std::atomic<bool>* preemptiveDisabledIn)
    : match(matchIn),
      settings(settingsIn),
      progress(progressIn),
      abortFlag(abortFlagIn),
      pauseFlag(pauseFlagIn),
      preemptiveDisabled(preemptiveDisabledIn) {}

DrevantisViewMatchWorker::~DrevantisViewMatchWorker() = default;

TolvCore::Mutex& DrevantisViewMatchWorker::conjugateLock() {
    static TolvCore::Mutex lock;
    return lock;
}

unsigned int DrevantisViewMatchWorker::run() {
    if (TolvCore::readFlag(abortFlag)) return 3;
    waitWhileSet(pauseFlag, 1000);

    const double ratioThreshold = settings->getDouble(kCategory, "KeypointDiscriminativeThreshold");
    const int minimumMatches = settings->getInt(kCategory, "MinimumMatches");
    int preemptive = settings->getInt(kCategory, "MatchingPreemptiveNeighborFeatures");
    if (preemptiveDisabled && preemptiveDisabled->load()) preemptive = 0;
    const int verbosity = settings->getInt(kCategory, "VerboseOutput");
    const int maxKeypoints = settings->getInt(kCategory, "MaxKeypointsPerImage");

    DrevantisScan& a = *match->scanA;
    DrevantisScan& b = *match->scanB;
    const double accuracyThreshold = settings->getDouble(kCategory, "AccuracyThreshold");
    const std::string nameA = scanDisplayName(a);
    const std::string nameB = scanDisplayName(b);
    const std::string pairName = nameA + " <-> " + nameB;

    // On a CUDA device the mutual best matches come from the device's best-two search,
    // unless the preemptive pre-selection (a host-only step) is asked for.
    const bool onDevice = deviceId >= 0 && preemptive <= 0;
    if (verbosity > 0) {
        if (onDevice)
            TOLV_LOG(0, "Symmetric Matching pair "
                            << pairName << " ( Cuda Device: " << cudaDeviceName(deviceId) << " ) ");
        else
            TOLV_LOG(0, "Symmetric Matching pair " << pairName << " ( CPU / SSE2 ) ");
    }
    std::vector<FrameMatch> matches;
    std::vector<float> scores;
    // Keypoints without their 3D points (a scan whose data did not load) cannot be used.
    const bool pointsReady = size_t(a.points.cols()) == a.keypoints.size() &&
                             size_t(b.points.cols()) == b.keypoints.size();
    if (pointsReady && onDevice) {
        // A list of fewer than two keypoints has no matches, as on the host: it is no
        // reason to give the pair (and, by the pool's policy, the device) up.
        if (a.keypoints.size() >= 2 && b.keypoints.size() >= 2) {
            // The host's limit: both paths match the same frames.
            const std::pair<int, int> ranges =
                selectKeypointRanges(a.keypoints, b.keypoints, maxKeypoints);
            if (ranges.first >= 2) {
                bool matched = false;
                try {
                    matched = matchDescriptorsCuda(a.keypoints, b.keypoints, matches, scores,
                                                   ranges.first, ranges.second);
                } catch (const std::exception& e) {
                    TOLV_LOG(0, "Error - " << e.what());
                }
                if (!matched) {
                    TOLV_LOG(0, "Computation on Cuda Device failed.");
                    return 0xF5;
                }
            }
        }
    } else if (pointsReady && a.keypoints.size() >= 2) {
        matchDescriptorsCpu(a.keypoints, b.keypoints, matches, scores, preemptive, maxKeypoints);
    }

    std::vector<size_t> all(matches.size());
    std::vector<size_t> selected;
    for (size_t i = 0; i < matches.size(); ++i) {
        all[i] = i;
        if (double(scores[i]) >= ratioThreshold) selected.push_back(i);
    }
    const int good = int(selected.size());
    if (verbosity > 0) TOLV_LOG(0, "Found " << good << " matches (Pair " << pairName << ")");
    if (good < minimumMatches) {
        if (verbosity > 0)
            TOLV_LOG(0, "Pair " << pairName << " rejected : Too few Matches ( " << good << ")");
        match->matchCount = good;
        return 0;
    }

    const int maxIterations = settings->getInt(kCategory, "RansacMaxIterations");
    const double minInliersRatio = settings->getDouble(kCategory, "MinInliersRatio");
    const Eigen::MatrixXd allPairs = correspondencesOf(*match, matches, all);
    const Eigen::MatrixXd selectedPairs = correspondencesOf(*match, matches, selected);

    const double uncertainty = pairUncertainty(*match, matches, selected);
    const double accuracy = std::max(accuracyThreshold, uncertainty);
    const double accuracy2 = accuracy * accuracy;
    match->inlierThreshold = accuracy;
    if (accuracy > accuracyThreshold)
        TOLV_LOG(0, "Pair " << pairName << ": inlier threshold " << accuracy
                            << " (the accuracy threshold " << accuracyThreshold
                            << " raised to the uncertainty of the pair's 3D points)");
    else
        TOLV_LOG(0, "Pair " << pairName << ": inlier threshold " << accuracy
                            << " (the accuracy threshold)");

    TolvCore::AbsoluteOrientation solver(false);
    std::vector<int> consensus;
    estimateRigidTransformRansac(solver, consensus, selectedPairs, accuracy2, maxIterations);

    Eigen::VectorXd residuals;
    solver.residuals(allPairs, residuals);
    std::vector<size_t> inliers;
    for (Eigen::Index i = 0; i < residuals.size(); ++i)
        if (residuals[i] < accuracy2) inliers.push_back(size_t(i));

    match->transform = solver.transform;
    if (progress) progress->update(pairName.c_str());

    if (double(good) * minInliersRatio + 5.9 > double(consensus.size())) {
        if (verbosity > 0)
            TOLV_LOG(
                0, "Pair " << pairName << " rejected (Too few inliers " << inliers.size() << " ) ");
        match->rejected = true;
        match->evaluated = true;
        match->matchCount = int(inliers.size());
        return 0;
    }

    {
        TolvCore::MutexLocker lock(conjugateLock());
        TOLV_LOG(0, "Found " << inliers.size() << " Inliers between " << nameA << " and " << nameB);
        for (const size_t i : inliers) {
            matches[i].first->addConjugate(matches[i].second);
            matches[i].second->addConjugate(matches[i].first);
        }
        match->matchCount = int(inliers.size());
    }
    match->rejected = false;
    match->evaluated = true;
    return 0;
}

}  // namespace TolvOmbrin
