#pragma once

#include "quibcuda/quibimage/quibimage.h"

// Host convolution of every plane and channel of source with the first channel of a small
// kernel image: out(x, y) = sum over the kernel of src(clamp(x - KW/2 + kx), clamp(y - KH/2 +
// ky)) * kernel(kx, ky), unmirrored, borders clamped to the edge, undefined values summed
// like any other. The destination is reallocated when its size differs and otherwise
// overwritten in place (so a plane view writes into its stack). Rows run in parallel.
void convolveCpu(const QuibImage<float>& source, const QuibImage<float>& kernel,
                 QuibImage<float>& destination);

// Separable convolution with a one-row kernel: source * row kernel into scratch, then
// scratch * the kernel as one column into destination.
void convolveSeparableCpu(const QuibImage<float>& source, const QuibImage<float>& kernel,
                          QuibImage<float>& destination, QuibImage<float>& scratch);
