/*
 * Writes and reads a container of objects, point clouds and RGB image records as one stream
 * record. Saving takes two passes: registerForSave announces the referenced objects to the stream,
 * then save writes their ids, the image sizes and the raw pixels. Loading mirrors this: load reads
 * ids and pixels but leaves the pointers empty, and resolveLinks connects them afterwards. save,
 * load and byteSize spell out the same layout and have to change together, because both directions
 * check their byte count against byteSize.
 */
#include "tolvdax/container/kippucontainer.h"

#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"

namespace TolvDax {

namespace {

void addClassFactory() {
    TolvCore::insertObjectFactory(KippuContainer::staticClassName(),
                                  &TolvCore::objectFactory<KippuContainer>);
}

uint64_t pixelBytes(const KippuImageRecord& record) {
    return uint64_t(record.width) * record.height * 3;
}

}  // namespace

bool registerKippuContainerFactory() {
    // The header's registrar constant exists once per source file that includes it, so this runs
    // several times at start-up; all those calls share this one flag.
    static bool registered = false;
    return TolvCore::registerClassFunctions(registered, &addClassFactory, nullptr);
}

KippuContainer::~KippuContainer() {
    // Records first (their pixels and owners), then the lists in reverse order.
    imageRecords.clear();
    pointClouds.clear();
    objects.clear();
}

void KippuContainer::load(TolvCore::InStream& stream) {
    Object::load(stream);
    int32_t objectCount = 0, cloudCount = 0, recordCount = 0;
    stream.readInt32(objectCount);
    stream.readInt32(cloudCount);
    stream.readInt32(recordCount);
    // Every count is checked against the bytes that remain before anything is sized: links
    // take 4 bytes each, a record at least 12.
    if (!stream.readArray(objectCount, mObjectIds) ||
        !stream.readArray(cloudCount, mPointCloudIds) || recordCount < 0 ||
        !stream.canRead(recordCount, 12)) {
        stream.fail();
        return;
    }
    objects.assign(mObjectIds.size(), TolvCore::SmartPointer<TolvCore::Object>());
    pointClouds.assign(mPointCloudIds.size(), TolvCore::SmartPointer<PointCloud>());
    // Cleared and resized, not assigned like the lists above: a record owns its pixels through a
    // unique_ptr and cannot be copied.
    imageRecords.clear();
    imageRecords.resize(size_t(recordCount));
    mOwnerIds.assign(size_t(recordCount), 0);
    for (int32_t i = 0; i < recordCount; ++i) {
        KippuImageRecord& record = imageRecords[size_t(i)];
        int32_t width = 0, height = 0;
        stream.readInt32(mOwnerIds[size_t(i)]);
        stream.readInt32(width);
        stream.readInt32(height);
        record.width = uint32_t(width);
        record.height = uint32_t(height);
        const uint64_t bytes = pixelBytes(record);
        // The upper limit is tested first so that the cast to a signed count cannot turn negative.
        if (bytes > uint64_t(INT64_MAX) || !stream.canRead(int64_t(bytes), 1)) {
            stream.fail();
            return;
        }
        // An empty image keeps a null buffer, and no pixel bytes follow its 12-byte head.
        if (bytes == 0) continue;
        record.pixels.reset(new uint8_t[bytes]);
        stream.readBytes(int64_t(bytes), record.pixels.get());
    }
    stream.checkLoadedBytes(stream.position() - stream.recordStart(), byteSize(stream.version()));
}

void KippuContainer::resolveLinks(TolvCore::InStream& stream) {
    // Id 0 means no object and leaves the pointer empty. The second bound matters after a load
    // that stopped early, when a list and its ids can differ in length.
    for (size_t i = 0; i < objects.size() && i < mObjectIds.size(); ++i)
        if (mObjectIds[i] != 0) stream.resolveLink(objects[i], mObjectIds[i]);
    for (size_t i = 0; i < pointClouds.size() && i < mPointCloudIds.size(); ++i)
        if (mPointCloudIds[i] != 0) stream.resolveLink(pointClouds[i], mPointCloudIds[i]);
    for (size_t i = 0; i < imageRecords.size() && i < mOwnerIds.size(); ++i)
        if (mOwnerIds[i] != 0) stream.resolveLink(imageRecords[i].owner, mOwnerIds[i]);
    mObjectIds.clear();
    mPointCloudIds.clear();
    mOwnerIds.clear();
}

bool KippuContainer::registerForSave(TolvCore::OutStream& stream) {
    // A false result ends the walk, so objects that refer back to this container do not recurse
    // without end.
    if (!Object::registerForSave(stream)) return false;
    // Each object registers itself once; an object known to the stream returns at once.
    for (const auto& object : objects)
        if (object) object->registerForSave(stream);
    for (const auto& cloud : pointClouds)
        if (cloud) cloud->registerForSave(stream);
    for (const KippuImageRecord& record : imageRecords)
        if (record.owner) record.owner->registerForSave(stream);
    return true;
}

void KippuContainer::save(TolvCore::OutStream& stream) {
    const uint64_t start = stream.position();
    Object::save(stream);
    stream.writeInt32(int32_t(objects.size()));
    stream.writeInt32(int32_t(pointClouds.size()));
    stream.writeInt32(int32_t(imageRecords.size()));
    for (const auto& object : objects) stream.writeInt32(stream.idOf(object.get()));
    for (const auto& cloud : pointClouds) stream.writeInt32(stream.idOf(cloud.get()));
    for (const KippuImageRecord& record : imageRecords) {
        stream.writeInt32(stream.idOf(record.owner.get()));
        stream.writeInt32(int32_t(record.width));
        stream.writeInt32(int32_t(record.height));
        const uint64_t bytes = pixelBytes(record);
        // A record without its buffer writes zeros, so the layout stays whole.
        if (bytes > 0 && record.pixels) {
            stream.writeBytes(int64_t(bytes), record.pixels.get());
        } else if (bytes > 0) {
            // The zero buffer is capped at 1 MiB and written repeatedly. A 1000 x 1000 record
            // needs 3000000 bytes: two full blocks of 1048576 and a last one of 902848.
            const std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(bytes, 1 << 20)), 0);
            for (uint64_t done = 0; done < bytes; done += zeros.size())
                stream.writeBytes(int64_t(std::min<uint64_t>(zeros.size(), bytes - done)),
                                  zeros.data());
        }
    }
    stream.checkSavedBytes(stream.position() - start, byteSize(stream.version()));
}

uint64_t KippuContainer::byteSize(const std::string& version) const {
    // The first 12 bytes are the three counts, the last 12 per record its owner id, width and
    // height. Two objects, one cloud and one 4 x 2 image add 12 + 8 + 4 + 12 + 24 = 60 bytes to
    // the base size.
    uint64_t size = Object::byteSize(version) + 12 + 4 * uint64_t(objects.size()) +
                    4 * uint64_t(pointClouds.size()) + 12 * uint64_t(imageRecords.size());
    for (const KippuImageRecord& record : imageRecords) size += pixelBytes(record);
    return size;
}

}  // namespace TolvDax
