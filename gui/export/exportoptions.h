#pragma once

#include <cstdint>

// The export options as they stood when OK was pressed. colors, normals and binary are
// true only when the chosen format allows them and the user left them checked.
struct ExportOptions {
    bool mergeScans = false;
    bool decimate = false;
    int decimation = 50;  // millions of points: per scan, or for the group with mergeScans
    bool colors = false;
    bool normals = false;
    bool binary = false;

    // The decimation in points, at most what an unsigned 32-bit count holds.
    uint32_t decimationPoints() const;
};
