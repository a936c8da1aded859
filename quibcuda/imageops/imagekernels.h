#pragma once

// Image operations on float device images, on the calling thread's current device. Each
// launcher runs its kernel once per plane with the launch rule of launchrule.h and waits
// for the device after every plane; a CUDA error throws std::runtime_error (planes done so
// far stay written). Handles are taken by value and released on return or throw.

#include "quibcuda/deviceimage/quibdeviceimage.h"

// destination(y, x) = source(x, y) per plane and channel; the caller makes the destination
// with the source's height as width, width as height, and its depth and channels.
void TransposeCuda(QuibDeviceImage<float> source, QuibDeviceImage<float> destination);

// A new linear image of half the width and height holding source pixel (2x, 2y) at (x, y);
// the empty image when the source is narrower or lower than 2.
QuibDeviceImage<float> HalfResizeCuda(QuibDeviceImage<float> source);

// In place: every element that is not the undefined value becomes (v + offset) * factor.
void ScaleCuda(QuibDeviceImage<float> image, float offset, float factor);

// In place: every element of every plane becomes the value.
void SetConstantCuda(QuibDeviceImage<float> image, float value);

// destination = source convolved with the kernel image (unflipped, centred at kw / 2, kh / 2,
// borders clamped), accumulated by fused multiply-add. With checkUndefined an output whose
// source pixel is undefined keeps the undefined value and undefined taps are left out of
// the sum; without it they count like any value. A destination of another size is replaced
// by a new pitched image first; the destination takes the source's undefined value.
void ConvoluteCuda(QuibDeviceImage<float> source, QuibDeviceImage<float> kernel,
                   QuibDeviceImage<float>& destination, bool checkUndefined);
