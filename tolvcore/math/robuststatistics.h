#pragma once

#include <Eigen/Core>

#include <limits>
#include <vector>

namespace TolvCore {

// Inliers by the median absolute deviation: position i is an inlier when
// |v_i - m| <= k * MAD + c and the deviation is not NaN. For an even count the median m is
// the upper of the two middle values, and the MAD is likewise the order statistic n / 2 of
// the deviations. Returns the inlier positions, ascending. When given, the outlier
// positions are appended (ascending) to *outliers, which is not emptied first, and the
// threshold k * MAD + c is written to *threshold. An empty input returns an empty list and
// touches neither output.
std::vector<int> madInliers(const Eigen::VectorXd& values, double k,
                            std::vector<int>* outliers = nullptr,
                            double c = std::numeric_limits<double>::epsilon(),
                            double* threshold = nullptr);

}  // namespace TolvCore
