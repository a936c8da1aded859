#pragma once

#include <vector>

namespace TolvCore {

// Median of the values (the input is not changed): the middle order statistic for an
// odd count, the mean of the two middle ones for an even count, 0 for no values.
double median(const std::vector<double>& values);

}  // namespace TolvCore
