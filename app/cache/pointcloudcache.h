#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "tolvcore/memory/smartpointer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

// The process-wide store of loaded native point clouds (".kcl"), keyed by file path. A
// cloud always holds all its main points and dense points up to the number asked for; the
// dense points of all entries are held under a budget in bytes and dropped, least recently
// used first, when a load needs room.
//
// Any thread may call it; every operation holds the cache's lock for its whole length,
// file reading included. A cloud handed out stays valid and unchanged for as long as the
// caller holds its SmartPointer: dropping dense points of a cloud that a caller still
// holds replaces the cached cloud by a copy without them instead of changing the caller's.
class PointCloudCache {
public:
    struct Entry {
        std::string filePath;  // as the caller gave it, compared byte for byte
        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud;
        uint32_t pointsLoaded = 0;  // main plus dense points the cloud holds
    };

    // budget: bytes the dense points may take; 0 means no limit.
    explicit PointCloudCache(uint64_t budget);
    ~PointCloudCache();
    PointCloudCache(const PointCloudCache&) = delete;
    PointCloudCache& operator=(const PointCloudCache&) = delete;

    // The cloud of the file with at least `points` points (main plus dense, as far as the
    // file has them); -1 means every point of the file. Throws std::invalid_argument
    // "invalid file" for another extension or a file that does not load, and
    // std::length_error "cache too small" when the asked dense points alone exceed the
    // budget.
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> load(const std::string& filePath,
                                                              int points);
    // Whether load with these arguments would be answered from memory.
    bool contains(const std::string& filePath, int points);
    // Drops the dense points of every cached cloud; the entries stay.
    void unloadAll();
    // Removes every entry; callers' clouds live on.
    void clear();

    // Bytes the dense points of P points take against N main points: 0 when P <= N, else
    // 19 * (P - N) + 288.
    static uint64_t costOf(uint64_t points, uint64_t mainPoints);

    uint64_t budget() const;
    // A new budget (0: no limit), used from the next load on; what is cached stays.
    void setBudget(uint64_t budget);
    // A copy of the entries, least recently used first (for diagnostics and tests).
    std::deque<Entry> entries() const;

private:
    void dropDensePoints(Entry& entry);
    uint64_t usage() const;

    std::deque<Entry> mEntries;
    uint64_t mBudget;  // under mMutex
    mutable std::recursive_mutex mMutex;
};

// The number of main points of the first stereo point cloud of a native file, plus its
// dense points when flags has the bit of value 2 (1: main points, 3: all points). Reads the
// header, the table and the object stream, never a dense block, and extracts no embedded
// camera image. Throws std::invalid_argument "invalid file" for another extension, an
// unreadable file, a foreign stream or a file without a stereo point cloud. Takes no lock.
uint32_t readPointCloudPointCount(const std::string& filePath, int flags);
