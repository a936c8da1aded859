/*
 * Builds a blurred pyramid octave by octave, finds keypoints as extrema of the scaled Laplacian,
 * and later turns them into oriented descriptors. detectCpu and detectGpu follow the same steps on
 * host or device memory: three rotating planes carry neighbouring levels, and each level is stored
 * in its octave's stack as it is passed. computeDescriptors then reads those stacks through
 * TirrikPipeline, so it must follow a detection, and it clears them when it succeeds. The set owns
 * its keypoints as raw pointers, so whatever drops one from the list must also destroy it.
 */
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quibcuda/blur/quibimagesymmetricconvolver.h"
#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/features/featurekernels.h"
#include "quibcuda/imageops/imagekernels.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "quibcuda/resize/quibimagescaler.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/multimatch/tirrik/imageconvolution.h"
#include "tolvdax/multimatch/tirrik/localmaxima.h"
#include "tolvdax/multimatch/tirrik/tirrikfilterbank.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikpipeline.h"

namespace {

// The smallest octave side that can hold an extremum (a pixel with both neighbours).
constexpr uint32_t kMinimumOctaveSide = 3;

// Copies as many elements as the source plane has, so the destination must be at least as large.
// It is const only as a handle: its pixels are written.
void copyPlane(const QuibImage<float>& source, const QuibImage<float>& destination) {
    std::memcpy(destination.mPixels, source.mPixels, source.planeElements() * sizeof(float));
}

// The 3x3 Laplacian: 1 in the eight outer cells, -8 in the centre.
QuibImage<float> laplacianKernel() {
    // The nine cells sum to zero, so a constant area gives no response.
    QuibImage<float> kernel(3, 3, 1, 1, -1.0f);
    kernel.fill(1.0f);
    *kernel.at(1, 1, 0, 0) = -8.0f;
    return kernel;
}

// Turns the bit mask into one char per pixel, 1 where the bit is set. A mask without area gives an
// empty image, which the detection treats as having no mask and leaves the mask scale at 1.
QuibImage<char> expandMask(const TolvDax::BitMask& mask) {
    if (mask.width <= 0 || mask.height <= 0) return QuibImage<char>();
    QuibImage<char> image(uint32_t(mask.width), uint32_t(mask.height), 1, 1, 0);
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x)
            *image.at(uint32_t(x), uint32_t(y), 0, 0) = mask.get(x, y) ? 1 : 0;
    return image;
}

// Copies one plane of w x h floats between pitched buffers; a failed copy throws.
void copyDevicePlane(const float* source, size_t sourcePitch, float* destination,
                     size_t destinationPitch, uint32_t w, uint32_t h, cudaMemcpyKind kind) {
    // Both pitches are in bytes, and so is the row width, hence the multiplication by the float
    // size; h counts rows.
    checkCudaError(cudaMemcpy2D(destination, destinationPitch, source, sourcePitch,
                                size_t(w) * sizeof(float), h, kind),
                   true);
}

// The separable convolution on the device: the row kernel, then the same taps as a column.
void convolveSeparableGpu(const QuibDeviceImage<float>& src, const QuibDeviceImage<float>& row,
                          QuibDeviceImage<float>& dst, QuibDeviceImage<float>& scratch) {
    // scratch carries the row pass into the column pass, so it must be an image other than src and
    // dst.
    ConvoluteCuda(src, row, scratch, false);
    QuibDeviceImage<float> column(row.mHeight, row.mWidth, 1, 1, row.mUndefined, false);
    TransposeCuda(row, column);
    ConvoluteCuda(scratch, column, dst, false);
}

// Takes the keypoints a level found; when the list cannot grow they are destroyed, not leaked.
void appendKeypoints(std::vector<TirrikKeypoint*>& keypoints,
                     const std::vector<TirrikKeypoint*>& found) {
    // Reserving first puts the only step that can fail ahead of the insertion. After it the insert
    // only copies pointers into existing room, and the list owns the found keypoints.
    try {
        keypoints.reserve(keypoints.size() + found.size());
    } catch (...) {
        for (TirrikKeypoint* k : found) TirrikKeypoint::destroy(k);
        throw;
    }
    keypoints.insert(keypoints.end(), found.begin(), found.end());
}

}  // namespace

TirrikKeypointSet::~TirrikKeypointSet() {
    for (TirrikKeypoint* k : keypoints) TirrikKeypoint::destroy(k);
    keypoints.clear();
    octaves.clear();
}

// The radius follows the blur added at this level, not the total sigma. An increment of 1.2 with a
// factor of 3 gives ceil(3.6) = 4, so the kernel has 9 taps; the lower limit of 1 keeps at least
// 3.
int TirrikKeypointSet::blurRadius(int octave, int level) const {
    double increment = 0.0, sigma = 0.0;
    settings.levelSigma(octave, level, increment, sigma);
    const int r = int(std::ceil(float(increment) * settings.kernelRadiusFactor));
    return std::max(r, 1);
}

// Makes one stack per octave, halving the size each time with integer division. The list keeps its
// full length even when the image becomes too small: a 10 x 10 image fills octaves of 10 and 5,
// and the next, of side 2, stays empty. The detection loop stops on the same test, so it doesn't
// touch the empty ones.
void TirrikKeypointSet::allocateOctavesCpu(int width, int height, int octaveCount,
                                           int levelsPerOctave, int levelsInLastOctave) {
    octaves.clear();
    octaves.resize(size_t(std::max(octaveCount, 0)));
    uint32_t w = uint32_t(std::max(width, 0));
    uint32_t h = uint32_t(std::max(height, 0));
    for (int o = 0; o < octaveCount; ++o) {
        if (w < kMinimumOctaveSide || h < kMinimumOctaveSide) break;
        const int depth = o == octaveCount - 1 ? levelsInLastOctave : levelsPerOctave;
        octaves[size_t(o)].host = QuibImage<float>(w, h, uint32_t(depth), 1, -1.0f);
        w /= 2;
        h /= 2;
    }
}

// Adds only the blur step from the previous level to this one, so src must already hold that
// previous level. scratch is overwritten.
void TirrikKeypointSet::blurLevelCpu(const QuibImage<float>& src, QuibImage<float>& scratch,
                                     QuibImage<float>& dst, int octave, int level) const {
    double increment = 0.0, sigma = 0.0;
    settings.levelSigma(octave, level, increment, sigma);
    const int r = blurRadius(octave, level);
    const QuibImage<float> kernel =
        QuibImageSymmetricConvolver::createKernel(uint32_t(2 * r + 1), increment);
    convolveSeparableCpu(src, kernel, dst, scratch);
}

// Multiplies the Laplacian by the square of the level's total sigma, so that responses of
// different levels can be compared with each other and with one threshold.
void TirrikKeypointSet::laplacianLevelCpu(const QuibImage<float>& src, QuibImage<float>& dst,
                                          int octave, int level) const {
    static const QuibImage<float> kernel = laplacianKernel();
    convolveCpu(src, kernel, dst);
    double increment = 0.0, sigma = 0.0;
    settings.levelSigma(octave, level, increment, sigma);
    // The convolution computes every pixel: all are scaled, also those that equal the
    // planes' fill value (a view whose marker no value can equal).
    QuibImage<float> every(dst);
    // NaN compares unequal to every value, itself included, so no pixel can match the marker.
    every.mUndefined = std::numeric_limits<float>::quiet_NaN();
    scaleImageValues(every, float(sigma * sigma));
}

// The device counterpart of allocateOctavesCpu, with the same sizes, depths and stopping rule;
// only the device member of each octave is filled.
void TirrikKeypointSet::allocateOctavesGpu(int width, int height, int octaveCount,
                                           int levelsPerOctave, int levelsInLastOctave) {
    octaves.clear();
    octaves.resize(size_t(std::max(octaveCount, 0)));
    uint32_t w = uint32_t(std::max(width, 0));
    uint32_t h = uint32_t(std::max(height, 0));
    for (int o = 0; o < octaveCount; ++o) {
        if (w < kMinimumOctaveSide || h < kMinimumOctaveSide) break;
        const int depth = o == octaveCount - 1 ? levelsInLastOctave : levelsPerOctave;
        octaves[size_t(o)].device = QuibDeviceImage<float>(w, h, uint32_t(depth), 1, -1.0f, true);
        w /= 2;
        h /= 2;
    }
}

// Builds the same taps as the host version and uploads them as a row on each call; the column is
// derived from it on the device.
void TirrikKeypointSet::blurLevelGpu(const QuibDeviceImage<float>& src,
                                     QuibDeviceImage<float>& scratch, QuibDeviceImage<float>& dst,
                                     int octave, int level) const {
    double increment = 0.0, sigma = 0.0;
    settings.levelSigma(octave, level, increment, sigma);
    const int r = blurRadius(octave, level);
    const QuibDeviceImage<float> row(
        QuibImageSymmetricConvolver::createKernel(uint32_t(2 * r + 1), increment), false);
    convolveSeparableGpu(src, row, dst, scratch);
}

// The kernel is uploaded on each call here, whereas the host version keeps one static copy.
void TirrikKeypointSet::laplacianLevelGpu(const QuibDeviceImage<float>& src,
                                          QuibDeviceImage<float>& dst, int octave,
                                          int level) const {
    const QuibDeviceImage<float> kernel(laplacianKernel(), false);
    ConvoluteCuda(src, kernel, dst, false);
    double increment = 0.0, sigma = 0.0;
    settings.levelSigma(octave, level, increment, sigma);
    // Every pixel is a response, as on the host.
    QuibDeviceImage<float> every(dst);
    every.mUndefined = std::numeric_limits<float>::quiet_NaN();
    ScaleCuda(every, 0.0f, float(sigma * sigma));
}

// Runs the whole detection on the device except the refinement, which works on a host copy of the
// response ring. New keypoints are appended to the list; the octave stacks are rebuilt from
// scratch.
void TirrikKeypointSet::detectGpu(QuibDeviceImage<float> image, const TolvDax::BitMask& mask) {
    const QuibImage<char> maskImage = expandMask(mask);
    const QuibDeviceImage<char> deviceMask =
        maskImage.isEmpty() ? QuibDeviceImage<char>() : QuibDeviceImage<char>(maskImage, false);
    const int octaveCount = settings.octaveCount;
    allocateOctavesGpu(int(image.mWidth), int(image.mHeight), octaveCount, settings.levelsPerOctave,
                       settings.levelsInLastOctave);
    uint32_t w = image.mWidth;
    uint32_t h = image.mHeight;
    QuibDeviceImage<float> seed0, seed1;
    for (int o = 0; o < octaveCount; ++o) {
        if (w < kMinimumOctaveSide || h < kMinimumOctaveSide) break;
        const int Z = o == octaveCount - 1 ? settings.levelsInLastOctave : settings.levelsPerOctave;
        // Mask pixels per octave pixel: a mask 1000 wide over an octave 250 wide gives 4. The mask
        // is thus expanded once and serves every octave.
        const float sx = maskImage.isEmpty() ? 1.0f : float(maskImage.width()) / float(w);
        const float sy = maskImage.isEmpty() ? 1.0f : float(maskImage.height()) / float(h);
        QuibDeviceImage<float> work(w, h, 4, 1, -1.0f, true);
        QuibDeviceImage<float> ring(w, h, 3, 1, -1.0f, true);
        // The refinement reads the responses on the host: each new plane comes over.
        QuibImage<float> hostRing(w, h, 3, 1, -1.0f);
        // Planes 0 to 2 hold three neighbouring blur levels in rotation; plane 3 is the scratch of
        // the separable blur and keeps nothing between calls.
        QuibDeviceImage<float> plane[4] = {work.planes(0, 1), work.planes(1, 1), work.planes(2, 1),
                                           work.planes(3, 1)};
        QuibDeviceImage<float> response[3] = {ring.planes(0, 1), ring.planes(1, 1),
                                              ring.planes(2, 1)};
        // The host ring is packed without padding, so its pitch is the plain row size, while the
        // device side uses its own pitch.
        auto toHost = [&](int z) {
            copyDevicePlane(response[z].mData, response[z].mPitch,
                            hostRing.planes(uint32_t(z), 1).mPixels, size_t(w) * sizeof(float), w,
                            h, cudaMemcpyDeviceToHost);
        };
        // The first octave starts from the input: level -1 is a preliminary blur, and levels 0 and
        // 1 follow from it in turn. Plane 2 only lends its room here, as the loop overwrites it
        // with level 2.
        if (o == 0) {
            blurLevelGpu(image, plane[3], plane[2], o, -1);
            blurLevelGpu(plane[2], plane[3], plane[0], o, 0);
            blurLevelGpu(plane[0], plane[3], plane[1], o, 1);
        } else {
            // Later octaves don't blur again for their first two levels; they take them from the
            // halved planes of the octave before.
            copyDevicePlane(seed0.mData, seed0.mPitch, plane[0].mData, plane[0].mPitch, w, h,
                            cudaMemcpyDeviceToDevice);
            copyDevicePlane(seed1.mData, seed1.mPitch, plane[1].mData, plane[1].mPitch, w, h,
                            cudaMemcpyDeviceToDevice);
        }
        laplacianLevelGpu(plane[0], response[0], o, 0);
        laplacianLevelGpu(plane[1], response[1], o, 1);
        toHost(0);
        toHost(1);
        // p, c and n index the previous, current and next level in both the blur planes and the
        // response ring. At step v they hold levels v - 1, v and v + 1.
        int p = 0, c = 1, n = 2;
        const QuibDeviceImage<float>& stack = octaves[size_t(o)].device;
        for (int v = 1; v <= Z; ++v) {
            const QuibDeviceImage<float> level = stack.planes(uint32_t(v - 1), 1);
            // Level v - 1 must be saved now: after the rotation its plane becomes n and is
            // overwritten in the next step.
            copyDevicePlane(plane[p].mData, plane[p].mPitch, level.mData, level.mPitch, w, h,
                            cudaMemcpyDeviceToDevice);
            blurLevelGpu(plane[c], plane[3], plane[n], o, v + 1);
            laplacianLevelGpu(plane[n], response[n], o, v + 1);
            // Has to come before the refinement, which reads all three host planes; the other two
            // were copied in earlier steps.
            toHost(n);
            // Searches plane c against its neighbours, so the response of level v + 1 must already
            // be in the ring.
            const QuibImage<char> extrema(
                FindLocalMaximaCuda(ring, deviceMask, sx, sy, settings.detectionThreshold, c));
            // The level index handed on is v - 1, the number of the stack plane stored in this
            // step, although the extremum lies at blur level v.
            std::vector<TirrikKeypoint*> found =
                refineLocalMaxima(hostRing, extrema, c, o, v - 1, settings.detectionThreshold,
                                  settings.edgeThreshold, settings.levelExponent);
            appendKeypoints(keypoints, found);
            // Rotates the roles instead of moving pixels: (p, c, n) goes from (0, 1, 2) to (1, 2,
            // 0). The last step skips this, so that c and n still name levels Z and Z + 1 for the
            // seeds below.
            if (v != Z) {
                c = (c + 1) % 3;
                p = (c + 2) % 3;
                n = (c + 1) % 3;
            }
        }
        // Levels Z and Z + 1, halved in size, become levels 0 and 1 of the next octave. The sizes
        // are halved just as in the allocation, so the planes fit the stack already made for them.
        if (o != octaveCount - 1) {
            seed0 = HalfResizeCuda(plane[c]);
            seed1 = HalfResizeCuda(plane[n]);
            w /= 2;
            h /= 2;
        }
    }
    sortAndCap();
}

// The host version of detectGpu, with the same order of steps, rotation and seeds. Any change to
// one has to be made in the other if both are to find the same keypoints.
void TirrikKeypointSet::detectCpu(QuibImage<float> image, const TolvDax::BitMask& mask) {
    const QuibImage<char> maskImage = expandMask(mask);
    const int octaveCount = settings.octaveCount;
    allocateOctavesCpu(int(image.width()), int(image.height()), octaveCount,
                       settings.levelsPerOctave, settings.levelsInLastOctave);
    uint32_t w = image.width();
    uint32_t h = image.height();
    QuibImage<float> seed0, seed1;
    for (int o = 0; o < octaveCount; ++o) {
        if (w < kMinimumOctaveSide || h < kMinimumOctaveSide) break;
        const int Z = o == octaveCount - 1 ? settings.levelsInLastOctave : settings.levelsPerOctave;
        const float sx = maskImage.isEmpty() ? 1.0f : float(maskImage.width()) / float(w);
        const float sy = maskImage.isEmpty() ? 1.0f : float(maskImage.height()) / float(h);
        QuibImage<float> work(w, h, 4, 1, -1.0f);
        QuibImage<float> ring(w, h, 3, 1, -1.0f);
        QuibImage<float> plane[4] = {work.planes(0, 1), work.planes(1, 1), work.planes(2, 1),
                                     work.planes(3, 1)};
        QuibImage<float> response[3] = {ring.planes(0, 1), ring.planes(1, 1), ring.planes(2, 1)};
        if (o == 0) {
            // Same start as on the device: levels -1, 0 and 1 in a chain, with plane 2 used for a
            // moment and plane 3 as scratch.
            blurLevelCpu(image, plane[3], plane[2], o, -1);
            blurLevelCpu(plane[2], plane[3], plane[0], o, 0);
            blurLevelCpu(plane[0], plane[3], plane[1], o, 1);
        } else {
            copyPlane(seed0, plane[0]);
            copyPlane(seed1, plane[1]);
        }
        laplacianLevelCpu(plane[0], response[0], o, 0);
        laplacianLevelCpu(plane[1], response[1], o, 1);
        int p = 0, c = 1, n = 2;
        const QuibImage<float>& stack = octaves[size_t(o)].host;
        for (int v = 1; v <= Z; ++v) {
            // Saves level v - 1 before its plane is reused for a new level.
            copyPlane(plane[p], stack.planes(uint32_t(v - 1), 1));
            blurLevelCpu(plane[c], plane[3], plane[n], o, v + 1);
            laplacianLevelCpu(plane[n], response[n], o, v + 1);
            // On the host the response ring is its own host copy.
            const QuibImage<char> extrema =
                findLocalMaximaCpu(ring, maskImage, sx, sy, settings.detectionThreshold, c);
            std::vector<TirrikKeypoint*> found =
                refineLocalMaxima(ring, extrema, c, o, v - 1, settings.detectionThreshold,
                                  settings.edgeThreshold, settings.levelExponent);
            appendKeypoints(keypoints, found);
            // Keeps the roles after the last level, since the seeds are taken from c and n.
            if (v != Z) {
                c = (c + 1) % 3;
                p = (c + 2) % 3;
                n = (c + 1) % 3;
            }
        }
        if (o != octaveCount - 1) {
            seed0 = QuibImageHalfResizer::resize(plane[c]);
            seed1 = QuibImageHalfResizer::resize(plane[n]);
            w /= 2;
            h /= 2;
        }
    }
    sortAndCap();
}

// Keeps the strongest maxKeypoints records. A limit of zero or below means no limit, and then the
// list also stays unsorted, in the order of detection.
void TirrikKeypointSet::sortAndCap() {
    if (settings.maxKeypoints <= 0) return;
    std::sort(keypoints.begin(), keypoints.end(),
              [](const TirrikKeypoint* a, const TirrikKeypoint* b) {
                  // Strongest first; equal responses are ordered by smaller scale, then x, then y,
                  // so that the cut does not depend on the order in which they were found.
                  if (a->response != b->response) return a->response > b->response;
                  if (a->scale != b->scale) return a->scale < b->scale;
                  if (a->x != b->x) return a->x < b->x;
                  return a->y < b->y;
              });
    const size_t cap = size_t(settings.maxKeypoints);
    // The surplus must be destroyed before the resize, which would only drop the pointers.
    for (size_t i = cap; i < keypoints.size(); ++i) TirrikKeypoint::destroy(keypoints[i]);
    if (keypoints.size() > cap) keypoints.resize(cap);
}

// Computes orientations, descriptors and cluster numbers for the keypoints that have no
// orientation yet. It needs the octave stacks of a detection; without them it reports a warning
// and changes nothing.
void TirrikKeypointSet::computeDescriptors(int deviceId) {
    if (octaves.empty()) {
        TolvCore::reportAssert(false, "tolvdax/include/tolvdax/multimatch/tirrik/tirriknew", 297,
                               "Warning: Keypoint not extracted or descriptors already computed");
        return;
    }
    const QuibImage<float>& bank = tirrikFilterBank();
    const int n = int(keypoints.size());
    // Rows: x, y and scale in octave pixels, radius value, plane, octave. A record that
    // already has orientations gets a column of -1, which no orientation worker accepts.
    QuibImage<float> table(6, uint32_t(n), 1, 1, -1.0f);
    for (int i = 0; i < n; ++i) {
        const TirrikKeypoint& k = *keypoints[size_t(i)];
        float* row = table.at(0, uint32_t(i), 0, 0);
        // The table is filled once, before any attempt, so a keypoint that gets its orientations
        // in an attempt that later fails is still computed again in the next one.
        if (k.orientationCount > 0) {
            for (int c = 0; c < 6; ++c) row[c] = -1.0f;
            row[3] = 1.0f;
            continue;
        }
        // Converts input pixels to octave pixels. In octave 2, p is 4: x = 200 becomes 50, a scale
        // of 8 becomes s = 2, and the radius value is 2 * 3 * 5 * 0.5 + 0.5 = 15.5.
        const float p = std::ldexp(1.0f, k.octave);
        const float s = k.scale / p;
        row[0] = k.x / p;
        row[1] = k.y / p;
        row[2] = s;
        row[3] = std::max(1.0f, ((s * 3.0f) * 5.0f) * 0.5f + 0.5f);
        row[4] = float(k.levelIndex);
        row[5] = float(k.octave);
    }

    // The first attempt takes all keypoints at once. With no keypoints the inner loop does nothing
    // and the attempt counts as a success.
    int batch = n;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        try {
            // Each attempt starts again at keypoint 0. Repeating a finished batch is harmless,
            // because setOrientations frees the buffers of the earlier attempt before new ones are
            // made.
            for (int start = 0; start < n; start += batch) {
                const int m = std::min(batch, n - start);
                if (beforeDescriptorBatch) beforeDescriptorBatch(start, m);
                // Begins at the table row of keypoint start, so row y of the pipeline's images
                // belongs to keypoint start + y.
                QuibImage<float> rows(table.at(0, uint32_t(start), 0, 0), 6, uint32_t(m), 1, 1,
                                      false, -1.0f);
                TirrikPipeline pipeline(&octaves, &bank, &rows, settings.clusterMode, deviceId);
                pipeline.verbosity = verbosity;
                pipeline.run();
                for (int y = 0; y < m; ++y) {
                    TirrikKeypoint& record = *keypoints[size_t(start + y)];
                    const int c = int(*pipeline.orientationImage.at(0, uint32_t(y), 0, 0));
                    // A count of zero leaves the record alone, so a keypoint that already had
                    // orientations and descriptors keeps them.
                    if (c == 0) continue;
                    float angles[4];
                    for (int l = 0; l < c && l < 4; ++l)
                        angles[l] =
                            *pipeline.orientationImage.at(0, uint32_t(y), uint32_t(l + 1), 0);
                    // The order matters: allocateDescriptors makes as many buffers as the count
                    // set here, and the loop below writes into each of them.
                    record.setOrientations(c, angles);
                    record.allocateDescriptors();
                    for (int l = 0; l < record.orientationCount; ++l) {
                        // Only the low eight bits fit the record: 300 would be stored as 44.
                        record.clusters[l] = uint8_t(
                            *pipeline.clusterImage.at(0, uint32_t(y), uint32_t(l), 0) & 0xFF);
                        // The floats are copied because the pipeline and its images end with this
                        // batch.
                        std::memcpy(record.descriptors[l],
                                    pipeline.descriptorImage.at(0, uint32_t(y), uint32_t(l), 0),
                                    128 * sizeof(float));
                    }
                }
            }
            break;
        } catch (const std::exception& e) {
            // The eighth failure goes to the caller with its message but as a runtime_error,
            // whatever type it had. The octaves are then still in place, as the clear below is not
            // reached.
            if (attempt == 8) throw std::runtime_error(e.what());
            // Roughly halves the batch: 1000 goes to 501, 251, 126, 64, 33, 17 and 9. The added 1
            // keeps it from reaching zero, where the batch loop would not advance.
            batch = batch / 2 + 1;
            if (verbosity > 0) {
                TOLV_LOG(0, "Error = " << e.what());
                TOLV_LOG(0, "Retry using smaller blocks (" << batch << ").");
            }
        }
    }
    // Releases the pyramid after success, so another call needs a new detection first.
    octaves.clear();
}
