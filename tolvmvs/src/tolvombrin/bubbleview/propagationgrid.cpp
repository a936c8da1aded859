#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"

#include <cstddef>
#include <limits>
#include <new>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/threading.h"

namespace {

using Cell = PropagationGrid::Cell;

const Cell kEmptyCell = {PropagationGrid::kEmpty, PropagationGrid::kEmpty,
                         std::numeric_limits<float>::max(), PropagationGrid::kEmpty,
                         PropagationGrid::kEmpty};

// The cell takes the neighbour's seed when the neighbour's offsets, grown by (a, b), are
// strictly shorter; ties keep what the cell holds, so the earlier neighbour wins.
inline void offer(Cell& cell, const Cell& neighbour, int32_t a, int32_t b) {
    if (neighbour.dx == PropagationGrid::kEmpty || neighbour.dy == PropagationGrid::kEmpty) return;
    const int64_t ex = int64_t(neighbour.dx) + a;
    const int64_t ey = int64_t(neighbour.dy) + b;
    const float candidate = float(ex * ex + ey * ey);
    if (cell.distance > candidate) {
        cell.dx = int32_t(ex);
        cell.dy = int32_t(ey);
        cell.distance = candidate;
        cell.column = neighbour.column;
        cell.row = neighbour.row;
    }
}

}  // namespace

PropagationGrid::Cell* PropagationGrid::resize(std::size_t count) {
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

void fillHolesByPropagation(PropagationGrid& grid, float* values, int32_t* nearest, int width,
                            int height, float threshold) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t h = height;
    Cell* cells = grid.resize(std::size_t(w * h));
    grid.width = width;
    grid.height = height;

#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            if (threshold > values[i])
                cells[i] = kEmptyCell;
            else
                cells[i] = Cell{0, 0, 0.0f, int32_t(x), int32_t(y)};
        }

    // Forward sweep.
    for (int64_t y = 0; y < h; ++y) {
        Cell* row = cells + y * w;
        const Cell* up = y > 0 ? row - w : nullptr;
        for (int64_t x = 0; x < w; ++x) {
            Cell& cell = row[x];
            if (up) {
                if (x > 0) offer(cell, up[x - 1], 1, 1);
                offer(cell, up[x], 0, 1);
                if (x + 1 < w) offer(cell, up[x + 1], 1, 1);
            }
            if (x > 0) offer(cell, row[x - 1], 1, 0);
        }
        for (int64_t x = w - 1; x >= 0; --x)
            if (x + 1 < w) offer(row[x], row[x + 1], 1, 0);
    }

    // Backward sweep.
    for (int64_t y = h - 1; y >= 0; --y) {
        Cell* row = cells + y * w;
        const Cell* down = y + 1 < h ? row + w : nullptr;
        for (int64_t x = w - 1; x >= 0; --x) {
            Cell& cell = row[x];
            if (down) {
                if (x > 0) offer(cell, down[x - 1], 1, 1);
                offer(cell, down[x], 0, 1);
                if (x + 1 < w) offer(cell, down[x + 1], 1, 1);
            }
            if (x + 1 < w) offer(cell, row[x + 1], 1, 0);
        }
        for (int64_t x = 0; x < w; ++x)
            if (x > 0) offer(row[x], row[x - 1], 1, 0);
    }

    const int64_t n = w * h;
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t i = 0; i < n; ++i) {
        values[i] = cells[i].distance;
        if (nearest) {
            nearest[i] = cells[i].column;
            nearest[n + i] = cells[i].row;
        }
    }
}
