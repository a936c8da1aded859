#include "tolvcore/math/median.h"

#include <algorithm>
#include <cmath>

namespace TolvCore {

namespace {

// A strict weak order even with NaN: numbers first, NaN after them all.
bool lessNaNLast(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

double medianInPlace(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end(), lessNaNLast);
    const double upper = v[mid];
    if (v.size() % 2 == 1) return upper;
    // The lower middle value is the largest of the left half after nth_element.
    const double lower = *std::max_element(v.begin(), v.begin() + mid, lessNaNLast);
    return 0.5 * (lower + upper);
}

}  // namespace

double median(const std::vector<double>& values) {
    std::vector<double> v(values);
    return medianInPlace(v);
}

double median(const Eigen::VectorXd& values) {
    std::vector<double> v(values.data(), values.data() + values.size());
    return medianInPlace(v);
}

}  // namespace TolvCore
