/*
 * Ranks values by running nth_element over a list of positions; each call leaves that list a
 * permutation, so later calls can start from any earlier order.
 */
#include "tolvcore/math/compareeigen.h"

#include "tolvcore/utils/log.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace TolvCore {

IndexOrder::IndexOrder(const Eigen::VectorXd* values) : mValues(values) {
    // A null pointer gives an empty list, so indexNthElement returns -1 before it dereferences
    // mValues.
    mPositions.resize(values ? static_cast<size_t>(values->size()) : 0);
    std::iota(mPositions.begin(), mPositions.end(), 0);
}

int IndexOrder::indexNthElement(int n) {
    const int count = static_cast<int>(mPositions.size());
    if (n < 0 || n >= count) {
        reportAssert(false, __FILE__, __LINE__, "Index error.");
        n = 0;
        if (count == 0) return -1;
    }
    const Eigen::VectorXd& v = *mValues;
    // A strict weak order even with NaN: numbers first, NaN after them all.
    auto less = [&v](int a, int b) {
        const double va = v[a];
        const double vb = v[b];
        // Two NaN compare as equal; for values 3, NaN, 1, rank 1 gives position 0 and rank 2
        // position 1.
        if (std::isnan(va)) return false;
        if (std::isnan(vb)) return true;
        return va < vb;
    };
    std::nth_element(mPositions.begin(), mPositions.begin() + n, mPositions.end(), less);
    return mPositions[static_cast<size_t>(n)];
}

}  // namespace TolvCore
