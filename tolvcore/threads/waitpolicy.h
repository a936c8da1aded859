#pragma once

// How the idle threads of an OpenMP team wait for the next parallel region.
//
// The program runs its loops on a desktop that is doing other things. A thread that spins
// while it waits takes a core from the thread the team is waiting for, and from every other
// program, whenever the machine is busy; libgomp's default spins for a few milliseconds at
// every barrier and region end. The programs of this project therefore run with
// OMP_WAIT_POLICY=passive (idle threads sleep at once) unless the user has set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT.
//
// libgomp reads its settings once, when it is loaded, before any constructor or main() of
// the program runs, and the C library resets the environment after the executable's
// pre-initialisation functions: a setenv() in the process comes too late. The choice is
// made by starting the program again, from its pre-initialisation hook, with the setting
// added to the environment (the process keeps its id; nothing of the program has run yet).

namespace TolvCore {

// The environment entry ("NAME=value") the program adds when the user set none of the
// OpenMP wait settings; null when they did. `environment` is null-terminated (or null).
const char* waitPolicyAddition(char* const* environment);

// Pre-initialisation entry: when waitPolicyAddition gives an entry, executes
// /proc/self/exe with the same arguments and the extended environment. Returns when
// nothing is to be added or the program cannot be started again (it then runs with the
// runtime's default).
void chooseWaitPolicy(int argc, char** argv, char** environment);

}  // namespace TolvCore

// Installs chooseWaitPolicy as a pre-initialisation function of the executable: use once,
// in a source file of the program itself (shared libraries have no such hook).
#define TOLV_CHOOSE_WAIT_POLICY_AT_START()                                                \
    __attribute__((section(".preinit_array"), used)) static void (*const tolvWaitPolicy)( \
        int, char**, char**) = &TolvCore::chooseWaitPolicy
