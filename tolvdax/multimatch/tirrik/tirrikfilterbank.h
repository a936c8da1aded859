#pragma once

#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvdax/multimatch/tirrik/scalespaceoctave.h"

// Fills bank with 360 planes of 3x3 (one per whole degree theta): k(u, v) = (u - 1) cos
// theta - (v - 1) sin theta, u the column and v the row, i.e. the derivative along theta
// counter-clockwise with rows growing downwards. Undefined value: the largest float.
void buildTirrikFilterBank(QuibImage<float>& bank);

// The process's one bank, built on first use (thread-safe) and never changed afterwards.
const QuibImage<float>& tirrikFilterBank();

// Non-owning views of the octaves' host stacks, one per octave; an octave holding only a
// device stack first gets a host copy kept in its entry.
std::vector<QuibImage<float>> hostOctaveViews(std::vector<ScaleSpaceOctave>& octaves);

// Device views of the octaves' stacks for the GPU descriptor step: an octave detected on
// the host is uploaded (pitched) once and kept in its entry.
std::vector<QuibDeviceImage<float>> deviceOctaveViews(std::vector<ScaleSpaceOctave>& octaves);
