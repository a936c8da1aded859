#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tolvcore/inputoutput/bufferio.h"
#include "tolvcore/inputoutput/endian.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvcore/objectsystems/stream.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

// Reads an object stream: checks the version tag, creates every object by its class
// name through the factory map, lets each object read its own fields, turns stored ids
// into pointers and hands the top-level objects to the caller.
//
// A load succeeds only when every record was read whole: a read past the end of the
// body, a string or count that claims more bytes than remain, an unknown or abstract
// class, or an object whose bytes read differ from its byteSize make the load return
// false. All objects built by a failed load are destroyed and topLevelObjects is left
// empty, so the caller never sees half-filled objects.
//
// Counted links (SmartPointer) own their targets, so they must form no cycle: a counted
// link from an object to itself, or one that closes a loop of counted links, fails the load
// (a damaged stream can hold either; deleting such objects would free them twice). An
// exception from a class's load, resolveLinks or afterLoad fails the load as well.
//
// Ownership after a successful load: the caller owns each of topLevelObjects, and takes it
// by handing it to a SmartPointer (for example SmartPointer<Object>). That pointer's count
// joins the counts of any counted links that also reach the object, so the object is deleted
// once, by whichever lets go last. A plain delete is right only for a top-level object that
// no counted link reaches. Every other object is owned through the links that reach it. A
// damaged stream can still load consistently with an object that no link reaches; such an
// object is not deleted by the stream, since its destructor could release counted links
// that other objects rely on.
//
// Every count read from the stream is checked against the bytes that remain before
// anything is allocated (canRead, the vector form of readArray, readString).
//
// The body is read through a window of at most 1 MiB; large blocks (point and index
// arrays) are read straight from the input stream into their destination.
//
// One thread at a time; the factory map is only read.
class InStream : public Stream {
public:
    explicit InStream(const std::string& name = std::string());
    ~InStream() override;
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    // Loads length bytes (version tag and body) from the stream's current position.
    // Accepts the tags from "Tolvek_0400" up to expectedVersion. directory is handed to
    // every object's afterLoad. On success the caller owns topLevelObjects.
    bool load(std::istream& in, uint64_t length, const std::string& directory,
              const std::string& expectedVersion);
    // Loads the records of a body held in memory (the version must be set already by
    // load; a stream used this way directly reads with the version given to setVersion).
    bool loadObjects(uint64_t length, const void* body, const std::string& directory);

    // The objects whose records carry the top-level label, in stream order.
    std::vector<Object*> topLevelObjects;

    const std::string& name() const { return mName; }
    // The version tag of the current load; classes choose their layout with it.
    std::string version() const { return mVersion; }
    void setVersion(const std::string& version) { mVersion = version; }

    // Typed reads. When fewer bytes remain than a read needs, the position moves to the
    // end, the destination is left unchanged, the load is marked failed and the read
    // returns false, so every later read fails too.
    bool readInt32(int32_t& value) { return readValue(value); }
    bool readUInt32(uint32_t& value) { return readValue(value); }
    bool readInt64(int64_t& value) { return readValue(value); }
    bool readUInt64(uint64_t& value) { return readValue(value); }
    bool readFloat(float& value) { return readValue(value); }
    bool readDouble(double& value) { return readValue(value); }
    // A 32-bit integer; any value other than 0 reads as true.
    bool readBool(bool& value);
    // The bytes as they are; a count of 0 or less reads nothing and returns true.
    bool readBytes(int64_t count, void* destination);
    // A length of 0 or less gives an empty text and reads nothing more. A length that
    // runs past the end gives an empty text, moves to the end and fails the load.
    bool readString(std::string& text);

    // count values of 1, 2, 4 or 8 bytes as one little-endian block.
    template <typename T>
    bool readArray(int64_t count, T* values);
    // The same into a vector, resized to count only after the count has been checked
    // against the bytes that remain.
    template <typename T>
    bool readArray(int64_t count, std::vector<T>& values);

    // True when count elements of elementSize bytes fit in the bytes that remain.
    // Otherwise moves to the end, fails the load and returns false. Call it with every
    // count read from the stream before allocating for it.
    bool canRead(int64_t count, uint64_t elementSize);

    // Position in the body, bytes that remain, and where the current record began (at
    // its class name, behind a top-level label).
    uint64_t position() const { return mBufferStart + mBuffer.position(); }
    uint64_t remaining() const { return mBodySize - position(); }
    uint64_t recordStart() const { return mRecordStart; }

    // Marks the current load as failed (damaged data found by a class).
    void fail() { mFailed = true; }
    bool failed() const { return mFailed; }

    // Reports "Mismatched bytes during load: loaded = %d, required = %d." and fails the
    // load when the two differ. Returns true when they are equal.
    bool checkLoadedBytes(uint64_t loaded, uint64_t required);

    // Records a loaded object under its id (the first object of an id keeps it) and
    // appends it to the loaded objects. Called by Object::load.
    void recordObject(int32_t id, Object* object);
    // The object loaded under the id, or none.
    Object* objectById(int32_t id) const;

    // The object stored under the id; 0 gives none silently, an id that no loaded object
    // carries reports "Unexpected link failure." and gives none.
    Object* resolveLink(int32_t id);
    // Sets the link from the id stored for it. A target of another class than the link's
    // is reported as "Unexpected link failure." and the link becomes none.
    template <typename T>
    void resolveLink(T*& link, int32_t id);
    // The same for a counted link, which then holds a reference to its target. A link
    // from the resolving object to itself, or one that would close a cycle of counted
    // links, becomes none and fails the load.
    template <typename T>
    void resolveLink(SmartPointer<T>& link, int32_t id);
    // Records a counted link from the object whose links are being resolved to the
    // target; false (and the load marked failed) when it would close a cycle. Outside a
    // load every link is accepted.
    bool acceptCountedLink(const Object* target);

private:
    template <typename T>
    bool readValue(T& value);
    // Copies n bytes of the body to destination, refilling the window from the input
    // stream when needed. Fails the load when fewer than n bytes remain.
    bool take(uint64_t n, void* destination);
    bool skip(uint64_t n);
    void moveToEnd();
    bool refillWindow();
    bool readRecords(const std::string& directory);
    bool resolveAndFinish(const std::string& directory);
    void discardLoad();
    void discardLinkedLoad();
    void reset();

    template <typename T>
    T* typedTarget(int32_t id);

    std::string mName;
    std::string mVersion;

    std::map<int32_t, Object*> mIdMap;
    std::vector<Object*> mLoaded;   // recorded objects, in stream order
    std::vector<Object*> mCreated;  // every object the factories built in this load

    // The counted links made while links are resolved: holder to targets.
    std::unordered_map<const Object*, std::vector<const Object*>> mCountedLinks;
    const Object* mResolving = nullptr;  // the object whose resolveLinks runs

    BufferIO mBuffer;           // the body in memory, or the current window of it
    uint64_t mBufferStart = 0;  // body position of the buffer's first byte
    uint64_t mBodySize = 0;
    uint64_t mRecordStart = 0;
    bool mFailed = false;

    std::istream* mSource = nullptr;  // set while a body is read from an input stream
    uint64_t mSourceRemaining = 0;    // body bytes still in the input stream
    std::unique_ptr<unsigned char[]> mWindow;
    uint64_t mWindowCapacity = 0;
};

template <typename T>
bool InStream::readValue(T& value) {
    T read;
    if (!take(sizeof(T), &read)) return false;
    if (!Endian::hostIsLittleEndian() && sizeof(T) > 1) Endian::swapBytes(sizeof(T), &read);
    value = read;
    return true;
}

template <typename T>
bool InStream::readArray(int64_t count, T* values) {
    static_assert(std::is_arithmetic<T>::value, "arrays of numbers only");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                  "elements of 1, 2, 4 or 8 bytes");
    if (count <= 0) return true;
    if (!canRead(count, sizeof(T)) || !take(uint64_t(count) * sizeof(T), values)) return false;
    if (!Endian::hostIsLittleEndian() && sizeof(T) > 1) Endian::swapArray(sizeof(T), count, values);
    return true;
}

template <typename T>
bool InStream::readArray(int64_t count, std::vector<T>& values) {
    if (count <= 0) {
        values.clear();
        return count == 0 || canRead(count, sizeof(T));
    }
    if (!canRead(count, sizeof(T))) return false;
    values.resize(size_t(count));
    return readArray(count, values.data());
}

template <typename T>
T* InStream::typedTarget(int32_t id) {
    static_assert(std::is_base_of<Object, T>::value, "links point to persistent objects");
    Object* target = resolveLink(id);
    if (!target) return nullptr;
    T* typed = dynamic_cast<T*>(target);
    if (!typed) TOLV_ASSERT(false, "Unexpected link failure.");
    return typed;
}

template <typename T>
void InStream::resolveLink(T*& link, int32_t id) {
    link = typedTarget<T>(id);
}

template <typename T>
void InStream::resolveLink(SmartPointer<T>& link, int32_t id) {
    T* target = typedTarget<T>(id);
    if (target && !acceptCountedLink(target)) target = nullptr;
    link = target;
}

}  // namespace TolvCore
