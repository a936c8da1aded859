#pragma once

#include <Eigen/Core>

#include <vector>

namespace TolvCore {

// Rank selection over a vector of values without moving them: a list of positions that
// partial sorts reorder. NaN ranks above every number, so values holding NaN still give a
// strict order (and NaN ends up as the largest deviation of a robust fit).
class IndexOrder {
public:
    // Positions 0 ... n-1 over the values, which must outlive the object and may change
    // between calls (madInliers reuses one list for the values and their deviations).
    explicit IndexOrder(const Eigen::VectorXd* values);

    // The position whose value has rank n (0 is the smallest). A rank outside the list is
    // reported ("Index error.") and answered for rank 0; an empty list gives -1.
    int indexNthElement(int n);

    const std::vector<int>& positions() const { return mPositions; }

private:
    const Eigen::VectorXd* mValues;  // not owned
    std::vector<int> mPositions;
};

}  // namespace TolvCore
