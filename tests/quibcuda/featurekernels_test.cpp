/*
 * Checks the extremum search and the best-two descriptor matcher on a simulated CUDA device,
 * against results worked out by hand or by a brute-force loop on the CPU. The fixture configures a
 * device before each test and afterwards demands that no allocation or texture is left, so every
 * test is a leak check as well, including those that expect a throw. The helpers hide the
 * transfers: extrema() uploads a Ring and brings the flags back as bytes, and match() sizes the
 * result arrays from its inputs. Random rows come from fixed seeds, so a failure can be repeated.
 */
#include "quibcuda/features/featurekernels.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "platform/cudart/sim/cudasim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

class FeatureKernelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No library exists at this path, so the results do not depend on an NVML installed on the
        // machine.
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        CudaSim::DeviceConfig d;
        d.totalMemory = size_t(256) << 20;
        d.occupancyBlockSize = 64;
        CudaSim::configure({d});
    }
    void TearDown() override {
        // Read before CudaSim::reset(), so that the counts are those the test itself left behind.
        EXPECT_EQ(CudaSim::liveAllocations(), 0u);
        EXPECT_EQ(CudaSim::liveTextures(), 0);
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }
};

// A 7 x 6 ring of three planes, all 0 but for the values set.
struct Ring {
    // The last argument is the image's undefined value; the planes hold 0 only because the
    // constructor fills them.
    QuibImage<float> image{7, 6, 3, 1, -1.0f};
    Ring() { image.fill(0.0f); }
    Ring& set(uint32_t x, uint32_t y, uint32_t z, float v) {
        *image.at(x, y, z, 0) = v;
        return *this;
    }
};

std::vector<char> extrema(const Ring& ring, float threshold, int level = 1,
                          const QuibImage<char>& mask = QuibImage<char>(), float scale = 1.0f) {
    // An empty mask becomes a default-constructed device image, which the search takes as no mask
    // at all.
    const QuibDeviceImage<char> deviceMask =
        mask.isEmpty() ? QuibDeviceImage<char>() : QuibDeviceImage<char>(mask, false);
    const QuibImage<char> out(FindLocalMaximaCuda(QuibDeviceImage<float>(ring.image, true),
                                                  deviceMask, scale, scale, threshold, level));
    EXPECT_EQ(out.width(), ring.image.width());
    // The cast matters where char is signed: there char(0xFF) is -1, while a plain 0xFF is 255 and
    // would never compare equal.
    EXPECT_EQ(out.undefined(), char(0xFF));
    return std::vector<char>(out.mPixels, out.mPixels + out.elementCount());
}

// Adds the bytes up, so the sum is the number of flagged pixels only while each flag is 0 or 1.
int flagged(const std::vector<char>& mask) {
    int n = 0;
    for (char c : mask) n += c;
    return n;
}

// Divides each row by its length, so that dot products lie between -1 and 1 up to rounding: a row
// (3, 4) has norm 25 and becomes (0.6, 0.8). The same seed and sizes give the same rows again.
std::vector<float> unitRows(int rows, int length, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value;
    std::vector<float> out(size_t(rows) * size_t(length));
    for (int r = 0; r < rows; ++r) {
        float norm = 0.0f;
        for (int i = 0; i < length; ++i) {
            float& v = out[size_t(r * length + i)];
            v = value(random);
            norm += v * v;
        }
        for (int i = 0; i < length; ++i) out[size_t(r * length + i)] /= std::sqrt(norm);
    }
    return out;
}

struct Best2 {
    std::vector<float> best, second;
    std::vector<int> bestIndex, secondIndex;
};

// Row counts follow from the vector sizes, 384 values of length 128 being 3 rows, so both sizes
// must be multiples of length. The result arrays start at zero; an index of -1 seen by a test was
// therefore written by the matcher.
Best2 match(int length, const std::vector<float>& a, const std::vector<float>& b) {
    const int countA = int(a.size()) / length, countB = int(b.size()) / length;
    Best2 r{std::vector<float>(size_t(countA)), std::vector<float>(size_t(countA)),
            std::vector<int>(size_t(countA)), std::vector<int>(size_t(countA))};
    MatchDescriptorsBest2Cuda(length, a.data(), countA, b.data(), countB, r.best.data(),
                              r.second.data(), r.bestIndex.data(), r.secondIndex.data());
    return r;
}

}  // namespace

TEST_F(FeatureKernelsTest, ExtremaAreStrictAndAboveEightTenthsOfTheThreshold) {
    struct Case {
        const char* what;
        float centre;
        float neighbour;  // in the previous plane, next to the centre
        int expected;
    };
    // The limit is 0.8 x 10 = 8, which 9 passes and 7 does not, with either sign. The last three
    // rows would pass on size or neighbours alone: they pin down that an equal neighbour and a NaN
    // on either side rule a pixel out.
    const Case cases[] = {
        {"maximum 9 over threshold 10", 9.0f, 0.0f, 1},
        {"maximum 7 below 0.8 x 10", 7.0f, 0.0f, 0},
        {"minimum -9", -9.0f, 0.0f, 1},
        {"minimum -7", -7.0f, 0.0f, 0},
        {"plateau with the previous plane", 9.0f, 9.0f, 0},
        {"NaN neighbour", 9.0f, std::numeric_limits<float>::quiet_NaN(), 0},
        {"NaN centre", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0},
    };
    for (const Case& c : cases) {
        Ring ring;
        // (4, 3) in plane 0 touches (3, 2) in plane 1 only across a corner, so a search that
        // looked just along the axes would miss the plateau.
        ring.set(3, 2, 1, c.centre).set(4, 3, 0, c.neighbour);
        const std::vector<char> mask = extrema(ring, 10.0f);
        EXPECT_EQ(flagged(mask), c.expected) << c.what;
        // Row 2 of a 7 wide plane starts at 14, which makes index 17 the pixel (3, 2).
        EXPECT_EQ(mask[2 * 7 + 3], c.expected) << c.what;
    }
}

TEST_F(FeatureKernelsTest, ExtremumSearchReadsTheRingInItsOrderAndNeverFlagsTheBorder) {
    // With ring level 2 the centre is plane 2, its neighbours planes 1 and 0.
    Ring ring;
    // Both values sit at the same pixel. With plane 2 as the centre 9.0 loses to the 9.5 in plane
    // 1; with plane 1 as the centre 9.5 beats the 9.0 and is flagged.
    ring.set(3, 2, 2, 9.0f).set(3, 2, 1, 9.5f);
    EXPECT_EQ(flagged(extrema(ring, 10.0f, 2)), 0);
    EXPECT_EQ(flagged(extrema(ring, 10.0f, 1)), 1);  // plane 1 is the centre now
    // The outermost rows and columns are never flagged; an all-zero ring flags nothing.
    Ring border;
    // One value on each side of the 7 x 6 plane: x = 0, x = 6, y = 0 and y = 5. All would pass the
    // limit of 8.
    border.set(0, 2, 1, 9.0f).set(6, 3, 1, 9.0f).set(3, 0, 1, 9.0f).set(2, 5, 1, -9.0f);
    EXPECT_EQ(flagged(extrema(border, 10.0f)), 0);
    EXPECT_EQ(flagged(extrema(Ring(), 0.0f)), 0);
}

TEST_F(FeatureKernelsTest, MaskOfZerosSuppressesEveryDetection) {
    Ring ring;
    ring.set(3, 2, 1, 9.0f).set(5, 4, 1, -9.0f);
    QuibImage<char> zeros(7, 6, 1, 1, 0);
    zeros.fill(0);
    EXPECT_EQ(flagged(extrema(ring, 10.0f, 1, zeros)), 0);
    // A half-size mask allowing only its pixel (2, 1) keeps the extremum at (3, 2) = 1.5 x 2 + 0.5.
    QuibImage<char> half(4, 3, 1, 1, 0);
    half.fill(0);
    *half.at(2, 1, 0, 0) = 1;
    // The extremum at (5, 4) falls on mask row 4 x 0.5 = 2, which holds only zeros, and drops out.
    const std::vector<char> masked = extrema(ring, 10.0f, 1, half, 0.5f);
    EXPECT_EQ(flagged(masked), 1);
    EXPECT_EQ(masked[2 * 7 + 3], 1);
    EXPECT_EQ(flagged(extrema(ring, 10.0f)), 2);  // no mask: both
}

TEST_F(FeatureKernelsTest, ExtremumSearchRefusesAStackOfFewerThanThreePlanes) {
    QuibImage<float> two(7, 6, 2, 1, -1.0f);
    two.fill(0.0f);
    EXPECT_THROW(FindLocalMaximaCuda(QuibDeviceImage<float>(two, true), QuibDeviceImage<char>(),
                                     1.0f, 1.0f, 1.0f, 0),
                 std::invalid_argument);
}

TEST_F(FeatureKernelsTest, BestTwoEqualsABruteForceSearchForEveryLength) {
    struct Case {
        int length, countA, countB;
    };
    // 1100 rows of B need c = 64: the passes reduce over several blocks.
    for (const Case c : {Case{32, 5, 40}, Case{64, 17, 3}, Case{128, 9, 1100}, Case{256, 33, 70}}) {
        const std::vector<float> a = unitRows(c.countA, c.length, 1);
        const std::vector<float> b = unitRows(c.countB, c.length, 2);
        const Best2 r = match(c.length, a, b);
        for (int i = 0; i < c.countA; ++i) {
            std::vector<std::pair<float, int>> dots;
            for (int j = 0; j < c.countB; ++j) {
                float dot = 0.0f;
                for (int k = 0; k < c.length; ++k)
                    dot += a[size_t(i * c.length + k)] * b[size_t(j * c.length + k)];
                dots.emplace_back(dot, j);
            }
            // Falling order puts the nearest row at dots[0] and the runner-up at dots[1]. Every
            // case has at least 3 rows in B, so both exist.
            std::sort(dots.begin(), dots.end(), [](auto x, auto y) { return x.first > y.first; });
            ASSERT_EQ(r.bestIndex[size_t(i)], dots[0].second) << c.length << " row " << i;
            // For unit vectors the squared distance is 2 - 2 x dot: a dot product of 0.75 gives
            // 0.5.
            EXPECT_NEAR(r.best[size_t(i)], 2.0f - 2.0f * dots[0].first, 1e-5f);
            ASSERT_EQ(r.secondIndex[size_t(i)], dots[1].second) << c.length << " row " << i;
            EXPECT_NEAR(r.second[size_t(i)], 2.0f - 2.0f * dots[1].first, 1e-5f);
        }
    }
}

TEST_F(FeatureKernelsTest, SelfMatchAndASingleCandidate) {
    const std::vector<float> a = unitRows(20, 128, 3);
    // Each row's product with itself is 1 up to rounding; a sum slightly above 1 would turn into a
    // negative distance without the clamp.
    const Best2 self = match(128, a, a);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(self.bestIndex[size_t(i)], i);
        EXPECT_NEAR(self.best[size_t(i)], 0.0f, 1e-5f);
        EXPECT_GE(self.best[size_t(i)], 0.0f);  // dot products are clamped at 1
    }
    // countB = 1: best index 0, no second (index -1, distance 2 + 2e38).
    const Best2 one = match(128, a, std::vector<float>(a.begin(), a.begin() + 128));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(one.bestIndex[size_t(i)], 0);
        EXPECT_EQ(one.secondIndex[size_t(i)], -1);
        EXPECT_GT(one.second[size_t(i)], 1e38f);
    }
}

TEST_F(FeatureKernelsTest, ANotANumberDotProductIsNoMatch) {
    std::vector<float> a = unitRows(2, 64, 4);
    std::vector<float> b = unitRows(3, 64, 5);
    // The NaN spoils each product with row 1 of B. Row 0 of A still has rows 0 and 2 to choose
    // from and must find a match among them.
    b[64 + 7] = std::numeric_limits<float>::quiet_NaN();  // row 1 of B
    a[64 + 3] = std::numeric_limits<float>::quiet_NaN();  // row 1 of A
    const Best2 r = match(64, a, b);
    EXPECT_NE(r.bestIndex[0], 1);
    EXPECT_NE(r.secondIndex[0], 1);
    EXPECT_GE(r.bestIndex[0], 0);
    EXPECT_EQ(r.bestIndex[1], -1);  // a row with no number at all matches nothing
    EXPECT_EQ(r.secondIndex[1], -1);
}

TEST_F(FeatureKernelsTest, BestTwoRefusesWhatItCannotComputeAndFreesOnFailure) {
    const std::vector<float> a = unitRows(4, 128, 6);
    float best[4], second[4];
    int bi[4], si[4];
    // Length 192 is refused although the data would suffice: 2 x 192 = 384 of the 512 values in a.
    EXPECT_THROW(MatchDescriptorsBest2Cuda(192, a.data(), 2, a.data(), 2, best, second, bi, si),
                 std::invalid_argument);
    EXPECT_THROW(MatchDescriptorsBest2Cuda(128, a.data(), 4, a.data(), 0, best, second, bi, si),
                 std::invalid_argument);
    // A marker that survives only if the call writes no result.
    bi[0] = 77;
    MatchDescriptorsBest2Cuda(128, a.data(), 0, a.data(), 4, best, second, bi, si);
    EXPECT_EQ(bi[0], 77);  // countA 0 computes nothing
    // The launch fails once the call is under way; the allocation count in TearDown then shows
    // whether its device buffers were released.
    CudaSim::failKernel("Best2KernelPass2", 0, cudaErrorLaunchFailure, false);
    EXPECT_THROW(MatchDescriptorsBest2Cuda(128, a.data(), 4, a.data(), 4, best, second, bi, si),
                 std::runtime_error);
}
