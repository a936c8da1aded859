#pragma once

#include <Eigen/Core>

namespace TolvCore {

// Least-squares rigid or similarity transform between paired point sets (SVD solution of
// the orthogonal Procrustes problem with reflection correction). Pairs are a 6 x N matrix:
// rows 0-2 a point of the first (fixed) set, rows 3-5 its partner in the second (moving)
// set. The result maps the second set onto the first. Runs on the caller's thread; large
// inputs are summed in fixed blocks on the OpenMP team, so the result does not depend on
// the number of threads.
class AbsoluteOrientation {
public:
    AbsoluteOrientation();
    explicit AbsoluteOrientation(bool estimateScale);

    // Replaces `transform` and `scale`. Needs 6 rows and at least 3 pairs; otherwise the
    // failed check is reported and nothing changes.
    void compute(const Eigen::Ref<const Eigen::MatrixXd>& pairs);

    // Per pair the squared distance between the first point and the transformed second
    // point; `out` is resized to the number of pairs.
    void residuals(const Eigen::Ref<const Eigen::MatrixXd>& pairs, Eigen::VectorXd& out) const;

    // p <- L p + t for every column (3 rows, at least one column), in place.
    void transformPoints(Eigen::MatrixXd& points) const;

    // 4 x 4, last row (0 0 0 1): the top-left block L is the rotation divided by the
    // scale, the top of the last column the translation.
    Eigen::MatrixXd transform;
    // Size ratio s of the second set to the first (1 when not estimated); the transform
    // applies 1 / s.
    double scale = 1.0;
    bool estimateScale = true;
};

}  // namespace TolvCore
