#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/threading.h"

namespace {

// What the sweeps need of a cell, for the wide and the compact grid alike.
struct WideCells {
    using Cell = PropagationGrid::Cell;
    static Cell empty() {
        return {PropagationGrid::kEmpty, PropagationGrid::kEmpty, std::numeric_limits<float>::max(),
                PropagationGrid::kEmpty, PropagationGrid::kEmpty};
    }
    static Cell seed(int64_t x, int64_t y, int64_t) { return {0, 0, 0.0f, int32_t(x), int32_t(y)}; }
    static float distance(const Cell& cell) { return cell.distance; }
    static void take(Cell& cell, const Cell& neighbour, int64_t ex, int64_t ey, float distance) {
        cell.dx = int32_t(ex);
        cell.dy = int32_t(ey);
        cell.distance = distance;
        cell.column = neighbour.column;
        cell.row = neighbour.row;
    }
};

struct CompactCells {
    using Cell = CompactPropagationGrid::Cell;
    static Cell empty() {
        return {CompactPropagationGrid::kEmpty, CompactPropagationGrid::kEmpty,
                CompactPropagationGrid::kNoSeed};
    }
    static Cell seed(int64_t x, int64_t y, int64_t w) { return {0, 0, uint32_t(y * w + x)}; }
    // The wide cell stores exactly this: the float of the offsets' squared length, or the
    // largest float while the cell has no seed.
    static float distance(const Cell& cell) {
        if (cell.dx == CompactPropagationGrid::kEmpty) return std::numeric_limits<float>::max();
        return float(int64_t(cell.dx) * cell.dx + int64_t(cell.dy) * cell.dy);
    }
    static void take(Cell& cell, const Cell& neighbour, int64_t ex, int64_t ey, float) {
        cell.dx = int32_t(ex);
        cell.dy = int32_t(ey);
        cell.seed = neighbour.seed;
    }
};

// The cell takes the neighbour's seed when the neighbour's offsets, grown by (a, b), are
// strictly shorter; ties keep what the cell holds, so the earlier neighbour wins.
template <class Ops>
inline void offer(typename Ops::Cell& cell, const typename Ops::Cell& neighbour, int32_t a,
                  int32_t b) {
    if (neighbour.dx == PropagationGrid::kEmpty || neighbour.dy == PropagationGrid::kEmpty) return;
    const int64_t ex = int64_t(neighbour.dx) + a;
    const int64_t ey = int64_t(neighbour.dy) + b;
    const float candidate = float(ex * ex + ey * ey);
    if (Ops::distance(cell) > candidate) Ops::take(cell, neighbour, ex, ey, candidate);
}

// A cell's offers from the neighbouring row, in the order the raster sweep makes them.
template <class Ops>
inline void offerFromRow(typename Ops::Cell& cell, const typename Ops::Cell* other, int64_t x,
                         int64_t w) {
    if (x > 0) offer<Ops>(cell, other[x - 1], 1, 1);
    offer<Ops>(cell, other[x], 0, 1);
    if (x + 1 < w) offer<Ops>(cell, other[x + 1], 1, 1);
}

// Forward and backward raster sweeps, one cell after another. (Sharing each row's offers
// from the row before among the team gives the same result, but costs two barriers a row:
// on a busy machine a conversion's bubble view then took ten times as long.)
template <class Ops>
void sweep(typename Ops::Cell* cells, int64_t w, int64_t h) {
    using Cell = typename Ops::Cell;
    for (int64_t y = 0; y < h; ++y) {
        Cell* row = cells + y * w;
        const Cell* up = y > 0 ? row - w : nullptr;
        for (int64_t x = 0; x < w; ++x) {
            if (up) offerFromRow<Ops>(row[x], up, x, w);
            if (x > 0) offer<Ops>(row[x], row[x - 1], 1, 0);
        }
        for (int64_t x = w - 2; x >= 0; --x) offer<Ops>(row[x], row[x + 1], 1, 0);
    }
    for (int64_t y = h - 1; y >= 0; --y) {
        Cell* row = cells + y * w;
        const Cell* down = y + 1 < h ? row + w : nullptr;
        for (int64_t x = w - 1; x >= 0; --x) {
            if (down) offerFromRow<Ops>(row[x], down, x, w);
            if (x + 1 < w) offer<Ops>(row[x], row[x + 1], 1, 0);
        }
        for (int64_t x = 1; x < w; ++x) offer<Ops>(row[x], row[x - 1], 1, 0);
    }
}

// Seeds every cell from values, sweeps, and writes each cell's squared distance to values.
template <class Ops>
void propagate(typename Ops::Cell* cells, float* values, int64_t w, int64_t h, float threshold) {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            cells[i] = threshold > values[i] ? Ops::empty() : Ops::seed(x, y, w);
        }
    sweep<Ops>(cells, w, h);
    const int64_t n = w * h;
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t i = 0; i < n; ++i) values[i] = Ops::distance(cells[i]);
}

template <class Cell>
Cell* growCells(std::unique_ptr<Cell[]>& cells, std::size_t& capacity, std::size_t count) {
    if (count > capacity) {
        // Every cell is written before it is read, so the new cells stay uninitialised.
        cells.reset();
        capacity = 0;
        cells.reset(new Cell[count]);
        adviseLargeAllocation(cells.get(), count * sizeof(Cell));
        capacity = count;
    }
    return cells.get();
}

}  // namespace

PropagationGrid::Cell* PropagationGrid::resize(std::size_t count) {
    return growCells(cells, capacity, count);
}

CompactPropagationGrid::Cell* CompactPropagationGrid::resize(std::size_t count) {
    return growCells(cells, capacity, count);
}

void fillHolesByPropagation(PropagationGrid& grid, float* values, int32_t* nearest, int width,
                            int height, float threshold) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t h = height;
    PropagationGrid::Cell* cells = grid.resize(std::size_t(w * h));
    grid.width = width;
    grid.height = height;
    propagate<WideCells>(cells, values, w, h, threshold);
    if (!nearest) return;
    const int64_t n = w * h;
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t i = 0; i < n; ++i) {
        nearest[i] = cells[i].column;
        nearest[n + i] = cells[i].row;
    }
}

void fillHolesByPropagation(CompactPropagationGrid& grid, float* values, int width, int height,
                            float threshold) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t h = height;
    if (uint64_t(w * h) >= uint64_t(CompactPropagationGrid::kNoSeed))
        throw std::length_error("the hole-filling grid is too large: " + std::to_string(w) + " x " +
                                std::to_string(h) + " cells");
    CompactPropagationGrid::Cell* cells = grid.resize(std::size_t(w * h));
    grid.width = width;
    grid.height = height;
    propagate<CompactCells>(cells, values, w, h, threshold);
}
