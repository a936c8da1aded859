#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quibcuda/blur/quibimageblurrer.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kScannerTolerance = 1e-12;
constexpr double kDensityTarget = 1.5;
// Most pixels a view may have per distinct point. A scan that covers a fraction f of the
// panorama gets up to 2.67 / f pixels per point from the density rule (at twice the minimum
// width), so every scan that covers more than 22% of it keeps its width; points crowded
// into a few directions, which would otherwise ask for a view made of filled holes, do not.
constexpr double kMaxPixelsPerPoint = 12.0;
constexpr int kPyramidLevels = 5;
constexpr uint32_t kMinHalvingSize = 64;
constexpr float kDistancePerLevel = 5.0f;
constexpr float kMaxLevel = float(kPyramidLevels) - 1.00001f;

// Maps points into the scanner frame: the inverse pose, then -pi/2 about z.
Eigen::Matrix4d scannerFrame(const Eigen::Matrix4d& pose) {
    const Eigen::Matrix3d linear = pose.topLeftCorner<3, 3>();
    const Eigen::Matrix3d inverse = linear.inverse();
    Eigen::Matrix4d A = Eigen::Matrix4d::Identity();
    A.topLeftCorner<3, 3>() = inverse;
    A.topRightCorner<3, 1>() = -inverse * pose.topRightCorner<3, 1>();
    return rotatePose(Eigen::AngleAxisd(-1.5707963267948966, Eigen::Vector3d(0, 0, 1)), A);
}

// The pixel of a scanner-frame point, or false for a point at the scanner position, with a
// non-finite coordinate or outside the image.
inline bool pixelOf(const Eigen::Vector3d& q, uint32_t width, uint32_t height, uint32_t& column,
                    uint32_t& row) {
    if (!q.allFinite()) return false;
    if (std::abs(q.x()) <= kScannerTolerance && std::abs(q.y()) <= kScannerTolerance &&
        std::abs(q.z()) <= kScannerTolerance)
        return false;
    const double r = std::hypot(std::hypot(q.x(), q.y()), q.z());
    const double azimuth = std::atan2(q.y(), q.x());
    const double polar = std::acos(q.z() / r);
    const double w1 = double(width) - 1.0;
    const double h1 = double(height) - 1.0;
    const double c = (azimuth - (-kPi)) * ((-w1) / (2.0 * kPi)) + w1;
    const double rr = (polar - 0.0) * (h1 / kPi) + 0.0;
    // Truncation toward zero; the range test also rejects NaN.
    if (!(c > -1.0 && c < double(width)) || !(rr > -1.0 && rr < double(height))) return false;
    column = uint32_t(int32_t(c));
    row = uint32_t(int32_t(rr));
    return column < width && row < height;
}

// Where full-resolution pixel (x, y) falls in a pyramid level: the four neighbours and the
// bilinear weights.
struct LevelSample {
    const float* a;
    const float* b;
    const float* c;
    const float* d;
    float fx, fy;
};

inline LevelSample locateInLevel(const QuibImage<float>& level, uint32_t x, uint32_t y,
                                 uint32_t width, uint32_t height) {
    const uint32_t lw = level.mWidth;
    const uint32_t lh = level.mHeight;
    float sx = float(lw) * float(x) / float(width);
    float sy = float(lh) * float(y) / float(height);
    sx = sx < 0.0f ? 0.0f : std::min(sx, float(lw - 1));
    sy = sy < 0.0f ? 0.0f : std::min(sy, float(lh - 1));
    const uint32_t x0 = uint32_t(sx);
    const uint32_t y0 = uint32_t(sy);
    const float fx = sx - float(x0);
    const float fy = sy - float(y0);
    const uint32_t x1 = fx > 0.0f ? x0 + 1 : x0;
    const uint32_t y1 = fy > 0.0f ? y0 + 1 : y0;
    return {level.at(x0, y0, 0, 0),
            level.at(x1, y0, 0, 0),
            level.at(x0, y1, 0, 0),
            level.at(x1, y1, 0, 0),
            fx,
            fy};
}

// The value of channel j at a located position.
inline float sampleLevel(const LevelSample& s, uint32_t j) {
    const float a = s.a[j], b = s.b[j], c = s.c[j], d = s.d[j];
    return a + s.fx * (b - a) + s.fy * (c - a) + s.fx * s.fy * (a + d - b - c);
}

// The filled colours of one row's uncovered pixels (channel 3 of image is 0), written to
// target (stride floats a pixel). Level 0 of the pyramid may be the image itself, as long
// as no pixel it is read from has been filled yet.
void fillRowFromPyramid(uint32_t row, const QuibImage<float>& image,
                        const QuibImage<float>& distance,
                        const std::vector<QuibImage<float>>& pyramid, float* target,
                        uint32_t stride) {
    const uint32_t width = image.mWidth;
    const uint32_t height = image.mHeight;
    const float* pixel = image.at(0, row, 0, 0);
    const float* d2 = distance.at(0, row, 0, 0);
    for (uint32_t x = 0; x < width; ++x, pixel += 4, target += stride) {
        if (pixel[3] != 0.0f) continue;
        const float d = std::sqrt(d2[x]);
        const float l = std::min(kMaxLevel, d / kDistancePerLevel);
        const int o = int(l);
        const float f = l - float(o);
        const LevelSample lower = locateInLevel(pyramid[o], x, row, width, height);
        const LevelSample upper = locateInLevel(pyramid[o + 1], x, row, width, height);
        for (uint32_t j = 0; j < 3; ++j)
            target[j] = sampleLevel(upper, j) * f + sampleLevel(lower, j) * (1.0f - f);
    }
}

}  // namespace

Eigen::Matrix4d rotatePose(const Eigen::AngleAxisd& rotation, const Eigen::Matrix4d& pose) {
    const Eigen::Matrix3d R = rotation.toRotationMatrix();
    Eigen::Matrix4d result = pose;
    result.topRows<3>() = R * pose.topRows<3>();
    return result;
}

namespace {

// How many distinct positions the points that land on a pixel of the counts grid hold
// (counts: the points per pixel, used up here). Copies of a position share a pixel, so
// the points of each pixel are compared among themselves only.
uint64_t distinctLandingPoints(const BubbleViewPoints& points, const Eigen::Matrix3d& L,
                               const Eigen::Vector3d& t, QuibImage<int32_t>& counts) {
    const uint32_t width = counts.mWidth, height = counts.mHeight;
    const uint64_t cells = uint64_t(width) * height;
    int32_t* cell = counts.mPixels;
    // Where each pixel's point numbers start in one array, pixel after pixel.
    std::vector<uint32_t> start(cells + 1, 0);
    for (uint64_t c = 0; c < cells; ++c) start[c + 1] = start[c] + uint32_t(std::max(cell[c], 0));
    std::vector<uint32_t> order(start[cells]);
    const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (Eigen::Index i = 0; i < n; ++i) {
        uint32_t column, row;
        if (!pixelOf(L * points.col(i) + t, width, height, column, row)) continue;
        const uint64_t c = uint64_t(row) * width + column;
        int32_t slot;
#pragma omp atomic capture
        slot = --cell[c];
        order[start[c] + uint32_t(slot)] = uint32_t(i);
    }
    auto less = [&](uint32_t a, uint32_t b) {
        for (int k = 0; k < 3; ++k)
            if (points(k, a) != points(k, b)) return points(k, a) < points(k, b);
        return false;
    };
    uint64_t distinct = 0;
#pragma omp parallel for schedule(dynamic, 4096) num_threads(TolvCore::numberOfThreads()) \
    reduction(+ : distinct)
    for (int64_t c = 0; c < int64_t(cells); ++c) {
        uint32_t* first = order.data() + start[size_t(c)];
        uint32_t* last = order.data() + start[size_t(c) + 1];
        if (last - first < 2) {
            distinct += uint64_t(last - first);
            continue;
        }
        std::sort(first, last, less);
        distinct += 1;
        for (uint32_t* p = first + 1; p < last; ++p) distinct += less(p[-1], *p) ? 1 : 0;
    }
    return distinct;
}

}  // namespace

uint32_t projectToBubbleView(const BubbleViewPoints& points, const Eigen::Matrix4d& pose,
                             int minWidth, int maxFactor) {
    const uint32_t width = uint32_t(std::max(minWidth, 2));
    const uint32_t height = width / 2;
    const Eigen::Matrix4d M = scannerFrame(pose);
    const Eigen::Matrix3d L = M.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = M.topRightCorner<3, 1>();
    QuibImage<int32_t> counts(width, height, 1, 1, -1);
    counts.fill(0);
    int32_t* cell = counts.mPixels;
    const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (Eigen::Index i = 0; i < n; ++i) {
        uint32_t column, row;
        if (!pixelOf(L * points.col(i) + t, width, height, column, row)) continue;
#pragma omp atomic
        ++cell[uint64_t(row) * width + column];
    }
    uint64_t covered = 0;
    uint64_t landed = 0;
    for (uint64_t i = 0; i < counts.elementCount(); ++i)
        if (cell[i] > 0) {
            ++covered;
            landed += uint64_t(cell[i]);
        }
    if (covered == 0 || double(landed) / double(covered) <= kDensityTarget) return width;

    // Copies of a point show nothing more in a wider view: each position counts once (more
    // points than 32-bit numbers reach are all taken as distinct).
    const uint64_t distinct = uint64_t(n) <= uint64_t(std::numeric_limits<uint32_t>::max())
                                  ? distinctLandingPoints(points, L, t, counts)
                                  : landed;
    const double mean = double(distinct) / double(covered);
    if (mean <= kDensityTarget) return width;
    uint32_t k = 2;
    while (mean / (double(k) * k) > kDensityTarget) ++k;
    uint32_t factor = std::min(k, uint32_t(std::max(maxFactor, 1)));
    auto pixels = [&](uint32_t f) { return double(f) * width * double((uint64_t(f) * width) / 2); };
    while (factor > 1 && pixels(factor) > kMaxPixelsPerPoint * double(distinct)) --factor;
    return factor * width;
}

void fillGridHolesFromPyramidLoop(uint32_t row, QuibImage<float>& image,
                                  const QuibImage<float>& distance,
                                  const std::vector<QuibImage<float>>& pyramid) {
    float* pixel = image.at(0, row, 0, 0);
    fillRowFromPyramid(row, image, distance, pyramid, pixel, 4);
}

std::vector<uint32_t> bubbleViewPixels(uint32_t width, uint32_t height,
                                       const BubbleViewPoints& points,
                                       const Eigen::Matrix4d& pose) {
    if (width == 0 || height == 0) return {};
    if (uint64_t(width) * height >= uint64_t(kNoBubbleViewPixel))
        throw std::length_error("the bubble view is too large: " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels");
    const Eigen::Matrix4d M = scannerFrame(pose);
    const Eigen::Matrix3d L = M.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = M.topRightCorner<3, 1>();
    std::vector<uint32_t> pixels(std::size_t(points.cols()));
    const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (Eigen::Index i = 0; i < n; ++i) {
        uint32_t column, row;
        pixels[std::size_t(i)] = pixelOf(L * points.col(i) + t, width, height, column, row)
                                     ? row * width + column
                                     : kNoBubbleViewPixel;
    }
    return pixels;
}

QuibImage<float> projectSyntheticBubbleView(uint32_t width, uint32_t height,
                                            const std::vector<uint32_t>& pixels,
                                            const BubbleViewColours& colours) {
    QuibImage<float> image(width, height, 1, 4, -1.0f);
    if (image.isEmpty()) return image;
    const int64_t count = int64_t(width) * height;
    float* out = image.mPixels;
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t i = 0; i < count * 4; ++i) out[i] = 0.0f;

    // Sum colours and counts per pixel. The sums are of small integers and exact in float,
    // so the order in which threads add them does not change the result.
    const Eigen::Index n = std::min(Eigen::Index(pixels.size()), colours.cols());
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (Eigen::Index i = 0; i < n; ++i) {
        const uint32_t pixel = pixels[std::size_t(i)];
        if (pixel >= uint64_t(count)) continue;
        float* p = out + uint64_t(pixel) * 4;
        for (int c = 0; c < 3; ++c) {
            const float value = float(colours(c, i));
#pragma omp atomic
            p[c] += value;
        }
#pragma omp atomic
        p[3] += 1.0f;
    }
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t i = 0; i < count; ++i) {
        float* p = out + i * 4;
        if (p[3] > 0.0f) {
            p[0] /= p[3];
            p[1] /= p[3];
            p[2] /= p[3];
            p[3] = 255.0f;
        }
    }
    return image;
}

QuibImage<float> projectSyntheticBubbleView(uint32_t width, uint32_t height,
                                            const BubbleViewPoints& points,
                                            const BubbleViewColours& colours,
                                            const Eigen::Matrix4d& pose) {
    return projectSyntheticBubbleView(width, height, bubbleViewPixels(width, height, points, pose),
                                      colours);
}

void fillSyntheticBubbleView(QuibImage<float>& image) {
    if (image.isEmpty()) return;
    const uint32_t width = image.mWidth;
    const uint32_t height = image.mHeight;
    const int64_t pixels = int64_t(width) * height;
    float* out = image.mPixels;

    TOLV_LOG(0, "Filling...");

    // Nearest covered pixel and squared distance to it for every pixel.
    QuibImage<float> distance(width, height, 1, 1, -1.0f);
    {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int64_t i = 0; i < pixels; ++i)
            distance.mPixels[i] = out[i * 4 + 3] == 255.0f ? 1.0f : 0.0f;
        // The nearest covered pixel is read straight from the grid's cells, which keep it
        // after the call; the grid goes before the pyramid is built.
        CompactPropagationGrid grid;
        fillHolesByPropagation(grid, distance.mPixels, int(width), int(height), 1.0f);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int64_t i = 0; i < pixels; ++i) {
            float* p = out + i * 4;
            if (p[3] != 0.0f) continue;
            const uint32_t seed = grid.seed(std::size_t(i));
            if (seed < uint64_t(pixels)) {
                const float* source = out + uint64_t(seed) * 4;
                p[0] = source[0];
                p[1] = source[1];
                p[2] = source[2];
            }
        }
    }

    // Fill pyramid: level 0 the colours (the image itself, read before it is filled), each
    // further level halved (while large enough) and then blurred. Halving and blur leave
    // their source untouched, so the first level may start from the image itself.
    const QuibImage<float> kernel = QuibImageBlurrer::createKernel(11, 10.0f);
    std::vector<QuibImage<float>> pyramid(kPyramidLevels);
    pyramid[0] = image;
    QuibImage<float> S = image;
    for (int i = 1; i < kPyramidLevels; ++i) {
        for (int halving = 0; halving < 2; ++halving)
            if (S.mWidth >= kMinHalvingSize && S.mHeight >= kMinHalvingSize)
                S = QuibImageHalfResizer::resize(S);
        // No sample equals the lowest float, so the blur skips nothing.
        S.mUndefined = std::numeric_limits<float>::lowest();
        S = QuibImageBlurrer::blur(S, kernel);
        pyramid[i] = S;
    }
    S.release();

    // A row's samples of level 0 lie on the row and the rows next to it (float rounding of
    // the level position can step one back), so the rows are filled in bands: a band's
    // colours go to a buffer and reach the image only once the next band, which reads the
    // band's last row, has been computed. Two band buffers replace a copy of the image.
    const uint32_t band = std::max<uint32_t>(128, uint32_t(16 * TolvCore::numberOfThreads()));
    std::vector<float> current(std::size_t(band) * width * 3);
    std::vector<float> previous(current.size());
    auto writeBack = [&](const std::vector<float>& buffer, uint32_t first, uint32_t end) {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int64_t y = first; y < int64_t(end); ++y) {
            float* pixel = image.at(0, uint32_t(y), 0, 0);
            const float* value = buffer.data() + std::size_t(y - first) * width * 3;
            for (uint32_t x = 0; x < width; ++x, pixel += 4, value += 3)
                if (pixel[3] == 0.0f) {
                    pixel[0] = value[0];
                    pixel[1] = value[1];
                    pixel[2] = value[2];
                }
        }
    };
    uint32_t previousFirst = 0, previousEnd = 0;
    for (uint32_t first = 0; first < height; first += band) {
        const uint32_t end = std::min(height, first + band);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int64_t y = first; y < int64_t(end); ++y)
            fillRowFromPyramid(uint32_t(y), image, distance, pyramid,
                               current.data() + std::size_t(y - first) * width * 3, 3);
        writeBack(previous, previousFirst, previousEnd);
        current.swap(previous);
        previousFirst = first;
        previousEnd = end;
    }
    writeBack(previous, previousFirst, previousEnd);

    TOLV_LOG(0, "Done.");
}

QuibImage<float> createSyntheticBubbleView(uint32_t width, uint32_t height,
                                           const BubbleViewPoints& points,
                                           const BubbleViewColours& colours,
                                           const Eigen::Matrix4d& pose) {
    QuibImage<float> image = projectSyntheticBubbleView(width, height, points, colours, pose);
    fillSyntheticBubbleView(image);
    return image;
}
