/*
 * Turns the text of /proc/meminfo into total and available byte counts. readMemoryStatus loads the
 * file into a string and hands it to parseMemoryInfo, which picks out five named lines and
 * converts their values through parseBytes. Nothing is kept between calls, so each call reads the
 * file afresh.
 */
#include "platform/posix/memorystatus.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace TolvPlatform {

namespace {

// A "Name:   1234 kB" line: the value in bytes; false when it does not parse or overflows.
bool parseBytes(const std::string& rest, std::uint64_t* bytes) {
    std::istringstream in(rest);
    std::uint64_t value = 0;
    std::string unit;
    if (!(in >> value)) return false;
    in >> unit;
    std::uint64_t scale = 1;
    if (unit == "kB")
        scale = 1024;
    else if (!unit.empty())
        return false;
    // Dividing the limit tests for overflow before the multiplication can wrap. With a scale of
    // 1024 the largest value accepted is 2^54 - 1.
    if (value > std::numeric_limits<std::uint64_t>::max() / scale) return false;
    *bytes = value * scale;
    return true;
}

}  // namespace

bool parseMemoryInfo(const std::string& text, std::uint64_t* available, std::uint64_t* total) {
    std::uint64_t memTotal = 0, memAvailable = 0, memFree = 0, buffers = 0, cached = 0;
    bool hasTotal = false, hasAvailable = false, hasFree = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string rest = line.substr(colon + 1);
        if (name == "MemTotal")
            hasTotal = parseBytes(rest, &memTotal);
        else if (name == "MemAvailable")
            hasAvailable = parseBytes(rest, &memAvailable);
        else if (name == "MemFree")
            hasFree = parseBytes(rest, &memFree);
        else if (name == "Buffers")
            parseBytes(rest, &buffers);
        else if (name == "Cached")
            parseBytes(rest, &cached);
    }
    if (available) *available = 0;
    if (total) *total = 0;
    if (!hasTotal || memTotal == 0 || (!hasAvailable && !hasFree)) return false;
    // Without MemAvailable, 1000 kB free, 200 kB of buffers and 300 kB cached give 1500 kB, or
    // 1536000 bytes. A Buffers or Cached line that is absent or does not parse adds 0.
    std::uint64_t free = hasAvailable ? memAvailable : memFree + buffers + cached;
    // Keeps available <= total, so a caller can subtract the two unsigned values without wrapping.
    if (free > memTotal) free = memTotal;
    if (available) *available = free;
    if (total) *total = memTotal;
    return true;
}

bool readMemoryStatus(std::uint64_t* available, std::uint64_t* total) {
    if (available) *available = 0;
    if (total) *total = 0;
    std::ifstream in("/proc/meminfo");
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return parseMemoryInfo(text.str(), available, total);
}

}  // namespace TolvPlatform
