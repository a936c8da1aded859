// Scan file throughput: write and read 20M-point files (TOLV_BENCH_POINTS overrides the size)
// in each format through the scan library. Writers run on one thread (/1) and on all (/0):
// they convert blocks of points side by side and write them in order; the figures are wall
// time, like the plain fwrite ceiling. Counters: points per second, and
// for reads the peak memory added during the read as a ratio of the arrays handed out
// (points 24 B, colours 3 B, intensities 4 B per point). Files are read warm (page cache);
// readFile/.../0 reads cold memory, readFile/.../1 follows an untimed read of the same file.
// plainWrite and plainRead move the same bytes with plain fwrite/fread: the I/O ceiling.
// The writers sync their file before the rename and plainWrite does not: with the files on
// a disk the sync dominates the writers' wall time, so TMPDIR=/dev/shm (tmpfs, where a sync
// costs nothing) measures conversion and writing alone.
//   build/bench/bench/bench_scanio --benchmark_min_time=0.01
// Figures of a run, each with its anchor: bench/scanio-figures.md.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"

namespace {

struct Cloud {
    std::vector<double> points;
    std::vector<uint8_t> colors;
    std::vector<float> intensities;
    size_t size() const { return intensities.size(); }
};

size_t pointCount() {
    const char* env = std::getenv("TOLV_BENCH_POINTS");
    return env ? size_t(std::strtoull(env, nullptr, 10)) : size_t(20000000);
}

Cloud& cloud() {
    static Cloud c = [] {
        Cloud k;
        const size_t n = pointCount();
        k.points.resize(3 * n);
        k.colors.resize(3 * n);
        k.intensities.resize(n);
        std::mt19937_64 rng(1);
        for (size_t i = 0; i < n; ++i) {
            uint64_t r = rng();
            // A terrestrial scan's extent (100 m) in map coordinates.
            k.points[3 * i] = 630000 + double(r & 0xFFFFF) * 1e-4;
            k.points[3 * i + 1] = 840000 + double((r >> 20) & 0xFFFFF) * 1e-4;
            k.points[3 * i + 2] = 400 + double((r >> 40) & 0xFFFFF) * 1e-5;
            k.colors[3 * i] = uint8_t(r >> 56);
            k.colors[3 * i + 1] = uint8_t(r >> 48);
            k.colors[3 * i + 2] = uint8_t(r >> 40);
            k.intensities[i] = float(r & 0xFFFF) / 65535.0f;
        }
        return k;
    }();
    return c;
}

std::string dataPath(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / "tolvio_bench";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

// Resets the peak resident size to the current one (Linux "clear_refs" 5).
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeFile(benchmark::State& state, const char* name, bool binary) {
    Cloud& c = cloud();
    const int saved = omp_get_max_threads();
    const int threads = state.range(0) > 0 ? int(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    state.counters["threads"] = threads;
    const std::string path = dataPath(name);
    const double origin[3] = {630050, 840050, 405}, scale[3] = {1e-6, 1e-6, 1e-6};
    for (auto _ : state) {
        std::unique_ptr<TolvIO::IMeshWriter> w(TolvIO::CreateMeshWriter(nullptr));
        w->setBinary(binary);
        w->setOrigin({origin, 3, 1});
        w->setScale({scale, 3, 1});
        w->setPoints({c.points.data(), 3, int64_t(c.size())});
        w->setColors({c.colors.data(), 3, int64_t(c.size())});
        w->setIntensities({c.intensities.data(), int64_t(c.size())});
        if (!w->write(path.c_str(), "")) state.SkipWithError("write failed");
    }
    state.counters["points/s"] =
        benchmark::Counter(double(c.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    omp_set_num_threads(saved);
}

void readFile(benchmark::State& state, const char* name) {
    const std::string path = dataPath(name);
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("file not written");
        return;
    }
    // Warm the page cache so the figure is the parser's.
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buf(1 << 20);
        while (in.read(buf.data(), std::streamsize(buf.size()))) {
        }
    }
    // One untimed read first: a process's first large allocation pays for the kernel
    // zeroing fresh huge pages, which later reads of a running program mostly do not.
    if (state.range(0) == 1) {
        std::unique_ptr<TolvIO::IMeshReader> r(TolvIO::CreateMeshReader(nullptr));
        r->open(path.c_str(), 0);
    }
    int64_t n = 0;
    double ratio = 0, peakMb = 0;
    for (auto _ : state) {
        resetPeak();
        const long base = statusKb("VmRSS:");
        std::unique_ptr<TolvIO::IMeshReader> r(TolvIO::CreateMeshReader(nullptr));
        if (!r->open(path.c_str(), 0) || !r->isValid()) {
            state.SkipWithError("read failed");
            break;
        }
        n = r->getPoints().cols;
        const double arrays =
            double(n) * (24 + (r->hasColors() ? 3 : 0) + (r->hasIntensities() ? 4 : 0) +
                         12.0 * (r->getNormals().cols > 0));
        peakMb = double(statusKb("VmHWM:") - base) * 1024 / 1e6;
        ratio = peakMb * 1e6 / arrays;
    }
    state.counters["points/s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peakMb;
    state.counters["peak/arrays"] = ratio;
}

// The bytes of a file written by writeFile, kept for the plain-I/O ceilings.
const std::vector<char>& fileBytes(const std::string& path) {
    static std::string cached;
    static std::vector<char> bytes;
    if (cached != path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        cached = path;
    }
    return bytes;
}

// Ceiling of a writer: the same bytes written with plain fwrite calls of 8 MB (the data ready
// in memory, no formatting) to a temporary name, then renamed, as the library does. Points/s
// counts the cloud's points so the figure compares with the writer's.
void plainWrite(benchmark::State& state, const char* name) {
    const std::string path = dataPath(name);
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("file not written");
        return;
    }
    const std::vector<char>& bytes = fileBytes(path);
    const std::string copy = dataPath("plain.out"), temp = copy + ".tmp";
    for (auto _ : state) {
        FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot create");
            break;
        }
        for (size_t at = 0; at < bytes.size(); at += size_t(8) << 20)
            std::fwrite(bytes.data() + at, 1, std::min(bytes.size() - at, size_t(8) << 20), f);
        std::fclose(f);
        std::rename(temp.c_str(), copy.c_str());
    }
    std::filesystem::remove(copy);
    state.counters["points/s"] =
        benchmark::Counter(double(cloud().size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Ceiling of a reader: the file read from the page cache with plain fread calls of 1 MB into
// one buffer (no parsing, no arrays filled).
void plainRead(benchmark::State& state, const char* name) {
    const std::string path = dataPath(name);
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("file not written");
        return;
    }
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open");
            break;
        }
        size_t total = 0, got;
        while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += got;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.counters["points/s"] =
        benchmark::Counter(double(cloud().size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Writes first: the reads use their files. Each format's plain fwrite and fread of the same
// bytes follow it in the same run as the ceiling.

BENCHMARK_CAPTURE(writeFile, ply_binary, "bench.ply", true)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, las, "bench.las", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, e57, "bench.e57", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, ptx, "bench.ptx", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, xyz, "bench.xyz", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, pts, "bench.pts", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(writeFile, ply_ascii, "bench_ascii.ply", false)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

#define TOLV_PLAIN_IO(format, file)                                                            \
    BENCHMARK_CAPTURE(plainWrite, format, file)                                              \
        ->Unit(benchmark::kMillisecond)                                                        \
        ->Iterations(1)                                                                        \
        ->UseRealTime();                                                                       \
    BENCHMARK_CAPTURE(plainRead, format, file)->Unit(benchmark::kMillisecond)->Iterations(2)
TOLV_PLAIN_IO(ply_binary, "bench.ply");
TOLV_PLAIN_IO(las, "bench.las");
TOLV_PLAIN_IO(e57, "bench.e57");
TOLV_PLAIN_IO(ptx, "bench.ptx");
TOLV_PLAIN_IO(xyz, "bench.xyz");
TOLV_PLAIN_IO(pts, "bench.pts");
TOLV_PLAIN_IO(ply_ascii, "bench_ascii.ply");

BENCHMARK_CAPTURE(readFile, ply_binary, "bench.ply")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(readFile, las, "bench.las")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(readFile, e57, "bench.e57")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(readFile, ptx, "bench.ptx")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(readFile, xyz, "bench.xyz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(readFile, pts, "bench.pts")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(readFile, ply_ascii, "bench_ascii.ply")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
