/*
 * Splits values into inliers and outliers using one working copy, which first gives the median, is
 * then overwritten with absolute deviations and finally compared with the threshold.
 */
#include "tolvcore/math/robuststatistics.h"

#include "tolvcore/math/compareeigen.h"

#include <cmath>

namespace TolvCore {

std::vector<int> madInliers(const Eigen::VectorXd& values, double k, std::vector<int>* outliers,
                            double c, double* threshold) {
    std::vector<int> inliers;
    const Eigen::Index n = values.size();
    if (n == 0) return inliers;

    Eigen::VectorXd d = values;
    IndexOrder order(&d);
    const int middle = static_cast<int>(n / 2);
    const double median = d[order.indexNthElement(middle)];
    d = (d.array() - median).abs();
    // The rank now selects among deviations, as order points at d: for 1, 2, 3, 4, 100 the median
    // is 3 and the MAD 1, so k = 3 rejects only 100.
    const double mad = d[order.indexNthElement(middle)];
    const double t = mad * k + c;
    if (threshold) *threshold = t;

    inliers.reserve(static_cast<size_t>(n));
    if (outliers) outliers->reserve(outliers->size() + static_cast<size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
        if (d[i] <= t && !std::isnan(d[i]))
            inliers.push_back(static_cast<int>(i));
        else if (outliers)
            outliers->push_back(static_cast<int>(i));
    }
    return inliers;
}

}  // namespace TolvCore
