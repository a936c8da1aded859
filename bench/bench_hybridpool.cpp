// The hybrid job pool on CPU devices only, as most users run it: the cost of handing out
// many small jobs (with the CPU time of the thread blocked in wait, which must not spin), and
// how close long jobs come to the ideal wall time. Anchors from the same run: the same no-op
// calls over 8 plain threads, and the ideal 1000 x 10 ms / 8 = 1.25 s.
#include "quibcuda/hybridpool/hybridpool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class SleepWorker : public Cuda::HybridWorker {
public:
    explicit SleepWorker(std::chrono::milliseconds work) : mWork(work) {}
    unsigned int run() override {
        if (mWork.count()) std::this_thread::sleep_for(mWork);
        return 0;
    }

private:
    std::chrono::milliseconds mWork;
};

// Pushes `jobs` workers to a pool of 8 CPU devices and waits; reports jobs per second and the
// waiting thread's CPU time as a share of the wall time.
void runPool(benchmark::State& state, int jobs, std::chrono::milliseconds work) {
    double cpuShare = 0;
    double wall = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<SleepWorker>> workers;
        for (int i = 0; i < jobs; ++i) workers.push_back(std::make_unique<SleepWorker>(work));
        Cuda::HybridPool pool;
        for (int d = 0; d < 8; ++d) pool.addCpuDevice();
        const auto start = std::chrono::steady_clock::now();
        for (auto& w : workers) pool.pushTask(w.get());
        // The waiting thread's own CPU time: it should sleep while the devices work.
        const double cpuStart = threadCpuSeconds();
        const auto waitStart = std::chrono::steady_clock::now();
        pool.wait();
        const double cpu = threadCpuSeconds() - cpuStart;
        const double waitSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        cpuShare += cpu / waitSeconds;
        wall += seconds;
    }
    const double n = double(state.iterations());
    state.counters["jobs_per_s"] = double(jobs) * n / wall;
    state.counters["wait_cpu_share"] = cpuShare / n;
    state.counters["wall_vs_ideal"] =
        work.count() ? (wall / n) / (double(jobs) * double(work.count()) * 1e-3 / 8.0) : 0.0;
}

void BM_PoolNoOpJobs10kOn8Cpu(benchmark::State& state) {
    runPool(state, 10000, std::chrono::milliseconds(0));
}
BENCHMARK(BM_PoolNoOpJobs10kOn8Cpu)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

void BM_PoolTenMsJobs1000On8Cpu(benchmark::State& state) {
    runPool(state, 1000, std::chrono::milliseconds(10));
}
BENCHMARK(BM_PoolTenMsJobs1000On8Cpu)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// Anchor: the same 10k no-op calls taken from one atomic counter by 8 plain threads.
void BM_AnchorNoOpCalls10kOn8Threads(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<SleepWorker>> workers;
        for (int i = 0; i < 10000; ++i)
            workers.push_back(std::make_unique<SleepWorker>(std::chrono::milliseconds(0)));
        const auto start = std::chrono::steady_clock::now();
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (size_t i = next++; i < workers.size(); i = next++)
                    benchmark::DoNotOptimize(workers[i]->run());
            });
        for (auto& t : threads) t.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["jobs_per_s"] =
        benchmark::Counter(10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnchorNoOpCalls10kOn8Threads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
