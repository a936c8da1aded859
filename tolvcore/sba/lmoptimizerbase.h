#pragma once

namespace TolvSBA {

// State and settings of one Levenberg–Marquardt run (SparseLM): why it stopped, how
// far it got, its iteration limits, the damping and the stopping thresholds.
class LMOptimizerBase {
public:
    LMOptimizerBase() = default;
    virtual ~LMOptimizerBase() = default;

    // Damping after a rejected step: lambda grows by nu and nu doubles; capped at 1e128.
    virtual void increaseLambda();
    // Damping after an accepted step with gain ratio rho: nu back to 2, lambda scaled by
    // 0.1·rho; never below 1e-12.
    virtual void decreaseLambda(double rho);

    // Stores both limits when maxIterations is at least 1; warns and keeps them otherwise.
    void setIterations(unsigned maxIterations, unsigned minIterations);
    // Stores every threshold that is not negative; warns when any is negative.
    void setThresholds(double gradient, double absolute, double relative);

    static constexpr double maxLambda = 1e128;
    static constexpr double minLambda = 1e-12;

    // 3 the error stopped changing relative to its size, 2 small gradient or nothing to
    // optimise, 1 small update, 0 otherwise
    int stopReason = 0;
    int iteration = 0;  // iterations completed in the current run
    int maxIterations = 50;
    int minIterations = 10;  // the convergence tests apply from this iteration on
    double tau = 1e-6;       // initial damping relative to the largest diagonal entry of JᵀJ
    double lambda = 0;
    double nu = 2;
    double gradientThreshold = 1e-8;
    double absoluteThreshold = 1e-8;
    double relativeThreshold = 1e-8;  // stored; no rule of the loop reads it
    // Plateau: the run ends once every error measured over the last plateauIterations
    // iterations (each trial, accepted or rejected) lies within plateauChange of the error at
    // the current parameters. Near the solution the error measured with fresh
    // correspondences wobbles by about 1e-6 of itself on sites of millions of points, so 1e-4
    // ends the runs that only creep (a held-out six-station site went on for 40 iterations
    // that changed its error by 0.25 % in all) while leaving some hundred times that wobble;
    // a looser amount ends small, noisier problems (thousands of points, where a single
    // correspondence moves the error by 1e-4) before their poses have settled.
    double plateauChange = 1e-4;
    int plateauIterations = 5;
    bool verbose = false;
    // When set, read before every iteration: true ends the run with TolvCore::CancelException
    // (the parameters stay where the last accepted step left them).
    const bool* abortFlag = nullptr;
};

}  // namespace TolvSBA
