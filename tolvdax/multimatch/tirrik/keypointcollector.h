#pragma once

#include <mutex>
#include <vector>

struct TirrikKeypoint;

// The accepted keypoints of one refined level, appended by that level's refiner rows.
struct KeypointCollector {
    std::mutex mutex;                        // held only for one append
    std::vector<TirrikKeypoint*> keypoints;  // guarded by mutex; completion order
};
