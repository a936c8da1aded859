#include "app/cache/pointcloudcache.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/posix/regularfilestream.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/threads/mutex.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

using TolvOmbrin::OmbrinContainer;
using TolvOmbrin::StereoPointCloud;

namespace {

using CloudPointer = TolvCore::SmartPointer<StereoPointCloud>;

[[noreturn]] void invalidFile() {
    throw std::invalid_argument("invalid file");
}

// The extension with its dot, lower-cased byte by byte; empty when the name has none.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension;
}

void requireNativeExtension(const std::string& path) {
    if (extensionOf(path) != ".kcl") invalidFile();
}

// The first stereo point cloud of a loaded container; "invalid file" when there is none.
CloudPointer firstCloud(const OmbrinContainer& container) {
    if (container.stereoPointClouds.empty() || !container.stereoPointClouds.front()) invalidFile();
    return container.stereoPointClouds.front();
}

uint32_t pointsOf(const StereoPointCloud& cloud) {
    return uint32_t(uint64_t(cloud.points.cols()) + uint64_t(cloud.densePoints.cols()));
}

// The cloud without its dense points, sharing the cameras.
CloudPointer mainPointsOf(const StereoPointCloud& cloud) {
    CloudPointer copy(new StereoPointCloud);
    copy->name = cloud.name;
    copy->transform = cloud.transform;
    copy->points = cloud.points;
    copy->normals = cloud.normals;
    copy->colours = cloud.colours;
    copy->visibilityIndex = cloud.visibilityIndex;
    copy->visibility = cloud.visibility;
    copy->cameras = cloud.cameras;
    copy->pointSpacing = cloud.pointSpacing;
    return copy;
}

}  // namespace

uint32_t readPointCloudPointCount(const std::string& filePath, int flags) {
    requireNativeExtension(filePath);
    TolvPlatform::RegularFileStream in(filePath);
    if (!in.good()) invalidFile();
    TolvOmbrin::OmbrinContainerHeader header;
    std::vector<TolvOmbrin::OmbrinContainerEntry> entries;
    if (!OmbrinContainer::peek(in, header, entries)) invalidFile();
    const int64_t streamSize = header.objectStreamSize;
    if (streamSize < 0) invalidFile();

    // No directory: a count extracts no embedded camera image.
    TolvCore::InStream stream("dummy");
    if (!stream.load(in, uint64_t(streamSize), std::string(), "Tolvek_0458")) invalidFile();
    std::vector<TolvCore::SmartPointer<TolvCore::Object>> owners(stream.topLevelObjects.begin(),
                                                                 stream.topLevelObjects.end());
    stream.topLevelObjects.clear();
    const auto* container =
        owners.empty() ? nullptr : dynamic_cast<const OmbrinContainer*>(owners.front().get());
    if (!container) invalidFile();
    uint32_t count = uint32_t(firstCloud(*container)->points.cols());

    if (flags & 2) {
        if (entries.empty()) invalidFile();
        in.clear();
        in.seekg(entries.front().offset);
        char record[TolvOmbrin::kOmbrinDenseRecordSize];
        if (!in.read(record, sizeof(record))) invalidFile();
        const int32_t dense = StereoPointCloud::peekDenseData(in);
        if (dense > 0) count += uint32_t(dense);
    }
    return count;
}

PointCloudCache::PointCloudCache(uint64_t budget) : mBudget(budget) {}

uint64_t PointCloudCache::budget() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mBudget;
}

void PointCloudCache::setBudget(uint64_t budget) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mBudget = budget;
}

PointCloudCache::~PointCloudCache() = default;

uint64_t PointCloudCache::costOf(uint64_t points, uint64_t mainPoints) {
    return points <= mainPoints ? 0 : 19 * (points - mainPoints) + 288;
}

TolvCore::SmartPointer<StereoPointCloud> PointCloudCache::load(const std::string& filePath,
                                                               int points) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // -1 (or any negative number) asks for every point of the file.
    const uint32_t wanted = points < 0 ? readPointCloudPointCount(filePath, 3) : uint32_t(points);

    auto found = std::find_if(mEntries.begin(), mEntries.end(),
                              [&](const Entry& e) { return e.filePath == filePath; });
    if (found != mEntries.end() && found->pointsLoaded >= wanted) {
        std::rotate(found, found + 1, mEntries.end());
        return mEntries.back().cloud;
    }

    requireNativeExtension(filePath);
    if (mBudget != 0) {
        const uint64_t need = costOf(wanted, readPointCloudPointCount(filePath, 1));
        if (mBudget < need) throw std::length_error("cache too small");
        // Oldest use first, until the new dense points fit.
        for (Entry& entry : mEntries) {
            if (usage() + need <= mBudget) break;
            dropDensePoints(entry);
        }
    }

    TolvPlatform::RegularFileStream in(filePath);
    if (!in.good()) invalidFile();
    OmbrinContainer container;
    if (!container.load(in, int(std::min<uint32_t>(wanted, uint32_t(INT_MAX))))) invalidFile();
    const CloudPointer cloud = firstCloud(container);
    const uint32_t loaded = pointsOf(*cloud);

    found = std::find_if(mEntries.begin(), mEntries.end(),
                         [&](const Entry& e) { return e.filePath == filePath; });
    if (found == mEntries.end()) {
        mEntries.push_back(Entry{filePath, cloud, loaded});
    } else {
        // The old cloud stays as it is for whoever still holds it.
        found->cloud = cloud;
        found->pointsLoaded = loaded;
        std::rotate(found, found + 1, mEntries.end());
    }
    return cloud;
}

bool PointCloudCache::contains(const std::string& filePath, int points) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const uint32_t wanted = points < 0 ? readPointCloudPointCount(filePath, 3) : uint32_t(points);
    for (const Entry& entry : mEntries)
        if (entry.filePath == filePath) return entry.pointsLoaded >= wanted;
    return false;
}

void PointCloudCache::unloadAll() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (Entry& entry : mEntries) dropDensePoints(entry);
}

void PointCloudCache::clear() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mEntries.clear();
}

std::deque<PointCloudCache::Entry> PointCloudCache::entries() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mEntries;
}

void PointCloudCache::dropDensePoints(Entry& entry) {
    if (!entry.cloud) return;
    if (entry.cloud->densePoints.cols() > 0) {
        // Only the cache holds the cloud: nobody can be reading it, and nobody can get it
        // except through the cache, whose lock is held. Otherwise a caller may be reading
        // the dense points right now; the entry then takes a copy without them and the
        // caller's cloud is freed when the caller lets go of it.
        if (TolvCore::SmartPointerRegistry::count(entry.cloud.get()) <= 1)
            entry.cloud->clearDenseData();
        else
            entry.cloud = mainPointsOf(*entry.cloud);
    }
    entry.pointsLoaded = pointsOf(*entry.cloud);
}

uint64_t PointCloudCache::usage() const {
    uint64_t sum = 0;
    for (const Entry& entry : mEntries)
        if (entry.cloud) sum += costOf(entry.pointsLoaded, uint64_t(entry.cloud->points.cols()));
    return sum;
}
