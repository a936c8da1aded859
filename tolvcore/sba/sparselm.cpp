#include "tolvcore/sba/sparselm.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>
#include <algorithm>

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
    std::int64_t freeViews = 0;
    for (std::int16_t b : o.blockIndex) freeViews += b >= 0;
    const Eigen::Index n = Eigen::Index(o.parametersPerView) * freeViews;

    if (o.progress) o.progress->resetTicks(unsigned(o.maxIterations), "Bundle Adjustment");

    Eigen::VectorXd r(o.correspondenceCount), rs(o.residualRows), g(n), step(n);
    Eigen::MatrixXd normal;
    o.iteration = 0;
    bool recompute = true;
    double errorOld = 0;
    std::vector<double> trialErrors;  // the error after each iteration's trial step
    // The error and inlier share of the last search at the current parameters: the first
    // evaluation, then every accepted trial (a rejected one is restored). A search at the
    // same parameters finds the same correspondences, so these are what the iteration's
    // log line reports, without searching again.
    double searchedError = 0, searchedInliers = 0;

    while (o.iteration < o.maxIterations) {
        if (TolvCore::readFlag(o.abortFlag)) throw TolvCore::CancelException();
        if (recompute) {
            errorOld = o.computeResiduals(r, o.iteration == 0);
            if (o.iteration == 0) {
                searchedError = errorOld;
                searchedInliers = inlierPercent(o);
            }
            o.selectJacobianRows();
            for (std::int64_t i = 0; i < o.residualRows; ++i) rs[i] = r[o.rowIndex[std::size_t(i)]];
            // N = JᵀJ and g = −Jᵀ·r_s straight from J's rows: J has at most 14 entries a
            // row and N is small and dense.
            o.accumulateNormalEquations(rs, normal, g);
            if (o.iteration >= o.minIterations && g.cwiseAbs().maxCoeff() < o.gradientThreshold) {
                if (o.verbose) TOLV_LOG(0, "LM Finished: Small gradient update.");
                o.stopReason = 2;
                return true;
            }
            if (o.iteration == 0) {
                double largest = 0;
                for (Eigen::Index i = 0; i < n; ++i) largest = std::max(largest, normal(i, i));
                o.lambda = o.tau * largest;
            }
        }
        if (o.verbose)
            TOLV_LOG(0, "SparseLM: Iteration = " << o.iteration << " In. MSE = " << searchedError
                                                 << " Lambda = " << o.lambda
                                                 << " Inliers: " << searchedInliers << "%");

        // The damped system is small (7 unknowns per free view): solve it dense. Eigen's
        // LDLT gives 0 for a component whose pivot is not above the smallest normal double.
        Eigen::MatrixXd a = normal;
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
        const double inliersNew = o.verbose ? inlierPercent(o) : 0;
        if (o.verbose)
            TOLV_LOG(
                0, "   New MSE = " << errorNew << " Old MSE = " << errorOld << " rho = " << rho
                                   << (accepted ? " (Decreasing Lambda) " : " (Increasing Lambda) ")
                                   << " Inliers: " << inliersNew << "%");
        if (accepted) {
            searchedError = errorNew;
            searchedInliers = inliersNew;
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
        // Plateau: every error measured over the last plateauIterations iterations (each
        // trial, accepted or rejected) lies within plateauChange of the error at the current
        // parameters. Rejected trials far above it (the damping still growing towards a
        // step that pays) are no plateau; a NaN error never is one.
        trialErrors.push_back(errorNew);
        const std::size_t window = std::size_t(std::max(o.plateauIterations, 1));
        bool plateau = o.iteration >= o.minIterations && trialErrors.size() >= window &&
                       std::isfinite(searchedError);
        for (std::size_t i = trialErrors.size() - std::min(window, trialErrors.size());
             plateau && i < trialErrors.size(); ++i)
            plateau = std::abs(trialErrors[i] - searchedError) <= o.plateauChange * searchedError;
        if (o.progress) o.progress->update("Bundle Adjustment");
        ++o.iteration;
        if (plateau) {
            if (o.verbose)
                TOLV_LOG(0, "LM Finished: Small relative error change (less than "
                                << 100 * o.plateauChange << "% over the last " << window
                                << " iterations).");
            o.stopReason = 3;
            return true;
        }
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
