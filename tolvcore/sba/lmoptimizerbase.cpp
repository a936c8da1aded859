/*
 * Adapts the damping between trial steps of the Levenberg–Marquardt loop and stores its limits,
 * leaving refused values as they were.
 */
#include "tolvcore/sba/lmoptimizerbase.h"

#include <climits>

#include "tolvcore/utils/log.h"

namespace TolvSBA {

void LMOptimizerBase::increaseLambda() {
    lambda *= nu;
    // Lambda has already used the old nu, so successive rejections from nu = 2 multiply it by 2,
    // 4, then 8.
    nu *= 2;
    // At the cap a further call leaves lambda unchanged, which SparseLM takes as its signal to
    // stop.
    if (lambda > maxLambda) lambda = maxLambda;
}

void LMOptimizerBase::decreaseLambda(double rho) {
    nu = 2;
    // SparseLM passes the new error over the old: 0.5 scales lambda by 0.05.
    lambda *= 0.1 * rho;
    if (lambda < minLambda) lambda = minLambda;
}

void LMOptimizerBase::setIterations(unsigned maxIter, unsigned minIter) {
    TOLV_ASSERT(maxIter >= 1, "Invalid iterations on LMOptimizer");
    if (maxIter < 1) return;
    // The counters are ints; larger limits mean "no limit" in practice.
    maxIterations = maxIter > unsigned(INT_MAX) ? INT_MAX : int(maxIter);
    minIterations = minIter > unsigned(INT_MAX) ? INT_MAX : int(minIter);
}

void LMOptimizerBase::setThresholds(double gradient, double absolute, double relative) {
    TOLV_ASSERT(gradient >= 0 && absolute >= 0 && relative >= 0, "Thresholds must be positive");
    if (gradient >= 0) gradientThreshold = gradient;
    if (absolute >= 0) absoluteThreshold = absolute;
    if (relative >= 0) relativeThreshold = relative;
}

}  // namespace TolvSBA
