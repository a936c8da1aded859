/*
 * Searches for the rigid transform by fitting the solver to three randomly drawn columns at a time
 * and scoring each fit over all columns. Every trial overwrites the solver, so the best state is
 * kept in a ModelBackup and put back after the loop. A better score also recomputes the number of
 * trials to run. When the search was not stopped and the best model has more than three inliers,
 * the solver is fitted once more to all of them and the inlier list is rebuilt from that fit.
 */
#include "engine/matching/ransac.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include "tolvcore/math/absoluteorientation.h"

namespace {

struct ModelBackup {
    Eigen::MatrixXd transform;
    double scale = 1.0;
    bool estimateScale = false;

    void take(const TolvCore::AbsoluteOrientation& solver) {
        transform = solver.transform;
        scale = solver.scale;
        estimateScale = solver.estimateScale;
    }
    void restore(TolvCore::AbsoluteOrientation& solver) const {
        solver.transform = transform;
        solver.scale = scale;
        solver.estimateScale = estimateScale;
    }
};

void inliersBelow(const Eigen::VectorXd& residuals, double threshold, std::vector<int>& out) {
    out.clear();
    for (Eigen::Index i = 0; i < residuals.size(); ++i)
        if (residuals[i] < threshold) out.push_back(int(i));
}

}  // namespace

void estimateRigidTransformRansac(TolvCore::AbsoluteOrientation& solver, std::vector<int>& inliers,
                                  const Eigen::MatrixXd& correspondences, double squaredThreshold,
                                  int maxIterations, RansacReport* report) {
    estimateRigidTransformRansacSeeded(solver, inliers, correspondences, squaredThreshold,
                                       maxIterations, 5489u, report);
}

void estimateRigidTransformRansacSeeded(TolvCore::AbsoluteOrientation& solver,
                                        std::vector<int>& inliers,
                                        const Eigen::MatrixXd& correspondences,
                                        double squaredThreshold, int maxIterations, uint32_t seed,
                                        RansacReport* report) {
    std::vector<int> best;  // the solver's inlier list
    int budget = maxIterations;
    RansacReport local;
    local.budget = budget;
    const Eigen::Index n = correspondences.cols();
    inliers.clear();
    if (report) *report = local;
    if (n <= 3 || correspondences.rows() != 6) return;

    ModelBackup backup;
    // Taken before the first trial, so that a search in which no trial scored gives the solver
    // back as it came.
    backup.take(solver);
    double bestScore = DBL_MAX;
    std::mt19937 generator(seed);
    std::uniform_int_distribution<Eigen::Index> draw(0, n - 1);
    Eigen::MatrixXd sample(6, 3);
    Eigen::VectorXd residuals(n);
    std::vector<int> trial;
    trial.reserve(size_t(n));

    bool stopped = false;
    for (int i = 0; i < budget && !stopped; ++i) {
        Eigen::Index chosen[3];
        int draws = 0;
        for (int place = 0; place < 3 && !stopped; ++place) {
            for (;;) {
                const Eigen::Index c = draw(generator);
                // The count runs over all three places of a trial, and maxIterations + 1 draws are
                // allowed: with a limit of 2 the first three draws must all be distinct, and with
                // 1 no sample can be completed.
                ++draws;
                // A search that cannot find three distinct columns within the limit ends.
                if (draws - 1 > maxIterations) {
                    stopped = true;
                    break;
                }
                if (std::find(chosen, chosen + place, c) == chosen + place) {
                    chosen[place] = c;
                    break;
                }
            }
        }
        if (stopped) break;
        for (int k = 0; k < 3; ++k) sample.col(k) = correspondences.col(chosen[k]);
        solver.compute(sample);
        solver.residuals(correspondences, residuals);
        ++local.iterations;

        inliersBelow(residuals, squaredThreshold, trial);
        // Each outlier costs the full threshold and each inlier its own residual: 10 columns, a
        // threshold of 1 and 8 inliers summing to 0.5 score 2 + 0.5 = 2.5.
        double score = double(n - Eigen::Index(trial.size())) * squaredThreshold;
        for (const int c : trial) score += residuals[c];
        if (score < bestScore) {
            best = trial;
            bestScore = score;
            const double w = double(trial.size()) / double(n);
            // w^3 approximates the chance that all three drawn columns are inliers. The clamp
            // keeps log(q) finite and non-zero: w = 1 gives one trial, w = 0.5 gives q = 0.875 and
            // 138 trials, and w = 0 about 1.84e9, which still fits a 32-bit int.
            const double q = std::min(std::max(1.0 - w * w * w, 1e-8), 0.99999999);
            const double needed = std::ceil(std::log(1e-8) / std::log(q));
            // The budget can also grow again, since a better score may come from fewer inliers.
            budget = std::min(double(maxIterations), needed) >= double(maxIterations)
                         ? maxIterations
                         : int(needed);
            backup.take(solver);
        }
    }
    // Whatever ended the search, the solver answers with the best model found, not with
    // the last trial's.
    backup.restore(solver);
    local.budget = budget;
    local.stoppedEarly = stopped;

    if (!stopped && best.size() > 3) {
        Eigen::MatrixXd chosen(6, Eigen::Index(best.size()));
        for (size_t k = 0; k < best.size(); ++k)
            chosen.col(Eigen::Index(k)) = correspondences.col(best[k]);
        solver.compute(chosen);
        solver.residuals(correspondences, residuals);
        inliersBelow(residuals, squaredThreshold, best);
        local.refitted = true;
    }
    inliers = best;
    if (report) *report = local;
}
