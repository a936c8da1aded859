#include "tolvcore/sba/sparselm.h"

#include <Eigen/Cholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <exception>
#include <limits>

#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace TolvSBA {

namespace {

// Share of correspondences with a target, in percent.
double inlierPercent(const ICPBundleOptimizer& o) {
    if (o.correspondenceCount == 0) return 0;
    std::int64_t matched = 0;
    for (const BundleCorrespondence& c : o.correspondences) matched += c.targetPoint != -1;
    return 100.0 * double(matched) / double(o.correspondenceCount);
}

bool run(ICPBundleOptimizer& o) {
    using Sparse = ICPBundleOptimizer::Jacobian;
    std::int64_t freeViews = 0;
    for (std::int16_t b : o.blockIndex) freeViews += b >= 0;
    const Eigen::Index n = Eigen::Index(o.parametersPerView) * freeViews;

    if (o.progress) o.progress->resetTicks(unsigned(o.maxIterations), "Bundle Adjustment");

    Eigen::VectorXd r(o.correspondenceCount), rs(o.residualRows), g(n), step(n);
    Sparse jacobian, jacobianT, normal;
    o.iteration = 0;
    bool recompute = true;
    double errorOld = 0;
    double lastRejected = std::numeric_limits<double>::quiet_NaN();
    int settledSteps = 0;

    while (o.iteration < o.maxIterations) {
        if (TolvCore::readFlag(o.abortFlag)) throw TolvCore::CancelException();
        if (recompute) {
            errorOld = o.computeResiduals(r, o.iteration == 0);
            o.selectJacobianRows();
            for (std::int64_t i = 0; i < o.residualRows; ++i) rs[i] = r[o.rowIndex[std::size_t(i)]];
            // Jᵀ is assembled directly; J itself is its transpose.
            o.buildJacobianTranspose(jacobianT);
            jacobian = jacobianT.transpose();
            normal = jacobianT * jacobian;
            g.noalias() = -(jacobianT * rs);
            if (o.iteration >= o.minIterations && g.cwiseAbs().maxCoeff() < o.gradientThreshold) {
                if (o.verbose) TOLV_LOG(0, "LM Finished: Small gradient update.");
                o.stopReason = 2;
                return true;
            }
            if (o.iteration == 0) {
                double largest = 0;
                for (Eigen::Index i = 0; i < n; ++i)
                    largest = std::max(largest, normal.coeff(i, i));
                o.lambda = o.tau * largest;
            }
        }
        if (o.verbose) {
            const double errorIn = o.computeResiduals(r, true);
            TOLV_LOG(0, "SparseLM: Iteration = " << o.iteration << " In. MSE = " << errorIn
                                                 << " Lambda = " << o.lambda
                                                 << " Inliers: " << inlierPercent(o) << "%");
        }

        // The damped system is small (7 unknowns per free view): solve it dense. Eigen's
        // LDLT gives 0 for a component whose pivot is not above the smallest normal double.
        Eigen::MatrixXd a = Eigen::MatrixXd(normal);
        a.diagonal().array() += o.lambda;
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(a);
        step = ldlt.solve(g);

        if (o.iteration >= o.minIterations &&
            step.norm() < (o.parametersNorm() + o.absoluteThreshold) * o.absoluteThreshold) {
            if (o.verbose) TOLV_LOG(0, "LM Finished: Small absolute update.");
            o.stopReason = 1;
            return true;
        }

        o.saveParameters();
        o.updateParameters(step);
        const double errorNew = o.computeResiduals(r, true);
        const double rho = errorNew / errorOld;
        const bool accepted = rho > 0 && rho < 1;  // a NaN ratio rejects the step
        if (o.verbose)
            TOLV_LOG(
                0, "   New MSE = " << errorNew << " Old MSE = " << errorOld << " rho = " << rho
                                   << (accepted ? " (Decreasing Lambda) " : " (Increasing Lambda) ")
                                   << " Inliers: " << inlierPercent(o) << "%");
        // Rejected steps shrink as the damping grows; once the error they lead to no
        // longer changes relative to its size, the damping would only grow to its cap. (A
        // step is measured with fresh correspondences, so that error may stay a little
        // above the one it is compared with for acceptance even for a vanishing step.)
        const bool settled =
            !accepted && std::isfinite(lastRejected) &&
            std::abs(errorNew - lastRejected) <= o.relativeThreshold * lastRejected;
        settledSteps = settled ? settledSteps + 1 : 0;
        lastRejected = accepted ? std::numeric_limits<double>::quiet_NaN() : errorNew;
        if (o.iteration >= o.minIterations && settledSteps >= 3) {
            o.restoreParameters();
            if (o.verbose) TOLV_LOG(0, "LM Finished: Small relative error change.");
            o.stopReason = 3;
            if (o.progress) o.progress->update("Bundle Adjustment");
            ++o.iteration;
            return true;
        }
        if (accepted) {
            o.decreaseLambda(rho);
            recompute = true;
        } else {
            o.restoreParameters();
            const double previous = o.lambda;
            o.increaseLambda();
            if (o.lambda == previous) {
                if (o.verbose) TOLV_LOG(0, "LM Finished: Lambda reached maximum value.");
                o.stopReason = 0;
                return true;
            }
            recompute = false;
        }
        if (o.progress) o.progress->update("Bundle Adjustment");
        ++o.iteration;
    }
    if (o.verbose) TOLV_LOG(0, "LM Finished: Maximum iterations.");
    return true;
}

}  // namespace

bool SparseLM(ICPBundleOptimizer* optimizer) {
    if (!optimizer) return false;
    optimizer->stopReason = 0;
    if (!optimizer->ready) return false;
    bool anyFree = false;
    for (std::int16_t b : optimizer->blockIndex) anyFree = anyFree || b >= 0;
    if (!anyFree) {
        optimizer->stopReason = 2;
        return true;
    }
    try {
        return run(*optimizer);
    } catch (const TolvCore::CancelException&) {
        throw;
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Bundle adjustment failed: " << e.what());
    } catch (...) {
        TOLV_LOG(2, "Bundle adjustment failed.");
    }
    return false;
}

}  // namespace TolvSBA
