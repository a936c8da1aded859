#include "app/cache/pointcloudcache.h"

#include <stdexcept>

PointCloudCache::PointCloudCache(uint64_t budget) : mBudget(budget) {}
PointCloudCache::~PointCloudCache() = default;

TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> PointCloudCache::load(const std::string&,
                                                                           int) {
    throw std::logic_error("PointCloudCache::load: not built yet");
}
bool PointCloudCache::contains(const std::string&, int) { return false; }
void PointCloudCache::unloadAll() {}
void PointCloudCache::clear() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mEntries.clear();
}
uint64_t PointCloudCache::costOf(uint64_t points, uint64_t mainPoints) {
    return points <= mainPoints ? 0 : 19 * (points - mainPoints) + 288;
}
std::deque<PointCloudCache::Entry> PointCloudCache::entries() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mEntries;
}
void PointCloudCache::dropDensePoints(Entry&) {}
uint64_t PointCloudCache::usage() const { return 0; }

uint32_t readPointCloudPointCount(const std::string&, int) {
    throw std::invalid_argument("invalid file");
}
