#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Working grid of the hole filling: for every cell the offsets to its nearest seed found
// so far, their squared length and the seed's column and row. Owned by the caller, who may
// reuse it between calls; every call rewrites all cells.
struct PropagationGrid {
    struct Cell {
        int32_t dx;      // horizontal offset magnitude to the seed
        int32_t dy;      // vertical offset magnitude to the seed
        float distance;  // dx * dx + dy * dy
        int32_t column;  // seed column
        int32_t row;     // seed row
    };
    static constexpr int32_t kEmpty = 2147483647;

    // Makes room for count cells (their contents undefined); grows only, never shrinks.
    Cell* resize(std::size_t count);

    std::unique_ptr<Cell[]> cells;  // row-major, cell (x, y) at y * width + x
    std::size_t capacity = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// For every cell of a width x height grid finds the nearest seed (a cell whose value is at
// least threshold) by propagating offsets in a forward and a backward raster sweep.
// Afterwards values holds each cell's squared distance to its seed (3.4028235e38 when there
// is no seed), nearest plane 0 (the first width * height entries) the seed's column and
// plane 1 its row (2147483647 when there is no seed); a null nearest skips that output, the
// seeds then stay readable in the grid's cells. Nothing is written for a width or height of 0
// or less.
void fillHolesByPropagation(PropagationGrid& grid, float* values, int32_t* nearest, int width,
                            int height, float threshold);

// The same working grid in 8 bytes a cell instead of 20: 16-bit offsets, the squared
// length derived from them and the seed kept as its index y * width + x. For the large grids
// of a synthetic bubble view, whose size is the memory peak of a conversion. Should an
// offset outgrow 16 bits, the sweeps are run again on cells of 12 bytes with 32-bit offsets.
struct CompactPropagationGrid {
    struct Cell {
        uint16_t dx;    // horizontal offset magnitude to the seed, kEmpty without a seed
        uint16_t dy;    // vertical offset magnitude to the seed
        uint32_t seed;  // seed index y * width + x, kNoSeed when there is none
    };
    struct WideCell {
        int32_t dx;
        int32_t dy;
        uint32_t seed;
    };
    static constexpr uint16_t kEmpty = 0xFFFFu;
    static constexpr uint32_t kNoSeed = 0xFFFFFFFFu;

    // The seed of cell i after a fill, kNoSeed when there is none.
    uint32_t seed(std::size_t i) const { return wideCells ? wideCells[i].seed : cells[i].seed; }

    std::unique_ptr<Cell[]> cells;          // row-major, cell (x, y) at y * width + x
    std::unique_ptr<WideCell[]> wideCells;  // instead of cells after an offset outgrew them
    std::size_t capacity = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// fillHolesByPropagation on the compact grid, with the same values and the same seeds (read
// with the grid's seed() afterwards). Throws std::length_error for a grid of 2^32 - 1 cells
// or more, whose indices do not fit a cell.
void fillHolesByPropagation(CompactPropagationGrid& grid, float* values, int width, int height,
                            float threshold);
