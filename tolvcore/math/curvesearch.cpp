#include "tolvcore/math/curvesearch.h"

#include "tolvcore/threads/threading.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace TolvCore {

namespace {

// Sorting wakes the team only for large sets.
constexpr std::int64_t kParallelMinimum = 1 << 18;

// Spreads 10 bits over every third bit of a 30-bit Morton code.
std::uint32_t spreadBits(std::uint32_t v) {
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

}  // namespace

std::vector<int> spaceFillingCurveOrder(const Eigen::MatrixXd& source) {
    const Eigen::Index m = source.cols();
    if (m == 0) return {};

    // Cells of a 1024^3 grid over the bounding box of the finite points.
    Eigen::Vector3d low = Eigen::Vector3d::Constant(DBL_MAX);
    Eigen::Vector3d high = Eigen::Vector3d::Constant(-DBL_MAX);
    for (Eigen::Index j = 0; j < m; ++j) {
        const Eigen::Vector3d p = source.col(j);
        if (p.allFinite()) {
            low = low.cwiseMin(p);
            high = high.cwiseMax(p);
        }
    }
    const double extent = (high - low).maxCoeff();
    const double cellScale = extent > 0.0 && std::isfinite(extent) ? 1023.0 / extent : 0.0;
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(m));
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (m > kParallelMinimum)
    for (Eigen::Index j = 0; j < m; ++j) {
        std::uint32_t code = 0;
        for (int a = 0; a < 3; ++a) {
            const double v = (source(a, j) - low[a]) * cellScale;
            // NaN fails both tests and lands in cell 0.
            const std::uint32_t cell =
                v > 0.0 ? static_cast<std::uint32_t>(std::min(v, 1023.0)) : 0u;
            code |= spreadBits(cell) << a;
        }
        codes[static_cast<std::size_t>(j)] = code;
    }

    // Stable least-significant-digit radix sort of the columns by code, two 15-bit digits.
    // Each thread counts and then places one stretch of the columns; the places follow
    // from the counts in (digit, thread) order, so the result is that of a serial sort.
    constexpr std::size_t kBins = std::size_t(1) << 15;
    std::vector<int> columns(static_cast<std::size_t>(m)), scratch(static_cast<std::size_t>(m));
    const int threads = m > kParallelMinimum ? TolvCore::numberOfThreads() : 1;
    std::vector<std::size_t> places(kBins * static_cast<std::size_t>(threads));
    for (int shift = 0; shift < 30; shift += 15) {
#pragma omp parallel num_threads(threads)
        {
            const int team = omp_get_num_threads();
            const int t = omp_get_thread_num();
            const std::int64_t begin = m * t / team, end = m * (t + 1) / team;
            std::size_t* own = places.data() + kBins * static_cast<std::size_t>(t);
            std::fill(own, own + kBins, 0);
            const auto digit = [&](std::int64_t i) {
                const std::size_t j =
                    shift == 0 ? static_cast<std::size_t>(i)
                               : static_cast<std::size_t>(columns[static_cast<std::size_t>(i)]);
                return (codes[j] >> shift) & (kBins - 1);
            };
            for (std::int64_t i = begin; i < end; ++i) ++own[digit(i)];
#pragma omp barrier
#pragma omp single
            {
                std::size_t sum = 0;
                for (std::size_t b = 0; b < kBins; ++b)
                    for (int u = 0; u < team; ++u) {
                        std::size_t& place = places[kBins * static_cast<std::size_t>(u) + b];
                        const std::size_t count = place;
                        place = sum;
                        sum += count;
                    }
            }
            for (std::int64_t i = begin; i < end; ++i)
                scratch[own[digit(i)]++] =
                    shift == 0 ? static_cast<int>(i) : columns[static_cast<std::size_t>(i)];
        }
        columns.swap(scratch);
    }

    return columns;
}

}  // namespace TolvCore
