#pragma once

// How the idle threads of an OpenMP team wait for the next parallel region.
//
// The program runs its loops on a desktop that is doing other things. A thread that spins
// while it waits takes a core from the thread the team is waiting for, and from every other
// program, whenever the machine is busy; libgomp's default spins for a few milliseconds at
// every barrier and region end. So the launcher (scripts/run.sh, and scripts/bench.sh for
// the benchmarks) starts the program with OMP_WAIT_POLICY=passive (idle threads sleep at
// once) unless the user has set OMP_WAIT_POLICY or GOMP_SPINCOUNT, and marks that it did
// with TOLV_WAIT_POLICY_FROM_LAUNCHER=1.
//
// libgomp reads these settings once, when it is loaded, before main() runs: the program
// cannot change them for itself. It says at start which policy it runs with, and takes the
// launcher's addition out of its environment again, so that programs it starts get the
// user's own environment.

#include <optional>
#include <string>

namespace TolvCore {

// The wait settings this process's OpenMP runtime took from its environment.
struct WaitPolicy {
    std::optional<std::string> waitPolicy;  // OMP_WAIT_POLICY as given, when set
    std::optional<std::string> spinCount;   // GOMP_SPINCOUNT as given, when set
    bool setByLauncher = false;             // the launcher added OMP_WAIT_POLICY, not the user

    // How idle threads wait, and which setting says so, e.g. "idle threads sleep at once
    // (OMP_WAIT_POLICY=passive, set by the launcher)".
    std::string describe() const;
};

// The settings named by the values of OMP_WAIT_POLICY, GOMP_SPINCOUNT and the launcher's
// mark (each null when unset).
WaitPolicy waitPolicyOf(const char* waitPolicy, const char* spinCount, const char* launcherMark);

// Reads the settings from the environment and removes the launcher's addition (its
// OMP_WAIT_POLICY and its mark) from it. Not thread-safe: the environment is changed.
WaitPolicy takeWaitPolicyFromEnvironment();

// The process's settings, read by the first call (make it in main(), before any other thread
// starts).
const WaitPolicy& processWaitPolicy();

}  // namespace TolvCore
