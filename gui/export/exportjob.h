#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ExportServices;

// One group's part of an export run.
struct ExportJobStep {
    std::string groupName;
    std::function<int8_t()> exportGroup;  // 0 written, -1 failed; may throw
};

// The export job: runs the steps in order on a worker thread under the progress title
// "Exporting %1 Group(s)..." while the calling (GUI) thread waits, and returns one code per
// step in step order. A step that throws is logged ("Unable to export <name>." and the
// exception) and gives -1; the next step runs all the same.
std::vector<int8_t> runExportJob(const std::vector<ExportJobStep>& steps, unsigned globalTicks,
                                 const ExportServices& services);
