#include "tolvcore/math/median.h"

#include <algorithm>

namespace TolvCore {

double median(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::vector<double> v(values);
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1) return upper;
    // The lower middle value is the largest of the left half after nth_element.
    const double lower = *std::max_element(v.begin(), v.begin() + mid);
    return 0.5 * (lower + upper);
}

}  // namespace TolvCore
