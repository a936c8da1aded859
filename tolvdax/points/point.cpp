/*
 * Keeps a point's observations sorted by the image index of their cameras, hands out ids, and
 * reads and writes the point in a versioned stream format. addObservation sets up the order that
 * the binary search in findObservation relies on, and removeObservation erases without disturbing
 * it. load, save and byteSize describe the same record, so a change to one must be carried into
 * the others. New ids come from one counter shared by all points under a mutex.
 */
#include "tolvdax/points/point.h"

#include <algorithm>
#include <mutex>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/camera.h"

namespace TolvDax {

namespace {

// Versions are compared as strings, which gives the right order because they share a prefix and
// have four digits each.
const char* const kVersionLegacyLinks = "Tolvek_0424";  // the link list ends before it
const char* const kVersionId = "Tolvek_0427";
const char* const kVersionCompact = "Tolvek_0455";  // colour as bytes, no reserved fields

void addClassFactory() {
    TolvCore::insertObjectFactory(Point::staticClassName(), &TolvCore::objectFactory<Point>);
}

std::mutex& idMutex() {
    static std::mutex mutex;
    return mutex;
}
int32_t nextId = 0;  // guarded by idMutex()

uint32_t indexOf(const Camera* camera) {
    // The unsigned cast sorts negative indices after the others: -1 becomes 4294967295.
    return uint32_t(camera->imageIndex);
}

}  // namespace

bool registerPointFactory() {
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

// Follows the camera pointers, so each non-null camera must still exist when the point is
// destroyed.
Point::~Point() {
    attachments.clear();
    // The cameras lose this point: the first entry naming it takes the camera's last entry.
    for (const Observation& observation : observations) {
        if (!observation.camera) continue;
        std::vector<Camera::Observation>& list = observation.camera->observations;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].point == this) {
                list[i] = list.back();
                list.pop_back();
                break;
            }
    }
}

void Point::assignId() {
    std::lock_guard<std::mutex> lock(idMutex());
    id = nextId++;
}

bool Point::addObservation(Camera* camera, float x, float y) {
    const uint32_t index = indexOf(camera);
    auto at = observations.begin();
    // Stops at the first camera with a greater index: 7 added to 2, 5, 9 goes before the 9. The
    // camera's own list is not touched.
    while (at != observations.end() && index >= indexOf(at->camera)) {
        if (index == indexOf(at->camera)) {
            TOLV_LOG(0, "Cam coords already found");
            return false;
        }
        ++at;
    }
    observations.insert(at, Observation{camera, x, y});
    return true;
}

int Point::findObservation(const Camera* camera) const {
    if (observations.empty()) return -1;
    const uint32_t index = indexOf(camera);
    if (index < indexOf(observations.front().camera) || index > indexOf(observations.back().camera))
        return -1;
    const auto found = std::lower_bound(
        observations.begin(), observations.end(), index,
        [](const Observation& o, uint32_t value) { return indexOf(o.camera) < value; });
    if (found == observations.end() || indexOf(found->camera) != index) return -1;
    return int(found - observations.begin());
}

void Point::removeObservation(const Camera* camera) {
    int at = findObservation(camera);
    // Another camera with the same index may hold that place; never leave this one behind.
    if (at >= 0 && observations[size_t(at)].camera != camera) at = -1;
    // Compares pointers, so it also finds a camera whose index has changed since it was added; the
    // last match wins.
    if (at < 0)
        for (size_t i = 0; i < observations.size(); ++i)
            if (observations[i].camera == camera) at = int(i);
    if (at >= 0) observations.erase(observations.begin() + at);
}

void Point::load(TolvCore::InStream& stream) {
    Object::load(stream);
    const std::string version = stream.version();
    const bool compact = version >= kVersionCompact;
    int32_t reserved = 0;
    if (!compact) {
        stream.readInt32(reserved);
        stream.readInt32(reserved);
    }
    for (double& value : position) stream.readDouble(value);
    if (compact) {
        stream.readBytes(3, color);
    } else {
        for (uint8_t& component : color) {
            int32_t value = 0;
            stream.readInt32(value);
            component = uint8_t(value & 0xFF);
        }
        stream.readInt32(reserved);
    }
    mLegacyLinkCount = 0;
    if (version < kVersionLegacyLinks) {
        int32_t count = 0;
        stream.readInt32(count);
        // A negative count, or one the stream cannot supply, is refused before the loop depends on
        // it.
        if (count < 0 || !stream.canRead(count, 4)) {
            stream.fail();
            return;
        }
        for (int32_t i = 0; i < count; ++i) stream.readInt32(reserved);
        // The links themselves are dropped, but byteSize needs their number for the check below.
        mLegacyLinkCount = count;
    }
    if (version >= kVersionId) stream.readInt32(id);
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(version));
}

void Point::afterLoad(const std::string& /*directory*/) {
    if (id == -1) assignId();
}

void Point::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    // The compact layout and the id are written whatever the version, so the size check expects a
    // stream of Tolvek_0455 or later.
    for (double value : position) stream.writeDouble(value);
    stream.writeBytes(3, color);
    stream.writeInt32(id);
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

uint64_t Point::byteSize(const std::string& version) const {
    // 48 is two reserved fields, three doubles, three colour ints and a last reserved field (8 +
    // 24 + 12 + 4); 27 is the doubles and three colour bytes.
    uint64_t size = Object::byteSize(version) + (version < kVersionCompact ? 48 : 27);
    if (version < kVersionLegacyLinks) size += 4 + 4 * uint64_t(mLegacyLinkCount);
    if (version >= kVersionId) size += 4;
    return size;
}

}  // namespace TolvDax
