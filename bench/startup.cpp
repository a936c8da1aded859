// Linked into every benchmark program: its figures say how its OpenMP teams waited for work
// (scripts/bench.sh starts the benchmarks as scripts/run.sh starts the program).
#include <benchmark/benchmark.h>

#include "tolvcore/threads/waitpolicy.h"

namespace {

const bool kWaitPolicyInContext = [] {
    benchmark::AddCustomContext("omp_wait", TolvCore::processWaitPolicy().describe());
    return true;
}();

}  // namespace
