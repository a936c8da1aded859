/*
 * Reads and writes a container of shared objects and plain records as a versioned binary stream.
 * Links are stored as numeric ids: load keeps the ids in member lists and leaves the pointers
 * empty, and resolveLinks must follow to turn them into pointers. Saving also takes two passes,
 * since registerForSave has to announce the linked objects before save asks the stream for their
 * ids. The byteSize function repeats the layout as arithmetic, and both load and save check their
 * byte counts against it. A change of the layout therefore has to be made in load, save and
 * byteSize together.
 */
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvOmbrin {

namespace {
void addClassFactory() {
    TolvCore::insertObjectFactory(OmbrinContainer::staticClassName(),
                                  &TolvCore::objectFactory<OmbrinContainer>);
}
}  // namespace

bool registerOmbrinContainerFactory() {
    // Being static, the flag outlives the call, so repeated calls hand over the same flag instead
    // of a fresh one.
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

// NaN marks a position that has not been set. It compares unequal even to itself, so test for it
// with std::isnan and not with ==.
OmbrinContainer::NamedPointRecord::NamedPointRecord() {
    position[0] = position[1] = position[2] = std::numeric_limits<double>::quiet_NaN();
}

OmbrinContainer::OmbrinContainer() = default;
// The base is copied here and the members by the assignment operator, so a new field needs to be
// added in that one place only.
OmbrinContainer::OmbrinContainer(const OmbrinContainer& other) : TolvCore::Object(other) {
    *this = other;
}
// The id lists that load fills are not copied. Copy a loaded container only after resolveLinks, or
// the copy has empty links and no ids to resolve them from.
OmbrinContainer& OmbrinContainer::operator=(const OmbrinContainer& other) {
    if (this == &other) return *this;
    name = other.name;
    cameras = other.cameras;
    pointClouds = other.pointClouds;
    stereoPointClouds = other.stereoPointClouds;
    stereoMeshes = other.stereoMeshes;
    stereoTexturedMeshes = other.stereoTexturedMeshes;
    imageRecords = other.imageRecords;
    boxRecords = other.boxRecords;
    namedPointRecords = other.namedPointRecords;
    stamp = other.stamp;
    return *this;
}
OmbrinContainer::~OmbrinContainer() = default;

void OmbrinContainer::addStereoPointCloud(const TolvCore::SmartPointer<StereoPointCloud>& cloud) {
    stereoPointClouds.push_back(cloud);
}

// byteSize measures this string itself, so no separate size constant has to follow when its length
// changes.
std::string OmbrinContainer::writerStamp() {
    // Two fixed 224-bit constants around the application version.
    return std::string("9e3779b97f4a7c15f39cc0605cedc8341082276bf3a27251f86c6a11") + "5.003" +
           "d0c18e952768c8d4a5b1f0e3c6d2a8b9f4e7c1d3a5b6e8f0c2d4a6b8";
}

namespace {

// Versions are compared as strings, which gives numeric order only because the prefix is the same
// and the number always has four digits: "Tolvek_0448" is above "Tolvek_0414" because '4' is above
// '1' in the tenth character. Keep that form for new entries.
const char* const kV0413 = "Tolvek_0413";  // textured meshes
const char* const kV0414 = "Tolvek_0414";  // image records
const char* const kV0448 = "Tolvek_0448";  // box records
const char* const kV0449 = "Tolvek_0449";  // writer stamp
const char* const kV0458 = "Tolvek_0458";  // named points

// Reads a list's link ids into ids and sizes the list of pointers to match; false (load
// failed) for a negative count or one that the bytes left cannot hold.
template <typename T>
bool readLinks(TolvCore::InStream& stream, int32_t count, std::vector<int32_t>& ids,
               std::vector<TolvCore::SmartPointer<T>>& list) {
    if (count < 0 || !stream.readArray(count, ids)) return false;
    // Replaces whatever the list held, so no pointer from before the load survives, and position i
    // in the list belongs to position i in ids.
    list.assign(ids.size(), TolvCore::SmartPointer<T>());
    return true;
}

// An id of 0 stands for no object and leaves the pointer empty. The loop stops at the shorter of
// the two lists, so an empty id list resolves nothing.
template <typename T>
void resolveList(TolvCore::InStream& stream, std::vector<TolvCore::SmartPointer<T>>& list,
                 const std::vector<int32_t>& ids) {
    for (size_t i = 0; i < list.size() && i < ids.size(); ++i)
        if (ids[i] != 0) stream.resolveLink(list[i], ids[i]);
}

// Empty entries are written too, so the number of ids matches the count written earlier and the 4
// bytes per entry in byteSize.
template <typename T>
void writeLinks(TolvCore::OutStream& stream, const std::vector<TolvCore::SmartPointer<T>>& list) {
    for (const auto& item : list) stream.writeInt32(stream.idOf(item.get()));
}

// Three bytes per pixel. The cast comes first so that the product is formed in 64 bits: 40000 x
// 40000 pixels take 4,800,000,000 bytes, more than 32 bits can hold.
uint64_t imageBytes(const OmbrinContainer::ImageRecord& record) {
    return uint64_t(record.width) * record.height * 3;
}

}  // namespace

void OmbrinContainer::load(TolvCore::InStream& stream) {
    Object::load(stream);
    const std::string v = stream.version();
    // Streams older than the stamp leave it empty rather than keeping one from an earlier load.
    stamp.clear();
    if (v >= kV0449) stream.readString(stamp);

    // Counts that an older stream does not contain stay 0. All counts precede the first list, in
    // the order in which save writes them.
    int32_t cameraCount = 0, cloudCount = 0, stereoCount = 0, meshCount = 0;
    int32_t texturedCount = 0, imageCount = 0, boxCount = 0, namedCount = 0;
    stream.readInt32(cameraCount);
    stream.readInt32(cloudCount);
    stream.readInt32(stereoCount);
    stream.readInt32(meshCount);
    if (v >= kV0413) stream.readInt32(texturedCount);
    if (v >= kV0414) stream.readInt32(imageCount);
    if (v >= kV0448) stream.readInt32(boxCount);
    if (v >= kV0458) stream.readInt32(namedCount);
    // These three lists are filled only for newer versions, so they are emptied here, or
    // resolveLinks could use ids of an earlier load. The other id lists are read for every
    // version.
    mTexturedMeshIds.clear();
    mOwnerIds.clear();
    mObservationIds.clear();

    // Every count is checked against the bytes that remain before anything is sized.
    if (!readLinks(stream, cameraCount, mCameraIds, cameras) ||
        !readLinks(stream, cloudCount, mPointCloudIds, pointClouds) ||
        !readLinks(stream, stereoCount, mStereoPointCloudIds, stereoPointClouds) ||
        !readLinks(stream, meshCount, mStereoMeshIds, stereoMeshes) ||
        (v >= kV0413 &&
         !readLinks(stream, texturedCount, mTexturedMeshIds, stereoTexturedMeshes))) {
        stream.fail();
        return;
    }
    if (v >= kV0414) {
        // An image takes at least 12 bytes: owner id, width and height. Checking this first keeps
        // a damaged count from causing a huge allocation.
        if (imageCount < 0 || !stream.canRead(imageCount, 12)) {
            stream.fail();
            return;
        }
        // Clearing before the resize makes every record a new one, without an owner or pixels left
        // from before.
        imageRecords.clear();
        imageRecords.resize(size_t(imageCount));
        mOwnerIds.assign(size_t(imageCount), 0);
        for (int32_t i = 0; i < imageCount; ++i) {
            ImageRecord& record = imageRecords[size_t(i)];
            int32_t width = 0, height = 0;
            stream.readInt32(mOwnerIds[size_t(i)]);
            stream.readInt32(width);
            stream.readInt32(height);
            // The stream holds signed numbers. save casts back the same way, so a size above
            // 2147483647 survives the round trip.
            record.width = uint32_t(width);
            record.height = uint32_t(height);
            const uint64_t bytes = imageBytes(record);
            // The limit is tested before the cast, as a larger byte count would turn negative in
            // the signed argument of readArray.
            if (bytes > uint64_t(INT64_MAX) || !stream.readArray(int64_t(bytes), record.pixels)) {
                stream.fail();
                return;
            }
        }
    }
    if (v >= kV0448) {
        // A box is ten doubles, 3 + 3 + 4, hence 80 bytes.
        if (boxCount < 0 || !stream.canRead(boxCount, 80)) {
            stream.fail();
            return;
        }
        // The reads below write through data(), so a default BoxRecord must already hold 3, 3 and
        // 4 values.
        boxRecords.assign(size_t(boxCount), BoxRecord());
        for (BoxRecord& box : boxRecords) {
            stream.readArray(3, box.extent.data());
            stream.readArray(3, box.center.data());
            stream.readArray(4, box.rotation.data());
        }
    }
    // The minimum of 40 bytes is 8 + 4 + 4 + 24, for a point with an empty name and no
    // observations.
    if (v >= kV0458) {
        // weight, name length, observation count and position at least.
        if (namedCount < 0 || !stream.canRead(namedCount, 40)) {
            stream.fail();
            return;
        }
        namedPointRecords.assign(size_t(namedCount), NamedPointRecord());
        mObservationIds.assign(size_t(namedCount), std::vector<int32_t>());
        for (size_t i = 0; i < namedPointRecords.size(); ++i) {
            NamedPointRecord& point = namedPointRecords[i];
            stream.readDouble(point.weight);
            stream.readString(point.name);
            int32_t observations = 0;
            stream.readInt32(observations);
            // An observation is four 32-bit numbers, 16 bytes. The count is checked before the two
            // parallel lists are sized from it.
            if (observations < 0 || !stream.canRead(observations, 16)) {
                stream.fail();
                return;
            }
            point.observations.assign(size_t(observations), Observation());
            mObservationIds[i].assign(size_t(observations), 0);
            for (int32_t j = 0; j < observations; ++j) {
                Observation& o = point.observations[size_t(j)];
                stream.readInt32(mObservationIds[i][size_t(j)]);
                // The stream order is value1, value2, value0. save writes the same order, so
                // sorting the reads by name would swap the values.
                stream.readInt32(o.value1);
                stream.readInt32(o.value2);
                stream.readInt32(o.value0);
            }
            stream.readArray(3, point.position);
        }
    }
    // byteSize counts this program's stamp; a stream written by another writer may carry
    // a stamp of another length.
    uint64_t required = byteSize(v);
    // The subtraction cannot go below zero, because byteSize has added the same stamp length for
    // exactly these versions.
    if (v >= kV0449)
        required = required - TolvCore::Stream::stringByteSize(writerStamp()) +
                   TolvCore::Stream::stringByteSize(stamp);
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), required);
}

// Needs the id lists from load. They are emptied at the end, so a second call changes nothing.
void OmbrinContainer::resolveLinks(TolvCore::InStream& stream) {
    resolveList(stream, cameras, mCameraIds);
    resolveList(stream, pointClouds, mPointCloudIds);
    resolveList(stream, stereoPointClouds, mStereoPointCloudIds);
    resolveList(stream, stereoMeshes, mStereoMeshIds);
    resolveList(stream, stereoTexturedMeshes, mTexturedMeshIds);
    for (size_t i = 0; i < imageRecords.size() && i < mOwnerIds.size(); ++i)
        if (mOwnerIds[i] != 0) stream.resolveLink(imageRecords[i].owner, mOwnerIds[i]);
    for (size_t i = 0; i < namedPointRecords.size() && i < mObservationIds.size(); ++i) {
        auto& observations = namedPointRecords[i].observations;
        for (size_t j = 0; j < observations.size() && j < mObservationIds[i].size(); ++j)
            if (mObservationIds[i][j] != 0)
                stream.resolveLink(observations[j].object, mObservationIds[i][j]);
    }
    mCameraIds.clear();
    mPointCloudIds.clear();
    mStereoPointCloudIds.clear();
    mStereoMeshIds.clear();
    mTexturedMeshIds.clear();
    mOwnerIds.clear();
    mObservationIds.clear();
}

bool OmbrinContainer::registerForSave(TolvCore::OutStream& stream) {
    // A false result ends the walk here, which also stops the recursion when a child leads back to
    // this container.
    if (!Object::registerForSave(stream)) return false;
    // Each object registers its own children; one the stream knows returns at once.
    for (const auto& camera : cameras)
        if (camera) camera->registerForSave(stream);
    for (const auto& cloud : pointClouds)
        if (cloud) cloud->registerForSave(stream);
    for (const auto& cloud : stereoPointClouds)
        if (cloud) cloud->registerForSave(stream);
    for (const auto& mesh : stereoMeshes)
        if (mesh) mesh->registerForSave(stream);
    for (const auto& mesh : stereoTexturedMeshes)
        if (mesh) mesh->registerForSave(stream);
    // Owners and observed objects are reached only through records, yet save asks for their ids as
    // well, so they must be registered like the list entries.
    for (const ImageRecord& record : imageRecords)
        if (record.owner) record.owner->registerForSave(stream);
    for (const NamedPointRecord& point : namedPointRecords)
        for (const Observation& o : point.observations)
            if (o.object) o.object->registerForSave(stream);
    return true;
}

// Every section is written without a version test, so the size check at the end fits only a stream
// version that includes them all, from kV0458 on.
void OmbrinContainer::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    // Writes this program's own stamp, not the one load kept in the stamp member.
    stream.writeString(writerStamp());
    stream.writeInt32(int32_t(cameras.size()));
    stream.writeInt32(int32_t(pointClouds.size()));
    stream.writeInt32(int32_t(stereoPointClouds.size()));
    stream.writeInt32(int32_t(stereoMeshes.size()));
    stream.writeInt32(int32_t(stereoTexturedMeshes.size()));
    stream.writeInt32(int32_t(imageRecords.size()));
    stream.writeInt32(int32_t(boxRecords.size()));
    stream.writeInt32(int32_t(namedPointRecords.size()));
    writeLinks(stream, cameras);
    writeLinks(stream, pointClouds);
    writeLinks(stream, stereoPointClouds);
    writeLinks(stream, stereoMeshes);
    writeLinks(stream, stereoTexturedMeshes);
    for (const ImageRecord& record : imageRecords) {
        stream.writeInt32(stream.idOf(record.owner.get()));
        stream.writeInt32(int32_t(record.width));
        stream.writeInt32(int32_t(record.height));
        // A 4 x 2 image declares 24 bytes: with 20 in the buffer, 4 zeros follow, and with 30 only
        // the first 24 are written.
        const uint64_t bytes = imageBytes(record);
        // A buffer of another size still gives the record its declared size.
        const uint64_t have = std::min<uint64_t>(bytes, record.pixels.size());
        stream.writeBytes(int64_t(have), record.pixels.data());
        if (have < bytes) {
            const std::vector<uint8_t> zeros(size_t(bytes - have), 0);
            stream.writeBytes(int64_t(zeros.size()), zeros.data());
        }
    }
    for (const BoxRecord& box : boxRecords) {
        // Each part is written at its fixed length, so a box always takes 80 bytes. An extent of
        // two values gets 0.0 as its third, and surplus values are dropped.
        const std::vector<double>* parts[3] = {&box.extent, &box.center, &box.rotation};
        const size_t sizes[3] = {3, 3, 4};
        for (int p = 0; p < 3; ++p)
            for (size_t k = 0; k < sizes[p]; ++k)
                stream.writeDouble(k < parts[p]->size() ? (*parts[p])[k] : 0.0);
    }
    for (const NamedPointRecord& point : namedPointRecords) {
        stream.writeDouble(point.weight);
        stream.writeString(point.name);
        stream.writeInt32(int32_t(point.observations.size()));
        for (const Observation& o : point.observations) {
            stream.writeInt32(stream.idOf(o.object.get()));
            stream.writeInt32(o.value1);
            stream.writeInt32(o.value2);
            stream.writeInt32(o.value0);
        }
        stream.writeArray(3, point.position);
    }
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

// The 16 bytes are the four counts present in every version. Later sections add 4 for their count
// even when empty: two cameras and nothing else at kV0458 give 16 + 8 + 4 * 4 = 40 bytes besides
// the base and the stamp.
uint64_t OmbrinContainer::byteSize(const std::string& v) const {
    uint64_t size = Object::byteSize(v) + 16;
    if (v >= kV0449) size += TolvCore::Stream::stringByteSize(writerStamp());
    size += 4 * uint64_t(cameras.size() + pointClouds.size() + stereoPointClouds.size() +
                         stereoMeshes.size());
    if (v >= kV0413) size += 4 + 4 * uint64_t(stereoTexturedMeshes.size());
    if (v >= kV0414) {
        size += 4;
        for (const ImageRecord& record : imageRecords) size += 12 + imageBytes(record);
    }
    if (v >= kV0448) size += 4 + 80 * uint64_t(boxRecords.size());
    if (v >= kV0458) {
        size += 4;
        // A point with two observations takes 8 + 4 + 32 + 24 = 68 bytes plus its name.
        for (const NamedPointRecord& point : namedPointRecords)
            size += TolvCore::Stream::stringByteSize(point.name) + 8 + 4 +
                    16 * uint64_t(point.observations.size()) + 24;
    }
    return size;
}

}  // namespace TolvOmbrin
