// Keypoint detection and description on one bubble view at the working resolution of the
// default settings (6000 x 3000), on 1 thread and on all threads, with the seconds, the
// keypoint count and the peak memory of each run. Anchor in the same run: OpenCV's SIFT on
// the same gray image with the same keypoint cap and thread count. Also: descriptors per
// second for 7500 keypoints (description alone, detection done beforehand).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/threading.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 3000;
constexpr int kCap = 7500;  // "MaxKeypointsPerImage" default

// A textured panorama: a few thousand blobs of many sizes over smooth shading, 0 .. 255.
const QuibImage<float>& bubbleView() {
    // Built once, on the first call, and shared by the benchmarks, which all fetch it before their
    // timed loops, so rendering the blobs never counts as detection time.
    static const QuibImage<float> image = [] {
        QuibImage<float> out(kWidth, kHeight, 1, 1, -1.0f);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                *out.at(x, y, 0, 0) = 110.0f + 40.0f * std::sin(x * 0.003f) * std::cos(y * 0.004f);
        // A fixed seed with wrapping unsigned arithmetic gives the same blobs on every run, so
        // keypoint counts can be compared between runs.
        uint32_t seed = 2024;
        auto next = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result is at
            // least 0 and strictly below 1.
            return float(seed >> 8) / float(1u << 24);
        };
        for (int i = 0; i < 12000; ++i) {
            const float cx = next() * kWidth, cy = next() * kHeight;
            // Multiplying two draws favours small blobs: s runs from 1.5 to just under 15.5 but
            // averages about 5.
            const float s = 1.5f + 14.0f * next() * next();
            // Amplitudes run from -80 to just under 80, giving both dark and bright blobs.
            const float a = (next() - 0.5f) * 160.0f;
            // The window reaches at least three sigma, where the Gaussian has fallen to about
            // 0.011, so cutting it off leaves a step of less than one gray level. For s = 1.5, r
            // is 5.
            const int r = int(3.0f * s) + 1;
            for (int y = std::max(0, int(cy) - r); y < std::min(int(kHeight), int(cy) + r); ++y)
                for (int x = std::max(0, int(cx) - r); x < std::min(int(kWidth), int(cx) + r);
                     ++x) {
                    const float dx = x - cx, dy = y - cy;
                    *out.at(uint32_t(x), uint32_t(y), 0, 0) +=
                        a * std::exp(-(dx * dx + dy * dy) / (2.0f * s * s));
                }
        }
        return out;
    }();
    return image;
}

// Reads the figure Linux reports in kB: std::stol skips the blanks after the label and stops
// before the unit. Returns 0 when the file or the line is missing.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

// Samples the resident size every 5 ms while it lives; peak() is the rise above the start.
class PeakMemory {
public:
    // The peak starts at the base, so the reported rise is never negative. The thread starts in
    // the body, once every member it reads has been initialised.
    PeakMemory() : mBase(residentKilobytes()), mPeak(mBase) {
        mThread = std::thread([this] {
            while (!mStop.load()) {
                const long now = residentKilobytes();
                long seen = mPeak.load();
                // A failed exchange reloads seen with the stored peak, so the loop ends once the
                // value is stored or is no longer larger.
                while (now > seen && !mPeak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Needed when stopMegabytes() was never reached: destroying a std::thread that is still
    // joinable terminates the program.
    ~PeakMemory() { stop(); }
    // Joins the sampler first, so the peak is final when read. A base of 200000 kB and a peak of
    // 302400 kB give 100.
    double stopMegabytes() {
        stop();
        return double(mPeak.load() - mBase) / 1024.0;
    }

private:
    // The joinable() test makes a second call harmless, as when the destructor follows
    // stopMegabytes(). The join waits out the sampler's current sleep.
    void stop() {
        if (mThread.joinable()) {
            mStop.store(true);
            mThread.join();
        }
    }
    long mBase;
    std::atomic<long> mPeak;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// An argument of 0 stands for all hardware threads; a positive one is the count itself.
int threadsOf(const benchmark::State& state) {
    return state.range(0) > 0 ? int(state.range(0)) : int(std::thread::hardware_concurrency());
}

TirrikSettings defaultSettings() {
    TirrikSettings s;  // 24 levels, 4 per octave
    s.maxKeypoints = kCap;
    s.clusterMode = 1;
    return s;
}

void BM_TirrikDetectDescribe(benchmark::State& state) {
    const QuibImage<float>& image = bubbleView();
    const int threads = threadsOf(state);
    TolvCore::setNumberOfThreads(threads);
    size_t keypoints = 0, descriptors = 0;
    double peak = 0.0;
    for (auto _ : state) {
        // Constructed before the set, so the base already contains the shared image and the figure
        // covers only what the run adds. It is read while the set is still alive.
        PeakMemory memory;
        TirrikKeypointSet set;
        set.settings = defaultSettings();
        set.detectCpu(image, TolvDax::BitMask());
        set.computeDescriptors(-1);
        keypoints = set.keypoints.size();
        // Reset in each iteration, so the counter shows one run's total. It can exceed the
        // keypoint count, since a keypoint adds its number of orientations.
        descriptors = 0;
        for (const TirrikKeypoint* k : set.keypoints) descriptors += size_t(k->orientationCount);
        peak = std::max(peak, memory.stopMegabytes());
    }
    state.counters["threads"] = threads;
    state.counters["keypoints"] = double(keypoints);
    state.counters["descriptors"] = double(descriptors);
    state.counters["peak_MB"] = peak;
}

void BM_OpenCvSift(benchmark::State& state) {
    const QuibImage<float>& image = bubbleView();
    const int threads = threadsOf(state);
    cv::setNumThreads(threads);
    // The same gray values as 8-bit, the form SIFT is normally fed.
    cv::Mat gray(int(kHeight), int(kWidth), CV_8UC1);
    // Converted ahead of the timed loop; saturate_cast rounds each value and clamps it to 0 ..
    // 255.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            gray.at<uint8_t>(int(y), int(x)) = cv::saturate_cast<uint8_t>(*image.at(x, y, 0, 0));
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(kCap);
    size_t keypoints = 0;
    double peak = 0.0;
    for (auto _ : state) {
        PeakMemory memory;
        std::vector<cv::KeyPoint> points;
        cv::Mat descriptors;
        sift->detectAndCompute(gray, cv::noArray(), points, descriptors);
        keypoints = points.size();
        peak = std::max(peak, memory.stopMegabytes());
    }
    state.counters["threads"] = threads;
    state.counters["keypoints"] = double(keypoints);
    state.counters["peak_MB"] = peak;
}

// Detection once; each iteration describes fresh copies of the same 7500 keypoints.
void BM_TirrikDescriptorsPerSecond(benchmark::State& state) {
    const int threads = threadsOf(state);
    TolvCore::setNumberOfThreads(threads);
    // Being static, the set is detected on the first call only and reused by later calls with
    // other thread counts, so all of them describe the same keypoints.
    static TirrikKeypointSet* detected = [] {
        auto* set = new TirrikKeypointSet();
        set->settings = defaultSettings();
        set->detectCpu(bubbleView(), TolvDax::BitMask());
        return set;
    }();
    size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TirrikKeypointSet set;
        set.settings = detected->settings;
        set.octaves = detected->octaves;  // shared planes
        for (const TirrikKeypoint* k : detected->keypoints) {
            // Takes over only what detection found; the orientation count is read from the copy
            // after computeDescriptors() has run.
            auto* copy = new TirrikKeypoint();
            copy->x = k->x;
            copy->y = k->y;
            copy->scale = k->scale;
            copy->response = k->response;
            copy->level = k->level;
            copy->levelIndex = k->levelIndex;
            copy->octave = k->octave;
            set.keypoints.push_back(copy);
        }
        state.ResumeTiming();
        set.computeDescriptors(-1);
        state.PauseTiming();
        for (const TirrikKeypoint* k : set.keypoints) total += size_t(k->orientationCount);
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.counters["keypoints"] = double(detected->keypoints.size());
    // The total spans all iterations, and kIsRate divides it by their measured time: 30000
    // descriptors in 1.5 s give 20000 per second.
    state.counters["descriptors_per_s"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is used because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_TirrikDetectDescribe)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OpenCvSift)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TirrikDescriptorsPerSecond)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
