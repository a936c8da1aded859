#pragma once

#include <cstdint>

struct SystemInfo;

// Measures CPU load between two samples: this process's CPU time against the wall clock,
// and the machine's busy time from the deltas of the "cpu" line of /proc/stat. The first
// sample is taken at construction. Not thread-safe: one sample at a time.
class CpuSampler {
public:
    CpuSampler();

    int processorCount() const { return processors; }

    // Fills processCpuPercent and totalCpuPercent and starts the next interval.
    void sample(SystemInfo& info);

    // Busy and total jiffies of all processors from a /proc/stat text; false when the
    // text has no usable "cpu" line.
    static bool parseProcStat(const char* text, std::uint64_t* busy, std::uint64_t* total);

private:
    static bool readProcStat(std::uint64_t* busy, std::uint64_t* total);

    std::int64_t lastWallNs = 0;     // monotonic clock
    std::int64_t lastProcessNs = 0;  // CPU time of this process
    std::uint64_t lastBusy = 0;      // machine busy jiffies
    std::uint64_t lastTotal = 0;     // machine total jiffies
    bool haveMachineBaseline = false;
    int processors = 0;
};
