#pragma once

#include "tolvcore/sba/icpbundleoptimizer.h"

namespace TolvSBA {

// Levenberg–Marquardt over the optimizer's poses. The Jacobian and the normal matrix
// JᵀJ are sparse; the damped system (JᵀJ + lambda·I)·step = −Jᵀr is small (7 unknowns
// per free view) and is solved with a dense LDLᵀ. A step is accepted when it lowers
// the optimizer's error (0 < E_new / E_old < 1). Returns true when a stopping rule
// ended the run (see LMOptimizerBase::stopReason), false when the optimizer is not
// ready or an exception ended the run.
bool SparseLM(ICPBundleOptimizer* optimizer);

}  // namespace TolvSBA
