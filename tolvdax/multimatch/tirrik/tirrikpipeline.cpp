/*
 * Computes orientations, descriptors and clusters for one batch of keypoints. run() takes the
 * steps in a fixed order because each reads what earlier ones left in the members: the counts in
 * orientationImage shape windowOffsets, groupEnds and orientedKernels, the descriptor step turns
 * these into descriptorImage, and the cluster step reads that. A CUDA device can take over the
 * descriptor step alone; the other steps stay on the host. A failure leaves as an exception and
 * ends the run at that step.
 */
#include "tolvdax/multimatch/tirrik/tirrikpipeline.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/features/featurekernels.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/multimatch/tirrik/tirrikfilterbank.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeclusterworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgedatafillerworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgedescriptorworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeorientationworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikdescriptorsdata.h"

namespace {

// Runs the jobs on one pool; jobs not yet handed over are freed when making one fails.
void runAll(std::vector<TolvCore::WorkerThread*>& jobs) {
    TolvCore::ThreadPool pool(0);
    try {
        pool.scheduleAll(jobs);
    } catch (...) {
        // Reached only when scheduleAll throws. makeAndRun calls this function outside its own try
        // block, so that the jobs are not deleted a second time there.
        for (TolvCore::WorkerThread* job : jobs) delete job;
        throw;
    }
    // The pool has the jobs now, so the pointers are dropped. The jobs point at the caller's local
    // images, hence the wait.
    jobs.clear();
    pool.wait();
}

// Calls make count times in order on the calling thread, so a callback may pick its item with a
// plain counter. It returns when the jobs are done, so a following batch can read their results.
template <typename Make>
void makeAndRun(int count, const Make& make) {
    std::vector<TolvCore::WorkerThread*> jobs;
    try {
        // With the space reserved, a callback's push_back need not reallocate, so it cannot throw
        // and leak the new job.
        jobs.reserve(size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i) make(jobs);
    } catch (...) {
        for (TolvCore::WorkerThread* job : jobs) delete job;
        throw;
    }
    runAll(jobs);
}

int megabytes(uint64_t bytes) {
    return std::max(1, int(bytes >> 20));
}

int orientationCountOf(const QuibImage<float>& orientations, int i) {
    return int(*orientations.at(0, uint32_t(i), 0, 0));
}

}  // namespace

// The table's height fixes the batch size here, so keypointTable must not be null. The borrowed
// objects must outlive run().
TirrikPipeline::TirrikPipeline(std::vector<ScaleSpaceOctave>* octavesIn,
                               const QuibImage<float>* filterBankIn,
                               const QuibImage<float>* keypointTableIn, int clusterModeIn,
                               int deviceIdIn)
    : octaves(octavesIn),
      filterBank(filterBankIn),
      keypointTable(keypointTableIn),
      clusterMode(clusterModeIn),
      deviceId(deviceIdIn),
      keypointCount(int(keypointTableIn->height())) {}

TirrikPipeline::~TirrikPipeline() = default;

std::string TirrikPipeline::deviceTag() const {
    // The complement turns negative ids into host numbers from 0: -1 prints as CPU 0, -3 as CPU 2.
    if (deviceId < 0) return "[CPU " + std::to_string(~deviceId) + "] ";
    return "[GPU " + std::to_string(deviceId) + "] ";
}

void TirrikPipeline::restartTimer(Clock::time_point& start, const std::string& text) const {
    start = Clock::now();
    if (!text.empty()) TOLV_LOG(0, deviceTag() << text);
}

void TirrikPipeline::logElapsed(const Clock::time_point& start, const std::string& label,
                                const std::string& description, int frame) const {
    const double seconds =
        std::max(std::chrono::duration<double>(Clock::now() - start).count(), 0.0001);
    std::ostringstream value;
    // The classic locale keeps a decimal point whatever the global locale. 1.5 seconds in frame 3
    // print as "[  1.5000 ]", padded to seven characters.
    value.imbue(std::locale::classic());
    value << std::fixed << std::showpoint << std::setprecision(4) << std::setw(7) << seconds;
    std::string framed;
    switch (frame) {
        case 1:
            framed = "  " + value.str() + "  ";
            break;
        case 2:
            framed = "( " + value.str() + " )";
            break;
        case 3:
            framed = "[ " + value.str() + " ]";
            break;
        case 4:
            framed = "{ " + value.str() + " }";
            break;
        case 5:
            framed = "* " + value.str() + " *";
            break;
        default:
            framed = value.str();
            break;
    }
    std::string line = deviceTag();
    if (!label.empty()) line += label + " - ";
    line += framed;
    if (!description.empty()) line += " - " + description;
    TOLV_LOG(0, line);
}

void TirrikPipeline::run() {
    Clock::time_point start = Clock::now();
    if (verbosity > 1) restartTimer(start, "");
    computeOrientations();
    if (verbosity > 1) {
        logElapsed(start, "Step 1", "Compute orientations.", 3);
        restartTimer(start, "");
    }
    prepareData();
    if (verbosity > 1) {
        logElapsed(start, "Step 2", "Prepare data.", 3);
        restartTimer(start, "");
    }
    // Any negative id selects the host. Both branches leave their result in descriptorImage for
    // the cluster step.
    if (deviceId < 0)
        computeDescriptorsCpu();
    else
        computeDescriptorsGpu();
    if (verbosity > 1) {
        logElapsed(start, "Step 3", "Compute descriptors.", 3);
        restartTimer(start, "");
    }
    computeClusters();
    if (verbosity > 1) logElapsed(start, "Step 4", "Compute clusters.", 3);
    logMemoryReport();
}

void TirrikPipeline::computeOrientations() {
    const int n = keypointCount;
    Clock::time_point start = Clock::now();
    auto subStep = [&](const char* text) {
        if (verbosity > 1) {
            logElapsed(start, "Step 1", text, 1);
            restartTimer(start, "");
        }
    };
    orientationImage = QuibImage<float>(1, uint32_t(n), 5, 1, -1.0f);
    // Count 0 means no orientation, and later steps skip such keypoints; the fill gives every row
    // that state before the workers start.
    orientationImage.fill(0.0f);
    subStep("Compute orientations (memory alloc).");
    std::vector<QuibImage<float>> views = hostOctaveViews(*octaves);
    subStep("Compute orientations (memory copy).");
    int i = 0;
    makeAndRun(n, [&](std::vector<TolvCore::WorkerThread*>& jobs) {
        jobs.push_back(new TolvDax::TirrikInPlaceEdgeOrientationWorkerNew(
            &views, filterBank, keypointTable, &orientationImage, i++));
    });
    subStep("Compute orientations (worker).");
}

// Lays out the packed window buffer and gathers the filter kernels for each orientation. The sizes
// are first summed in 64 bits, so the int offsets are known to fit before they are computed.
void TirrikPipeline::prepareData() {
    const int n = keypointCount;
    const QuibImage<float>& table = *keypointTable;
    auto radius = [&](int x) { return int(*table.at(3, uint32_t(x), 0, 0)); };
    uint64_t size = 0;
    int oriented = 0;
    double windowSum = 0.0;
    maxWindow = 0.0;
    for (int x = 0; x < n; ++x) {
        if (orientationCountOf(orientationImage, x) == 0) continue;
        const int r = radius(x);
        maxWindow = std::max(maxWindow, double(2 * r + 1));
        windowSum += double(2 * r + 1);
        // The stored square is two elements wider than the window in the statistics: r = 5 reports
        // 11 but takes 13 x 13 = 169 elements.
        size += uint64_t(2 * r + 3) * uint64_t(2 * r + 3);
        ++oriented;
    }
    // Window offsets are ints: a batch whose windows do not fit fails and is retried
    // in smaller batches.
    if (size > uint64_t(INT32_MAX)) throw std::runtime_error("data parameters error");
    dataSize = uint32_t(size);
    meanWindow = oriented ? windowSum / oriented : 0.0;

    groupEnds = QuibImage<int>(4, 1, 1, 1, -1);
    groupEnds.fill(0);
    windowOffsets = QuibImage<int>(uint32_t(n), 1, 1, 1, -1);
    windowOffsets.fill(-1);
    int offset = 0;
    // Packing by orientation count, 4 first, lets one descriptor launch handle a single count.
    // With r = 1 (25 elements each) and counts 1, 4, 1, the keypoints start at 25, 0 and 50, and
    // groupEnds becomes 25, 25, 25, 75.
    for (int c = 4; c >= 1; --c) {
        for (int x = 0; x < n; ++x) {
            if (orientationCountOf(orientationImage, x) != c) continue;
            *windowOffsets.at(uint32_t(x), 0, 0, 0) = offset;
            const int r = radius(x);
            offset += (2 * r + 3) * (2 * r + 3);
        }
        *groupEnds.at(uint32_t(4 - c), 0, 0, 0) = offset;
    }

    // Per keypoint 4 orientations x 4 directions x 9 coefficients = 144 floats. Slots of absent
    // orientations are not written, so a reader must stop at the count.
    orientedKernels = QuibImage<float>(uint32_t(144 * n), 1, 1, 1, -1.0f);
    filtersMegabytes = megabytes(orientedKernels.elementCount() * sizeof(float));
    const float quarter[4] = {0.0f, 0.7853982f, 1.5707964f, 2.3561945f};
    const int depth = int(filterBank->depth());
    for (int i = 0; i < n; ++i) {
        const int c = orientationCountOf(orientationImage, i);
        for (int j = 0; j < c; ++j) {
            const float theta = *orientationImage.at(0, uint32_t(i), uint32_t(j + 1), 0);
            for (int q = 0; q < 4; ++q) {
                float phi = theta + quarter[q];
                // One subtraction is enough for a theta of up to a full turn, as quarter adds less
                // than half a turn.
                if (phi > 6.2831855f) phi -= 6.2831855f;
                // The angle in degrees, rounded, is the plane number: theta 0 with q = 1 gives 45.
                // Adding depth keeps a slightly negative angle in range, and the modulo wraps the
                // top: with 360 planes, 6.28 rounds to 360 and takes plane 0.
                const int plane = (depth + int(phi * 360.0f / 6.2831855f + 0.5f)) % depth;
                std::memcpy(orientedKernels.at(uint32_t(144 * i + 36 * j + 9 * q), 0, 0, 0),
                            filterBank->at(0, 0, uint32_t(plane), 0), 9 * sizeof(float));
            }
        }
    }
}

// Works in two passes: the first packs the window of each oriented keypoint, the second makes one
// descriptor per (keypoint, orientation) pair from the packed windows. The passes must not
// overlap, which the wait inside makeAndRun ensures.
void TirrikPipeline::computeDescriptorsCpu() {
    const int n = keypointCount;
    Clock::time_point start = Clock::now();
    auto subStep = [&](const char* text) {
        if (verbosity > 1) {
            logElapsed(start, "Step 3", text, 1);
            restartTimer(start, "");
        }
    };
    QuibImage<int> dataIndices(dataSize, 1, 1, 1, -1);
    QuibImage<float> dataBuffer(dataSize, 1, 1, 1, -1.0f);
    QuibImage<float> descriptors(128, uint32_t(n), 4, 1, -1.0f);
    indicesMegabytes = megabytes(dataIndices.elementCount() * sizeof(int));
    bufferMegabytes = megabytes(dataBuffer.elementCount() * sizeof(float));
    subStep("Compute descriptors (memory alloc).");
    descriptors.fill(0.0f);
    subStep("Compute descriptors (memory reset).");
    std::vector<QuibImage<float>> views = hostOctaveViews(*octaves);
    std::vector<int> oriented;
    for (int i = 0; i < n; ++i)
        if (orientationCountOf(orientationImage, i) > 0) oriented.push_back(i);
    size_t next = 0;
    makeAndRun(int(oriented.size()), [&](std::vector<TolvCore::WorkerThread*>& jobs) {
        jobs.push_back(new TolvDax::TirrikInPlaceEdgeDataFillerWorkerNew(
            &views, &windowOffsets, &dataIndices, &dataBuffer, keypointTable, oriented[next++]));
    });
    subStep("Compute descriptors (memory fill).");
    std::vector<std::pair<int, int>> items;
    for (int i : oriented)
        for (int j = 0; j < orientationCountOf(orientationImage, i); ++j) items.emplace_back(i, j);
    next = 0;
    makeAndRun(int(items.size()), [&](std::vector<TolvCore::WorkerThread*>& jobs) {
        const auto item = items[next++];
        jobs.push_back(new TolvDax::TirrikInPlaceEdgeDescriptorWorkerNew(
            &windowOffsets, &dataIndices, &dataBuffer, &orientedKernels, keypointTable,
            &orientationImage, &descriptors, item.first, item.second));
    });
    subStep("Compute descriptors (worker).");
    descriptorImage = descriptors;
    subStep("Compute descriptors (memory copy).");
}

int TirrikPipeline::descriptorChunkLimit() const {
    // One launch binds its chunk of the window buffer as a texture; older devices allow
    // smaller ones.
    constexpr int kLargest = (1 << 25) - 1;
    const int device = getCurrentCudaDevice();
    // A device index out of range gets the smallest limit, 8388607 elements. A capability of 300
    // to 399 gives 16777215, and 400 or more gives the full 33554431.
    if (device < 0 || device >= getCudaDeviceCount()) return kLargest / 4;
    const int generation = queryRuntimeCapabilities() / 100;
    if (generation > 3) return kLargest;
    if (generation == 3) return kLargest / 2;
    return kLargest / 4;
}

void TirrikPipeline::computeDescriptorsGpu() {
    const int n = keypointCount;
    Clock::time_point start = Clock::now();
    auto subStep = [&](const char* text) {
        if (verbosity > 1) {
            logElapsed(start, "Step 3", text, 1);
            restartTimer(start, "");
        }
    };
    const QuibDeviceImage<int> offsets(windowOffsets, false);
    const QuibDeviceImage<float> kernels(orientedKernels, false);
    const QuibDeviceImage<float> table(*keypointTable, false);
    const QuibDeviceImage<float> orientations(orientationImage, false);
    subStep("Compute descriptors (memory alloc).");
    subStep("Compute descriptors (memory copy).");

    // Tighter than the limit in prepareData: 2^30 - 1 elements of 4 bytes are 4294967292 bytes,
    // which still fits in 32 bits.
    if (dataSize > (1u << 30) - 1)
        throw quib_device_image_size_exception(uint64_t(dataSize) * 4, 1, uint64_t(dataSize) * 4);
    if (n > (1 << 27) - 1)
        throw quib_device_image_size_exception(512, uint64_t(n) * 4, uint64_t(n) * 2048);
    const QuibDeviceImage<int> indices(dataSize, 1, 1, 1, -1, false);
    const QuibDeviceImage<float> buffer(dataSize, 1, 1, 1, -1.0f, false);
    const QuibDeviceImage<float> descriptors(128, uint32_t(n), 4, 1, -1.0f, false);
    indicesMegabytes = megabytes(uint64_t(dataSize) * sizeof(int));
    bufferMegabytes = megabytes(uint64_t(dataSize) * sizeof(float));
    subStep("Compute descriptors (memory alloc).");
    // Clears 4 x n tight rows of 512 bytes, one row of 128 floats per possible orientation. This
    // has to happen before the launches that accumulate into them.
    if (n > 0)
        checkCudaError(cudaMemset2D(descriptors.mData, 512, 0, 512, size_t(4) * size_t(n)), true);
    subStep("Compute descriptors (memory reset).");

    const std::vector<QuibDeviceImage<float>> views = deviceOctaveViews(*octaves);
    TirrikDescriptorsData data(offsets, indices, buffer, table, views);
    // Fills indices and buffer for the whole batch; the calculator launches below read them, so it
    // must come first.
    LaunchTirrikDescriptorsData(data.parameters);
    subStep("Compute descriptors (memory fill).");

    const int limit = chunkLimit > 0 ? chunkLimit : descriptorChunkLimit();
    for (int g = 0; g < 4; ++g) {
        const int first = g == 0 ? 0 : *groupEnds.at(uint32_t(g - 1), 0, 0, 0);
        const int end = *groupEnds.at(uint32_t(g), 0, 0, 0);
        // Splits a group into launches of at most limit elements: 0 to 250 with limit 100 gives
        // lengths 100, 100 and 50. The step equals chunkLength, so chunk lands exactly on end, and
        // an empty group launches nothing. Cuts ignore window borders, so one window can be spread
        // over several launches.
        for (int chunk = first; chunk < end; chunk += std::min(limit, end - chunk)) {
            TirrikDescriptorsCalculatorParameters p = {};
            p.offsets = offsets.mData;
            p.indices = indices.mData + chunk;
            // These two pointers move to the chunk while offsets still count from the start of the
            // whole buffer; chunkStart carries the difference.
            p.buffer = buffer.mData + chunk;
            p.kernels = kernels.mData;
            p.keypoints = table.mData;
            p.orientations = orientations.mData;
            p.descriptors = descriptors.mData;
            p.edgeBins = 8;
            p.rings = 4;
            p.sectors = 4;
            p.keypointCount = n;
            p.maxOrientations = 4;
            p.groupOrientations = 4 - g;
            p.chunkLength = std::min(limit, end - chunk);
            p.chunkStart = chunk;
            LaunchTirrikDescriptorsCalculator(p);
        }
    }
    subStep("Compute descriptors (worker).");
    descriptorImage = QuibImage<float>(descriptors);
    subStep("Compute descriptors (memory copy).");
}

// Runs on the host whatever the device, one job per (keypoint, orientation) pair, and needs a
// finished descriptorImage. Entries of absent orientations get no job and keep the 0 of the fill.
void TirrikPipeline::computeClusters() {
    const int n = keypointCount;
    clusterImage = QuibImage<int16_t>(1, uint32_t(n), 4, 1, -1);
    clusterImage.fill(0);
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < orientationCountOf(orientationImage, i); ++j) items.emplace_back(i, j);
    size_t next = 0;
    makeAndRun(int(items.size()), [&](std::vector<TolvCore::WorkerThread*>& jobs) {
        const auto item = items[next++];
        jobs.push_back(new TolvDax::TirrikInPlaceEdgeClusterWorkerNew(
            keypointTable, &descriptorImage, &clusterImage, clusterMode, item.first, item.second));
    });
}

void TirrikPipeline::logMemoryReport() {
    if (verbosity < 3) return;
    int counts[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < keypointCount; ++i) {
        const int c = orientationCountOf(orientationImage, i);
        if (c >= 0 && c <= 4) ++counts[c];
    }
    const std::string tag = deviceTag();
    for (int k = 1; k <= 4; ++k)
        TOLV_LOG(0, tag << "Orientations " << k << " - "
                        << "[x" << k << "] " << counts[k]);
    TOLV_LOG(0, tag << "Max window     - " << int(maxWindow));
    TOLV_LOG(0, tag << "Mean window    - " << int(meanWindow));
    TOLV_LOG(0, tag << "Data filters   - "
                    << "[M] " << filtersMegabytes);
    TOLV_LOG(0, tag << "Data indices   - "
                    << "[M] " << indicesMegabytes);
    TOLV_LOG(0, tag << "Data buffer    - "
                    << "[M] " << bufferMegabytes);
    if (deviceId >= 0) {
        int64_t w = 0;
        for (int g = 0; g < 4; ++g) {
            const int previous = g == 0 ? 0 : *groupEnds.at(uint32_t(g - 1), 0, 0, 0);
            // Weights each group's elements by its orientation count, in 64 bits because four
            // times an int can overflow. A group 0 of 1000000 elements alone gives 4000000,
            // printed as 3.
            w += int64_t(*groupEnds.at(uint32_t(g), 0, 0, 0) - previous) * (4 - g);
        }
        TOLV_LOG(0, tag << "Kernels        - "
                        << "[M] " << (w > 1048575 ? w / 1048576 : 1));
    }
}
