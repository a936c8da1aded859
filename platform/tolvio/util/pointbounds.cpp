#include "platform/tolvio/util/pointbounds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TolvIO {

bool finitePointBounds(const double* points, size_t n, double lo[3], double hi[3]) {
    if (n == 0) return true;
    const double* __restrict p = points;
    // Two points per step as six lanes (x y z x y z), so the compiler can keep them in vector
    // registers; `v - v` is 0 for a finite value and NaN otherwise, and a NaN stays in a sum.
    double l[6], h[6], check[6];
    for (int j = 0; j < 6; ++j) {
        l[j] = h[j] = p[j % 3];
        check[j] = 0;
    }
    const size_t pairs = n / 2;
#if defined(__SSE2__)
    // minpd/maxpd keep the lane's value unless the new one is strictly smaller/larger, as the
    // scalar form below.
    __m128d l0 = _mm_loadu_pd(l), l1 = _mm_loadu_pd(l + 2), l2 = _mm_loadu_pd(l + 4);
    __m128d h0 = l0, h1 = l1, h2 = l2;
    __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0;
    for (size_t i = 0; i < pairs; ++i) {
        const __m128d v0 = _mm_loadu_pd(p + 6 * i), v1 = _mm_loadu_pd(p + 6 * i + 2),
                      v2 = _mm_loadu_pd(p + 6 * i + 4);
        l0 = _mm_min_pd(v0, l0);
        l1 = _mm_min_pd(v1, l1);
        l2 = _mm_min_pd(v2, l2);
        h0 = _mm_max_pd(v0, h0);
        h1 = _mm_max_pd(v1, h1);
        h2 = _mm_max_pd(v2, h2);
        c0 = _mm_add_pd(c0, _mm_sub_pd(v0, v0));
        c1 = _mm_add_pd(c1, _mm_sub_pd(v1, v1));
        c2 = _mm_add_pd(c2, _mm_sub_pd(v2, v2));
    }
    _mm_storeu_pd(l, l0), _mm_storeu_pd(l + 2, l1), _mm_storeu_pd(l + 4, l2);
    _mm_storeu_pd(h, h0), _mm_storeu_pd(h + 2, h1), _mm_storeu_pd(h + 4, h2);
    _mm_storeu_pd(check, c0), _mm_storeu_pd(check + 2, c1), _mm_storeu_pd(check + 4, c2);
#else
    for (size_t i = 0; i < pairs; ++i)
        for (int j = 0; j < 6; ++j) {
            const double v = p[6 * i + j];
            l[j] = v < l[j] ? v : l[j];
            h[j] = v > h[j] ? v : h[j];
            check[j] += v - v;
        }
#endif
    if (n % 2)
        for (int k = 0; k < 3; ++k) {
            const double v = p[3 * (n - 1) + k];
            l[k] = v < l[k] ? v : l[k];
            h[k] = v > h[k] ? v : h[k];
            check[k] += v - v;
        }
    for (int j = 0; j < 6; ++j)
        if (!(check[j] == 0)) return false;
    for (int k = 0; k < 3; ++k) {
        lo[k] = l[k + 3] < l[k] ? l[k + 3] : l[k];
        hi[k] = h[k + 3] > h[k] ? h[k + 3] : h[k];
        // Two lanes may hold 0 and -0, and which one comes first in point order is not known
        // from the lanes: such an axis is scanned again in order.
        if (lo[k] == 0 || hi[k] == 0) {
            lo[k] = hi[k] = p[k];
            for (size_t i = 1; i < n; ++i) {
                const double v = p[3 * i + k];
                lo[k] = v < lo[k] ? v : lo[k];
                hi[k] = v > hi[k] ? v : hi[k];
            }
        }
    }
    return true;
}

}  // namespace TolvIO
