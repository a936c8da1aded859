#include "tolvcore/nanoflann/subsampling.h"

#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <omp.h>

namespace TolvCore {

namespace {

constexpr std::size_t kCandidateCap = 10000000;  // largest list that is sorted and thinned
constexpr float kDuplicateTolerance = 1e-6f;     // per axis: closer candidates are one point
constexpr std::uint32_t kShuffleSeed = 0;
constexpr int kGridCells = 1024;              // along the longest side of the bounding box
constexpr std::size_t kThinningBatch = 2048;  // candidates whose neighbours are found at once

enum CandidateState : std::uint8_t { Free = 0, Selected = 1, Removed = 2 };

struct Candidate {
    float x, y, z;
    std::int64_t column;  // column of the caller's matrix
};

bool isFinitePoint(const float* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool checkInput(Eigen::Index rows) {
    TOLV_ASSERT(rows == 3, "Invalid input.");
    return rows == 3;
}

template <typename T>
void takeAll(SampledPoints<T>& result,
             const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>& points) {
    result.points = points;
    result.indices.resize(static_cast<std::size_t>(points.cols()));
    std::iota(result.indices.begin(), result.indices.end(), std::int64_t(0));
}

// The first `keep` entries of 0 ... n - 1 after a shuffle with the fixed seed. Lists that
// fit 32-bit entries are shuffled as such: half the memory for clouds of billions of points.
std::vector<std::int64_t> shuffledColumns(std::size_t n, std::size_t keep) {
    if (n <= 0xFFFFFFFFu) {
        std::vector<std::uint32_t> list(n);
        std::iota(list.begin(), list.end(), std::uint32_t(0));
        shuffleWithSeed(list, kShuffleSeed);
        return std::vector<std::int64_t>(list.begin(),
                                         list.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    std::vector<std::int64_t> list(n);
    std::iota(list.begin(), list.end(), std::int64_t(0));
    shuffleWithSeed(list, kShuffleSeed);
    list.resize(keep);
    return list;
}

// nanoflann result set that keeps the k nearest points as a max-heap. The thinning only
// needs the set of neighbours, not their order, and asks for thousands of them when the
// cloud is much larger than the target: a heap keeps each insertion at O(log k) where a
// sorted array would cost O(k).
class NearestSet {
public:
    // The heap grows on the first query and keeps its room for the later ones; nothing
    // is reserved up front, since a thinning that never queries needs none.
    explicit NearestSet(std::size_t k) : mK(k) {}
    void clear() { mHeap.clear(); }
    bool addPoint(float distance, std::size_t index) {
        if (mHeap.size() < mK) {
            mHeap.emplace_back(distance, index);
            std::push_heap(mHeap.begin(), mHeap.end());
        } else if (distance < mHeap.front().first) {
            std::pop_heap(mHeap.begin(), mHeap.end());
            mHeap.back() = {distance, index};
            std::push_heap(mHeap.begin(), mHeap.end());
        }
        return true;
    }
    float worstDist() const {
        return mHeap.size() < mK ? std::numeric_limits<float>::max() : mHeap.front().first;
    }
    bool full() const { return mHeap.size() == mK; }
    const std::vector<std::pair<float, std::size_t>>& entries() const { return mHeap; }

private:
    std::size_t mK;
    std::vector<std::pair<float, std::size_t>> mHeap;
};

}  // namespace

void subsampleKNN(SampledPoints<float>& result, const Eigen::MatrixXf& points,
                  std::uint32_t target) {
    result = SampledPoints<float>();
    if (!checkInput(points.rows())) {
        result.points.resize(3, 0);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(points.cols());
    std::size_t wanted = std::max<std::uint32_t>(target, 1u);
    if (n < wanted) {
        takeAll(result, points);
        return;
    }

    // Candidates: all columns, or a random subset of them for very large clouds.
    const std::size_t cap = std::max(wanted, kCandidateCap);
    std::vector<std::int64_t> columns;
    if (n > cap) {
        columns = shuffledColumns(n, cap);
    } else {
        columns.resize(n);
        std::iota(columns.begin(), columns.end(), std::int64_t(0));
    }
    std::vector<Candidate> candidates;
    candidates.reserve(columns.size());
    for (const std::int64_t c : columns) {
        const float* p = points.col(c).data();
        // A point with a NaN or infinite coordinate has no place in the sort or the tree.
        if (isFinitePoint(p)) candidates.push_back({p[0], p[1], p[2], c});
    }
    columns = std::vector<std::int64_t>();

    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (kept > 0) {
            const Candidate& last = candidates[kept - 1];
            const Candidate& c = candidates[i];
            if (std::abs(c.x - last.x) < kDuplicateTolerance &&
                std::abs(c.y - last.y) < kDuplicateTolerance &&
                std::abs(c.z - last.z) < kDuplicateTolerance)
                continue;
        }
        candidates[kept++] = candidates[i];
    }
    candidates.resize(kept);
    shuffleWithSeed(candidates, kShuffleSeed);

    const std::size_t m = candidates.size();
    std::vector<std::uint8_t> state(m, Free);
    if (wanted >= m) {
        wanted = m;
        std::fill(state.begin(), state.end(), std::uint8_t(Selected));
    } else {
        Eigen::MatrixXf gathered(3, static_cast<Eigen::Index>(m));
        for (std::size_t j = 0; j < m; ++j)
            gathered.col(static_cast<Eigen::Index>(j)) << candidates[j].x, candidates[j].y,
                candidates[j].z;
        const NFPointCloud<float> cloud(gathered, 10);
        // When k reaches the set size the query would return every point.
        const std::size_t k = std::min((m / wanted) * 2 + 1, m);
        std::size_t selected = 0;
        // A candidate's neighbours do not depend on the selection, only which candidates
        // ask for them does: the neighbours of the next free candidates are found by the
        // team ahead of the (serial) selection, which then runs as the plain loop does. A
        // candidate removed by an earlier one of its batch leaves its neighbours unused.
        const int threads = std::max(1, numberOfThreads());
        const std::size_t batchSize = threads > 1 ? kThinningBatch : 1;
        std::vector<std::size_t> batch;
        std::vector<std::vector<std::size_t>> neighbours;
        std::vector<NearestSet> sets;
        while (selected < wanted) {
            for (auto& s : state)
                if (s == Removed) s = Free;
            std::size_t j = 0;
            while (j < m && selected < wanted) {
                // The neighbours matter only to later candidates of this pass: the last
                // selection needs no query.
                const bool query = selected + 1 < wanted && k != m;
                batch.clear();
                for (; j < m && batch.size() < (query ? batchSize : 1); ++j)
                    if (state[j] == Free) batch.push_back(j);
                if (query) {
                    if (sets.empty()) {
                        sets.assign(static_cast<std::size_t>(threads), NearestSet(k));
                        neighbours.resize(batchSize);
                    }
                    const std::int64_t count = static_cast<std::int64_t>(batch.size());
                    TOLV_TSAN_RELEASE(&neighbours);
#pragma omp parallel num_threads(threads) if (count > 1)
                    {
                        TOLV_TSAN_ACQUIRE(&neighbours);
                        NearestSet& nearest = sets[static_cast<std::size_t>(nfTeamThread())];
#pragma omp for schedule(dynamic, 16)
                        for (std::int64_t b = 0; b < count; ++b) {
                            const std::size_t c = batch[static_cast<std::size_t>(b)];
                            nearest.clear();
                            cloud.findNeighbors(
                                nearest, gathered.col(static_cast<Eigen::Index>(c)).data(), 0.0f);
                            std::vector<std::size_t>& list =
                                neighbours[static_cast<std::size_t>(b)];
                            list.clear();
                            for (const auto& entry : nearest.entries())
                                list.push_back(cloud.columnOf(entry.second));
                        }
                        TOLV_TSAN_RELEASE(&neighbours);
                    }
                    TOLV_TSAN_ACQUIRE(&neighbours);
                }
                for (std::size_t b = 0; b < batch.size() && selected < wanted; ++b) {
                    const std::size_t c = batch[b];
                    if (state[c] != Free) continue;
                    if (selected + 1 < wanted) {
                        if (k == m) {
                            for (auto& s : state)
                                if (s == Free) s = Removed;
                        } else {
                            for (const std::size_t other : neighbours[b])
                                if (other != c && state[other] == Free) state[other] = Removed;
                        }
                    }
                    state[c] = Selected;
                    ++selected;
                }
            }
        }
    }

    result.points.resize(3, static_cast<Eigen::Index>(wanted));
    result.indices.resize(wanted);
    std::size_t out = 0;
    for (std::size_t j = 0; j < m; ++j) {
        if (state[j] != Selected) continue;
        result.points.col(static_cast<Eigen::Index>(out)) = points.col(candidates[j].column);
        result.indices[out] = candidates[j].column;
        ++out;
    }
}

namespace {

constexpr std::uint32_t kNoCell = 0xFFFFFFFFu;  // above every key of 3 x 10 bits
constexpr Eigen::Index kGridParallelMinimum = 1 << 16;

// The cell of a point and its squared distance (in cells) from the cell's centre; kNoCell
// for a point with a NaN or infinite coordinate. The one place this arithmetic is done.
inline std::uint32_t cellOf(const float* p, const float minimum[3], float scale, float& distance) {
    if (!isFinitePoint(p)) return kNoCell;
    std::uint32_t key = 0;
    distance = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float v = scale * p[a] - scale * minimum[a];
        float cell = std::round(v);
        cell = std::min(std::max(cell, 0.0f), float(kGridCells - 1));
        const float offset = v - (cell + 0.5f);
        distance += offset * offset;
        key |= static_cast<std::uint32_t>(cell) << (10 * a);
    }
    return key;
}

// Spreads a cell key over the team's shares (keys of neighbouring cells differ in few bits).
inline std::uint32_t shareOf(std::uint32_t key, int shares) {
    return std::uint32_t((std::uint64_t(key * 0x9E3779B1u) * std::uint64_t(shares)) >> 32);
}

// The occupied cells of one share, in an open-addressing table: per cell the first point
// that reached it and its representative (nearest to the centre, earlier points winning
// ties).
class CellTable {
public:
    struct Cell {
        std::int64_t first;
        std::int64_t representative;
        float distance;
    };
    void offer(std::uint32_t key, std::int64_t i, float distance) {
        if (2 * (mCells.size() + 1) > mKeys.size()) grow();
        std::size_t at = slotOf(key);
        while (mKeys[at] != kNoCell && mKeys[at] != key) at = (at + 1) & (mKeys.size() - 1);
        if (mKeys[at] == kNoCell) {
            mKeys[at] = key;
            mSlots[at] = std::uint32_t(mCells.size());
            mCells.push_back({i, i, distance});
        } else {
            Cell& cell = mCells[mSlots[at]];
            if (cell.distance > distance) {
                cell.representative = i;
                cell.distance = distance;
            }
        }
    }
    const std::vector<Cell>& cells() const { return mCells; }

private:
    std::size_t slotOf(std::uint32_t key) const {
        return std::size_t((key * 0x85EBCA6Bu) ^ (key >> 13)) & (mKeys.size() - 1);
    }
    void grow() {
        const std::size_t size = mKeys.empty() ? 1024 : 2 * mKeys.size();
        std::vector<std::uint32_t> keys(size, kNoCell), slots(size, 0);
        mKeys.swap(keys);
        mSlots.swap(slots);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (keys[j] == kNoCell) continue;
            std::size_t at = slotOf(keys[j]);
            while (mKeys[at] != kNoCell) at = (at + 1) & (mKeys.size() - 1);
            mKeys[at] = keys[j];
            mSlots[at] = slots[j];
        }
    }
    std::vector<std::uint32_t> mKeys;  // kNoCell marks a free slot
    std::vector<std::uint32_t> mSlots;
    std::vector<Cell> mCells;
};

}  // namespace

void voxelGridSubsample(SampledPoints<float>& result, const Eigen::MatrixXf& points) {
    result = SampledPoints<float>();
    result.points.resize(3, 0);
    if (!checkInput(points.rows()) || points.cols() == 0) return;
    const Eigen::Index n = points.cols();
    // Every share reads the cells of all points: inside another team (one thread here) that
    // would only repeat the reading, so the shares are then one.
    const int threads =
        n >= kGridParallelMinimum && !omp_in_parallel() ? std::max(1, numberOfThreads()) : 1;

    // Bounding box of the finite points; points with NaN or infinite coordinates have no
    // cell and are left out. Each share keeps the first of equal extremes, and the shares
    // are joined in order, so the box is the one a single pass finds (0 and -0 included).
    struct Box {
        float minimum[3], maximum[3];
        bool any = false;
    };
    std::vector<Box> boxes(static_cast<std::size_t>(threads));
    const float* data = points.data();
    TOLV_TSAN_RELEASE(&boxes);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&boxes);
#pragma omp for schedule(static)
        for (int t = 0; t < threads; ++t) {
            Box& box = boxes[std::size_t(t)];
            for (Eigen::Index i = n * t / threads; i < n * (t + 1) / threads; ++i) {
                const float* p = data + 3 * i;
                if (!isFinitePoint(p)) continue;
                for (int a = 0; a < 3; ++a) {
                    if (!box.any || p[a] < box.minimum[a]) box.minimum[a] = p[a];
                    if (!box.any || p[a] > box.maximum[a]) box.maximum[a] = p[a];
                }
                box.any = true;
            }
        }
        TOLV_TSAN_RELEASE(&boxes);
    }
    TOLV_TSAN_ACQUIRE(&boxes);
    Box all;
    for (const Box& box : boxes) {
        if (!box.any) continue;
        for (int a = 0; a < 3; ++a) {
            if (!all.any || box.minimum[a] < all.minimum[a]) all.minimum[a] = box.minimum[a];
            if (!all.any || box.maximum[a] > all.maximum[a]) all.maximum[a] = box.maximum[a];
        }
        all.any = true;
    }
    if (!all.any) return;
    float longest = 0.0f;
    for (int a = 0; a < 3; ++a) longest = std::max(longest, all.maximum[a] - all.minimum[a]);
    // Coinciding points (longest side 0) all fall into cell 0 instead of dividing by zero.
    const float scale =
        longest > 0.0f && std::isfinite(longest) ? float(kGridCells - 1) / longest : 0.0f;

    // The cell of every point, once; then each share of the cells is gathered by one
    // thread, which reads the cells in input order and keeps the points of its own (their
    // distances computed again, by the same arithmetic): a cell's first point and
    // representative are the ones a single pass finds.
    std::vector<std::uint32_t> keys(static_cast<std::size_t>(n));
    std::vector<CellTable> tables(static_cast<std::size_t>(threads));
    TOLV_TSAN_RELEASE(&tables);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&tables);
#pragma omp for schedule(static)
        for (Eigen::Index i = 0; i < n; ++i) {
            float distance = 0.0f;
            keys[std::size_t(i)] = cellOf(data + 3 * i, all.minimum, scale, distance);
        }
#pragma omp for schedule(static)
        for (int t = 0; t < threads; ++t) {
            CellTable& table = tables[std::size_t(t)];
            for (Eigen::Index i = 0; i < n; ++i) {
                const std::uint32_t key = keys[std::size_t(i)];
                if (key == kNoCell || int(shareOf(key, threads)) != t) continue;
                float distance = 0.0f;
                cellOf(data + 3 * i, all.minimum, scale, distance);
                table.offer(key, i, distance);
            }
        }
        TOLV_TSAN_RELEASE(&tables);
    }
    TOLV_TSAN_ACQUIRE(&tables);
    std::vector<std::uint32_t>().swap(keys);

    // Cells in the order the input first reaches them.
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;  // first point, representative
    std::size_t total = 0;
    for (const CellTable& table : tables) total += table.cells().size();
    cells.reserve(total);
    for (const CellTable& table : tables)
        for (const CellTable::Cell& cell : table.cells())
            cells.emplace_back(cell.first, cell.representative);
    std::vector<CellTable>().swap(tables);
    std::sort(cells.begin(), cells.end());

    result.points.resize(3, static_cast<Eigen::Index>(cells.size()));
    result.indices.resize(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) {
        result.indices[c] = cells[c].second;
        result.points.col(static_cast<Eigen::Index>(c)) = points.col(cells[c].second);
    }
}

void subsamplePointCloud(SampledPoints<float>& result, const Eigen::MatrixXf& points,
                         std::uint32_t target) {
    result = SampledPoints<float>();
    if (!checkInput(points.rows())) {
        result.points.resize(3, 0);
        return;
    }
    const std::size_t wanted = std::max<std::uint32_t>(target, 1u);
    if (static_cast<std::size_t>(points.cols()) < wanted) {
        takeAll(result, points);
        return;
    }
    SampledPoints<float> grid;
    voxelGridSubsample(grid, points);
    if (grid.indices.size() < wanted) takeAll(grid, points);
    SampledPoints<float> thinned;
    subsampleKNN(thinned, grid.points, target);
    result.points = std::move(thinned.points);
    result.indices.resize(thinned.indices.size());
    for (std::size_t c = 0; c < thinned.indices.size(); ++c)
        result.indices[c] = grid.indices[static_cast<std::size_t>(thinned.indices[c])];
}

namespace {

using SubsampleFloat = void (*)(SampledPoints<float>&, const Eigen::MatrixXf&, std::uint32_t);

void runNormalized(SubsampleFloat subsample, SampledPoints<double>& result,
                   const Eigen::MatrixXd& points, int target) {
    result = SampledPoints<double>();
    if (!checkInput(points.rows())) {
        result.points.resize(3, 0);
        return;
    }
    Eigen::VectorXd offset;
    double scale = 0.0;
    normalizeToUnitBox(points, offset, scale);
    // Coinciding points (scale 0) are only shifted, never divided by zero.
    const double divisor = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
    Eigen::MatrixXf unit(3, points.cols());
    const Eigen::Index n = points.cols();
    const double o[3] = {offset[0], offset[1], offset[2]};
    TOLV_TSAN_RELEASE(&unit);
#pragma omp parallel num_threads(numberOfThreads()) if (n >= kGridParallelMinimum)
    {
        TOLV_TSAN_ACQUIRE(&unit);
#pragma omp for schedule(static)
        for (Eigen::Index j = 0; j < n; ++j)
            for (int i = 0; i < 3; ++i)
                unit(i, j) = static_cast<float>((points(i, j) - o[i]) / divisor);
        TOLV_TSAN_RELEASE(&unit);
    }
    TOLV_TSAN_ACQUIRE(&unit);
    SampledPoints<float> reduced;
    // The target is taken as unsigned: a negative one asks for more points than any
    // cloud holds and keeps them all; 0 keeps one, as the float versions do.
    subsample(reduced, unit, static_cast<std::uint32_t>(target));
    result.points = reduced.points.cast<double>();
    denormalizeFromUnitBox(offset, divisor, result.points);
    result.indices = std::move(reduced.indices);
}

}  // namespace

void subsampleKNNNormalized(SampledPoints<double>& result, const Eigen::MatrixXd& points,
                            int target) {
    runNormalized(&subsampleKNN, result, points, target);
}

void subsamplePointCloudNormalized(SampledPoints<double>& result, const Eigen::MatrixXd& points,
                                   int target) {
    runNormalized(&subsamplePointCloud, result, points, target);
}

}  // namespace TolvCore
