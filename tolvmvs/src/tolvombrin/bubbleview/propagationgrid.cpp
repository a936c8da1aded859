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
    static bool isEmpty(const Cell& cell) {
        return cell.dx == PropagationGrid::kEmpty || cell.dy == PropagationGrid::kEmpty;
    }
    static float distance(const Cell& cell) { return cell.distance; }
    static void take(Cell& cell, const Cell& neighbour, int64_t ex, int64_t ey, float distance) {
        cell.dx = int32_t(ex);
        cell.dy = int32_t(ey);
        cell.distance = distance;
        cell.column = neighbour.column;
        cell.row = neighbour.row;
    }
};

// Set when a 16-bit offset would overflow; the sweeps run on the calling thread.
thread_local bool tOffsetOverflow = false;

// Compact cells of either offset width; the seed is the cell index.
template <class C, class Offset, Offset kEmptyOffset>
struct CompactCells {
    using Cell = C;
    static bool isEmpty(const Cell& cell) {
        return cell.dx == kEmptyOffset || cell.dy == kEmptyOffset;
    }
    static Cell empty() { return {kEmptyOffset, kEmptyOffset, CompactPropagationGrid::kNoSeed}; }
    static Cell seed(int64_t x, int64_t y, int64_t w) { return {0, 0, uint32_t(y * w + x)}; }
    // The wide cell stores exactly this: the float of the offsets' squared length, or the
    // largest float while the cell has no seed.
    static float distance(const Cell& cell) {
        if (cell.dx == kEmptyOffset) return std::numeric_limits<float>::max();
        return float(int64_t(cell.dx) * cell.dx + int64_t(cell.dy) * cell.dy);
    }
    static void take(Cell& cell, const Cell& neighbour, int64_t ex, int64_t ey, float) {
        if (ex >= int64_t(kEmptyOffset) || ey >= int64_t(kEmptyOffset)) {
            tOffsetOverflow = true;  // the result is dropped and the sweeps run again wider
            return;
        }
        cell.dx = Offset(ex);
        cell.dy = Offset(ey);
        cell.seed = neighbour.seed;
    }
};
using NarrowCells =
    CompactCells<CompactPropagationGrid::Cell, uint16_t, CompactPropagationGrid::kEmpty>;
using WideCompactCells =
    CompactCells<CompactPropagationGrid::WideCell, int32_t, PropagationGrid::kEmpty>;

// The cell takes the neighbour's seed when the neighbour's offsets, grown by (a, b), are
// strictly shorter; ties keep what the cell holds, so the earlier neighbour wins.
template <class Ops>
inline void offer(typename Ops::Cell& cell, const typename Ops::Cell& neighbour, int32_t a,
                  int32_t b) {
    if (Ops::isEmpty(neighbour)) return;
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

// Seeds every cell from values (a seed where the value is at least threshold).
template <class Ops>
void seedCells(typename Ops::Cell* cells, const float* values, int64_t w, int64_t h,
               float threshold) {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            cells[i] = threshold > values[i] ? Ops::empty() : Ops::seed(x, y, w);
        }
}

// Writes each cell's squared distance to its seed to values.
template <class Ops>
void writeDistances(const typename Ops::Cell* cells, float* values, int64_t n) {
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

void fillHolesByPropagation(PropagationGrid& grid, float* values, int32_t* nearest, int width,
                            int height, float threshold) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t h = height;
    PropagationGrid::Cell* cells = grid.resize(std::size_t(w * h));
    grid.width = width;
    grid.height = height;
    seedCells<WideCells>(cells, values, w, h, threshold);
    sweep<WideCells>(cells, w, h);
    writeDistances<WideCells>(cells, values, w * h);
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
    const std::size_t n = std::size_t(w * h);
    grid.wideCells.reset();
    CompactPropagationGrid::Cell* cells = growCells(grid.cells, grid.capacity, n);
    grid.width = width;
    grid.height = height;
    seedCells<NarrowCells>(cells, values, w, h, threshold);
    tOffsetOverflow = false;
    sweep<NarrowCells>(cells, w, h);
    if (!tOffsetOverflow) {
        writeDistances<NarrowCells>(cells, values, int64_t(n));
        return;
    }
    // An offset outgrew 16 bits (only on grids far wider or taller than 2^15): the same
    // sweeps on 32-bit offsets; values still holds the seeds.
    grid.cells.reset();
    grid.capacity = 0;
    grid.wideCells.reset(new CompactPropagationGrid::WideCell[n]);
    CompactPropagationGrid::WideCell* wide = grid.wideCells.get();
    seedCells<WideCompactCells>(wide, values, w, h, threshold);
    sweep<WideCompactCells>(wide, w, h);
    writeDistances<WideCompactCells>(wide, values, int64_t(n));
}
