// Core runtime costs: log lines, thread-pool jobs and the exception carrier of parallel
// loops. Compare each figure with the baseline measured in the same run.
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/utils/fileutils.h"
#include "tolvcore/utils/log.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

namespace {

// Counts bytes, as the cheapest possible listener.
class CountingListener : public TolvCore::LogListener {
public:
    void write(const std::string& piece) override { bytes += piece.size(); }
    void setLevel(int) override {}
    size_t bytes = 0;
};

void BM_LogLinesToListener(benchmark::State& state) {
    static CountingListener listener;
    if (state.thread_index() == 0) TolvCore::theLog().addListener(&listener);
    int i = 0;
    for (auto _ : state) TOLV_LOG(0, "Scan " << i++ << " converted in " << 1.25 << " s");
    if (state.thread_index() == 0) TolvCore::theLog().removeListener(&listener);
    state.SetItemsProcessed(state.iterations());
}
// Registered first: the log file, once open, stays open for the rest of the run.
BENCHMARK(BM_LogLinesToListener)->Threads(1)->Threads(8)->UseRealTime();

// Log lines into the run's log file (flushed after every piece, as in the program) and to
// an in-memory listener; each thread writes its own lines.
void BM_LogLinesToFile(benchmark::State& state) {
    static std::string folder;
    if (state.thread_index() == 0 && folder.empty()) {
        folder = TolvCore::tempDirectory() + "tolv_bench_log";
        std::filesystem::create_directories(folder);
        TolvCore::theLog().openLogFile(folder);
    }
    int i = 0;
    for (auto _ : state) TOLV_LOG(0, "Scan " << i++ << " converted in " << 1.25 << " s");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLinesToFile)->Threads(1)->Threads(8)->UseRealTime();

// Baseline for the pool: the same 100k empty jobs called one after another on one thread.
void BM_EmptyJobsSerial(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::function<void()>> jobs(n, [] { benchmark::ClobberMemory(); });
    for (auto _ : state) {
        for (auto& job : jobs) job();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EmptyJobsSerial)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline for the pool's fork and join: one bare OpenMP region over the same count of
// trivial iterations with the same team.
void BM_BareRegion(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    std::vector<int> touched(n);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int i = 0; i < n; ++i) touched[i] += 1;
        benchmark::DoNotOptimize(touched.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BareRegion)
    ->Args({100000, 1})
    ->Args({100000, 8})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Scheduling and waiting for 100k empty jobs; items/s gives jobs per second.
void BM_ThreadPoolEmptyJobs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    TolvCore::setNumberOfThreads(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        TolvCore::ThreadPool pool(mode);
        for (int i = 0; i < n; ++i) pool.schedule([] { benchmark::ClobberMemory(); });
        pool.wait(nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ThreadPoolEmptyJobs)
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 1})
    ->Args({100000, 0, 8})
    ->Args({100000, 1, 8})
    ->ArgNames({"jobs", "mode", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A parallel loop of small iterations (about 50 ns of arithmetic), plain ...
double work(int i) {
    double x = i;
    for (int k = 0; k < 20; ++k) x = std::sqrt(x + k);
    return x;
}

void BM_ParallelLoopPlain(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TolvCore::setNumberOfThreads(8);
    std::vector<double> out(n);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int i = 0; i < n; ++i) out[i] = work(i);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParallelLoopPlain)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the same loop with every iteration under the exception carrier, with cancel and
// pause flags as a long job passes them.
void BM_ParallelLoopCarrier(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TolvCore::setNumberOfThreads(8);
    std::vector<double> out(n);
    bool cancel = false;
    bool pause = false;
    for (auto _ : state) {
        TolvCore::OMPThreadException carrier(&cancel, &pause);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (int i = 0; i < n; ++i) {
            if (carrier.hasException()) continue;
            carrier.run([&] { out[i] = work(i); });
        }
        carrier.rethrow();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParallelLoopCarrier)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
