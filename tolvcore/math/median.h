#pragma once

#include <Eigen/Core>

#include <vector>

namespace TolvCore {

// Median of the values (the input is not changed): the middle order statistic for an
// odd count, the mean of the two middle ones for an even count, 0 for no values.
// NaN ranks above every number (so a few NaN values shift the median upwards instead of
// making the selection undefined).
double median(const std::vector<double>& values);
double median(const Eigen::VectorXd& values);

}  // namespace TolvCore
