/*
 * Turns cumulative kernel counters into load percentages. The constructor stores a first reading
 * of the clocks and of /proc/stat; sample() subtracts the stored readings from new ones and then
 * stores the new ones for the next call. The process figure and the machine figure are worked out
 * separately, so one can fail without the other.
 */
#include "app/systeminfo/cpusampler.h"

#include "app/systeminfo/systeminfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Gives 0 when the clock cannot be read.
std::int64_t clockNs(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return std::int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

CpuSampler::CpuSampler() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on error; 0 processors turns the process figure off in sample().
    processors = n > 0 ? int(n) : 0;
    lastWallNs = clockNs(CLOCK_MONOTONIC);
    lastProcessNs = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    haveMachineBaseline = readProcStat(&lastBusy, &lastTotal);
}

bool CpuSampler::parseProcStat(const char* text, std::uint64_t* busy, std::uint64_t* total) {
    // The blank after "cpu" keeps out the per-processor lines such as "cpu0".
    if (!text || std::strncmp(text, "cpu ", 4) != 0) return false;
    // user nice system idle iowait irq softirq steal (guest time is already in user).
    std::uint64_t v[8] = {};
    const char* p = text + 4;
    int count = 0;
    for (; count < 8; ++count) {
        char* end = nullptr;
        const unsigned long long x = std::strtoull(p, &end, 10);
        if (end == p) break;
        v[count] = x;
        p = end;
        // strtoull skips line feeds as white space, so without this stop a short line would take
        // numbers from the line after it.
        if (*p == '\n') {
            ++count;
            break;
        }
    }
    // The first four fields are required because idle is the fourth; later ones that are absent
    // count as 0. "cpu 100 0 50 800 50" gives total 1000, idle 850 and busy 150.
    if (count < 4) return false;
    std::uint64_t sum = 0;
    for (std::uint64_t x : v) sum += x;
    const std::uint64_t idle = v[3] + v[4];
    *total = sum;
    *busy = sum - idle;
    return true;
}

bool CpuSampler::readProcStat(std::uint64_t* busy, std::uint64_t* total) {
    std::ifstream in("/proc/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    line += '\n';
    return parseProcStat(line.c_str(), busy, total);
}

void CpuSampler::sample(SystemInfo& info) {
    if (processors > 0) {
        const std::int64_t wall = clockNs(CLOCK_MONOTONIC);
        const std::int64_t process = clockNs(CLOCK_PROCESS_CPUTIME_ID);
        // Two seconds of CPU time in one second of wall time on 8 processors is 25 %.
        if (wall > lastWallNs)
            info.processCpuPercent =
                double(process - lastProcessNs) / double(wall - lastWallNs) / processors * 100.0;
        lastWallNs = wall;
        lastProcessNs = process;
    }
    std::uint64_t busy = 0, total = 0;
    if (readProcStat(&busy, &total)) {
        // The counters are unsigned, so a step backwards would wrap to a huge difference; such an
        // interval is skipped but still becomes the new baseline. Busy 150 to 210 with total 1000
        // to 1200 gives 30 %.
        if (haveMachineBaseline && total > lastTotal && busy >= lastBusy)
            info.totalCpuPercent = double(busy - lastBusy) / double(total - lastTotal) * 100.0;
        lastBusy = busy;
        lastTotal = total;
        haveMachineBaseline = true;
    }
}
