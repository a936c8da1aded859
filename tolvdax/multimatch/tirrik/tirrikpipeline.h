#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvdax/multimatch/tirrik/scalespaceoctave.h"

// One batch of the descriptor computation: orientations (step 1), window packing (step 2),
// descriptors (step 3), normalisation and clusters (step 4). Built, run and read by one
// thread; the steps' workers run on thread pools inside run().
class TirrikPipeline {
public:
    using Clock = std::chrono::steady_clock;

    TirrikPipeline(std::vector<ScaleSpaceOctave>* octaves, const QuibImage<float>* filterBank,
                   const QuibImage<float>* keypointTable, int clusterMode, int deviceId);
    ~TirrikPipeline();
    TirrikPipeline(const TirrikPipeline&) = delete;
    TirrikPipeline& operator=(const TirrikPipeline&) = delete;

    void run();

    void computeOrientations();
    void prepareData();
    void computeDescriptorsCpu();
    // Window fill and descriptor accumulation on the current CUDA device; throws on any
    // failure (the batch retry of the keypoint set handles it).
    void computeDescriptorsGpu();
    // The most window elements one descriptor launch takes on the current device.
    int descriptorChunkLimit() const;
    void computeClusters();
    void logMemoryReport();

    std::string deviceTag() const;
    void restartTimer(Clock::time_point& start, const std::string& text) const;
    void logElapsed(const Clock::time_point& start, const std::string& label,
                    const std::string& description, int frame) const;

    std::vector<ScaleSpaceOctave>* octaves;  // not owned
    const QuibImage<float>* filterBank;      // not owned
    const QuibImage<float>* keypointTable;   // not owned; this batch's rows
    QuibImage<float> orientationImage;       // 1 x n x 5: count, then angles
    QuibImage<float> descriptorImage;        // 128 x n x 4
    QuibImage<int16_t> clusterImage;         // 1 x n x 4
    QuibImage<int> groupEnds;                // 4
    QuibImage<int> windowOffsets;            // n; -1 without orientation
    QuibImage<float> orientedKernels;        // 144 n
    int clusterMode;
    int deviceId;
    int keypointCount;
    uint32_t dataSize = 0;
    int filtersMegabytes = 0;
    int indicesMegabytes = 0;
    int bufferMegabytes = 0;
    double maxWindow = 0.0;
    double meanWindow = 0.0;
    int verbosity = 0;
    int chunkLimit = 0;  // above 0: used in place of descriptorChunkLimit()
};
