#pragma once
// Bounds of a 3 x N array of coordinates, for the writers' headers.

#include <cstddef>

namespace TolvIO {

// Smallest and largest x, y, z of `n` points (3 x n, column-major). Returns false, with the
// bounds undefined, when a coordinate is not finite. Among equal values the first one met is
// kept (so 0 and -0 give the bounds of a one-pass scan in point order); with `n` 0 the
// bounds are left as they are.
bool finitePointBounds(const double* points, size_t n, double lo[3], double hi[3]);

}  // namespace TolvIO
