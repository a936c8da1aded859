/*
 * Estimates how much scans of different components overlap and turns the result into candidate
 * pairings. Each scan's cloud is first thinned and placed in project coordinates, then
 * computeOverlapTable finds for every remaining point the nearest scan outside its own component
 * and converts the counts into ratios. overlapCandidates reads that table afterwards and keeps the
 * pairs above the threshold. The table is shared between the steps in the packed order of
 * ScanPairGraph, with NaN marking entries still to be computed.
 */
#include "gui/multiicp/scanoverlaps.h"

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/nanoflann/subsampling.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace ScanOverlaps {

namespace {

using KdTree = TolvCore::NFPointCloud<double>;

// Squared distance between two boxes (0 when they touch or overlap).
double boxDistance(const Eigen::AlignedBox3d& a, const Eigen::AlignedBox3d& b) {
    // Per axis at most one of the two differences is positive, and it is the gap; overlapping axes
    // give 0. Boxes from 0 to 1 and from 3 to 4 on x alone give 3 - 1 = 2, so 4 squared.
    const Eigen::Vector3d gap =
        (a.min() - b.max()).cwiseMax(b.min() - a.max()).cwiseMax(Eigen::Vector3d::Zero());
    return gap.squaredNorm();
}

}  // namespace

// Examples: 500 stays 500, 20000 becomes 10000, -1 wraps to a huge unsigned value and becomes
// 10000, and 0 becomes 1.
int decimatedPointCount(int setting) {
    // Compared as unsigned, so a negative setting gives the cap as well.
    const unsigned capped = std::min(unsigned(setting), unsigned(kMaxDecimatedPoints));
    return int(std::max(capped, 1u));
}

std::vector<double> emptyTable(std::uint64_t scanCount) {
    // Four scans give 4 * 3 / 2 = 6 entries; fewer than two scans have no pair and give an empty
    // table.
    const std::uint64_t size = scanCount < 2 ? 0 : scanCount * (scanCount - 1) / 2;
    return std::vector<double>(size_t(size), std::numeric_limits<double>::quiet_NaN());
}

Eigen::MatrixXd decimatedProjectPoints(const Eigen::MatrixXd& cloudPoints,
                                       const Eigen::Matrix4d& scanTransform, int count) {
    // Input without usable points yields a 3 x 0 matrix, which computeOverlapTable treats as a
    // scan without points.
    if (cloudPoints.rows() != 3 || cloudPoints.cols() == 0) return Eigen::MatrixXd(3, 0);
    TolvCore::SampledPoints<double> sampled;
    TolvCore::subsampleKNNNormalized(sampled, cloudPoints, std::max(count, 1));
    if (sampled.points.rows() != 3) return Eigen::MatrixXd(3, 0);
    // Rotation part times points, plus the translation on every column. All scans must end up in
    // this one frame, or the distances between them would mean nothing.
    return (scanTransform.topLeftCorner<3, 3>() * sampled.points).colwise() +
           Eigen::Vector3d(scanTransform.block<3, 1>(0, 3));
}

void computeOverlapTable(const std::vector<Eigen::MatrixXd>& decimated,
                         const std::vector<ScanPairGraph::Component>& components,
                         std::vector<double>& table) {
    const size_t n = decimated.size();
    // A table of the wrong size is replaced as a whole, so its earlier values are lost; one of the
    // right size keeps its computed entries.
    if (table.size() != emptyTable(n).size()) table = emptyTable(n);
    const int threads = TolvCore::numberOfThreads();

    // A tree per scan with points; an empty scan has none and is never searched.
    std::vector<std::unique_ptr<KdTree>> trees(n);
    {
        // An exception must not leave an OpenMP region, so each loop body runs inside the carrier
        // and rethrow comes after the region has ended.
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (std::int64_t s = 0; s < std::int64_t(n); ++s)
            carrier.run([&] {
                const Eigen::MatrixXd& points = decimated[size_t(s)];
                if (points.rows() == 3 && points.cols() > 0)
                    trees[size_t(s)] = std::make_unique<KdTree>(points, 10);
            });
        carrier.rethrow();
    }

    // Bounding boxes: a scan whose box lies farther from a point than the nearest point
    // found so far cannot hold a nearer one, so most far scans are never searched.
    std::vector<Eigen::AlignedBox3d> boxes(n);
    // A scan without a tree keeps an empty box, which is never consulted because such scans are
    // skipped below.
    for (size_t s = 0; s < n; ++s)
        if (trees[s])
            for (Eigen::Index i = 0; i < decimated[s].cols(); ++i)
                boxes[s].extend(Eigen::Vector3d(decimated[s].col(i)));

    // labelled[x * n + y]: how many points of x have y as their nearest other scan.
    std::vector<std::uint64_t> labelled(n * n, 0);
    // Marks a point for which no nearest scan was found; such points are not counted.
    const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> labels;
    for (size_t a = 0; a < components.size(); ++a) {
        // The other scans, each with its place in the order that settles ties.
        std::vector<std::pair<std::uint64_t, size_t>> others;
        // Scans are gathered in component order, and others.size() at insertion is the rank that
        // decides ties later, independent of the sorting by box.
        for (size_t b = 0; b < components.size(); ++b)
            if (b != a)
                for (std::uint64_t y : components[b])
                    if (y < n && trees[size_t(y)]) others.emplace_back(y, others.size());
        if (others.empty()) continue;
        for (std::uint64_t x : components[a]) {
            if (x >= n || !trees[size_t(x)]) continue;
            // Nearest boxes first; the box distance only bounds, the result is exact.
            std::vector<std::pair<double, std::pair<std::uint64_t, size_t>>> byBox;
            for (const auto& other : others) {
                const Eigen::AlignedBox3d& box = boxes[size_t(other.first)];
                byBox.emplace_back(boxDistance(box, boxes[size_t(x)]), other);
            }
            // The early break in the point loop relies on this ascending order of box distance.
            std::sort(byBox.begin(), byBox.end());
            const Eigen::MatrixXd& points = decimated[size_t(x)];
            const std::int64_t count = points.cols();
            labels.assign(size_t(count), none);
            TolvCore::OMPThreadException carrier(nullptr, nullptr);
#pragma omp parallel num_threads(threads)
            {
                // Result buffers for one neighbour, declared inside the region so that each thread
                // has its own.
                std::vector<double> distance(1);
                std::vector<std::int64_t> index(1);
#pragma omp for schedule(static)
                // Each iteration writes only its own labels[i], so the threads need no lock.
                for (std::int64_t i = 0; i < count; ++i)
                    carrier.run([&] {
                        const Eigen::Vector3d p = points.col(i);
                        // Infinity lets the first box pass both tests, so the first search sets a
                        // real bound.
                        double best = std::numeric_limits<double>::infinity();
                        size_t bestOrder = 0;
                        for (const auto& [boxGap, other] : byBox) {
                            if (boxGap > best) break;  // every later box is farther still
                            const Eigen::AlignedBox3d& box = boxes[size_t(other.first)];
                            // A tighter test with the point itself instead of its scan's box. Both
                            // tests use a strict comparison, because a box exactly at the best
                            // distance may still hold a tying point that ranks earlier. With best
                            // = 4, a box at 9 is skipped and one at 4 is searched.
                            if (box.squaredExteriorDistance(p) > best) continue;
                            TolvCore::computeKNN(*trees[size_t(other.first)], p.data(), distance,
                                                 index, 1, 0.0f);
                            // Equal distances go to the scan first in the order.
                            if (distance[0] < best ||
                                (distance[0] == best && other.second < bestOrder)) {
                                best = distance[0];
                                bestOrder = other.second;
                                labels[size_t(i)] = other.first;
                            }
                        }
                    });
            }
            carrier.rethrow();
            // Counted by one thread after the region, so the shared counters need no atomics. Row
            // x, column label: a point of scan 2 nearest to scan 5 raises labelled[2 * n + 5].
            for (std::uint64_t label : labels)
                if (label != none) ++labelled[size_t(x * n + label)];
        }
    }

    for (size_t a = 0; a < components.size(); ++a)
        for (size_t b = a + 1; b < components.size(); ++b)
            for (std::uint64_t w : components[a])
                for (std::uint64_t c : components[b]) {
                    // Indices outside the group and a scan listed in two components are passed
                    // over, as neither has an entry in the packed table.
                    if (w >= n || c >= n || w == c) continue;
                    double& entry = table[size_t(ScanPairGraph::packedIndex(w, c))];
                    // Only missing entries are filled, so overlaps from an earlier call survive.
                    if (!std::isnan(entry)) continue;
                    const double points =
                        double(decimated[size_t(w)].cols() + decimated[size_t(c)].cols());
                    // Both directions count. If w has 100 points, 10 of them labelled c, and c has
                    // 50, 20 of them labelled w, the overlap is 30 / 150 = 0.2. A point carries at
                    // most one label, so the ratio stays within 0 and 1.
                    const double shared =
                        double(labelled[size_t(c * n + w)] + labelled[size_t(w * n + c)]);
                    // Two empty scans get 0 rather than 0 / 0, whose NaN would read as not
                    // computed.
                    entry = points > 0 ? shared / points : 0.0;
                }
}

std::map<Pairing, double> overlapCandidates(const std::vector<double>& table,
                                            std::uint64_t scanCount) {
    std::map<Pairing, double> candidates;
    // Walks j < i, so each unordered pair is met once and the lower index becomes the fixed scan.
    for (std::uint64_t i = 1; i < scanCount; ++i)
        for (std::uint64_t j = 0; j < i; ++j) {
            const size_t at = size_t(ScanPairGraph::packedIndex(j, i));
            // NaN fails the comparison: not computed is no candidate.
            if (at < table.size() && table[at] >= kMinCandidateOverlap)
                candidates[Pairing{std::int32_t(j), std::int32_t(i)}] = table[at];
        }
    return candidates;
}

}  // namespace ScanOverlaps
