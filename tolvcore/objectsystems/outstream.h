#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tolvcore/inputoutput/endian.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvcore/objectsystems/stream.h"

namespace TolvCore {

// Writes an object stream: gives every object reachable from topLevelObjects an id,
// writes every object once, in id order, and stores links as ids.
//
// The body has an exact size known before the first byte is written (the sum of the
// objects' byteSize plus 16 per top-level label). It is written through a staging area
// of at most 1 MiB; large blocks go straight to the output stream. Bytes that the
// objects leave unwritten are zeros.
//
// One thread at a time.
class OutStream : public Stream {
public:
    explicit OutStream(const std::string& name = std::string());
    ~OutStream() override;
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;

    // Writes the version tag and the body of every object reachable from
    // topLevelObjects. False when the output stream is not good before or after, or when
    // an object wrote a different number of bytes than its byteSize (such a stream
    // would not load back).
    bool save(std::ostream& out, const std::string& version);

    // The objects the caller saves; each appended at most once before save.
    std::vector<Object*> topLevelObjects;

    const std::string& name() const { return mName; }
    // The version tag of the current save.
    std::string version() const { return mVersion; }
    void setVersion(const std::string& version) { mVersion = version; }

    // The id the current save gave the object; 0 for none or an unknown object.
    int32_t idOf(const Object* object) const;
    // Gives the object the next id (1 for the first) unless it has one already; true
    // when the object was new. Called by Object::registerForSave.
    bool registerObject(Object* object);

    // Typed writes. When fewer bytes remain in the body than a write needs, the position
    // moves to the end, the save is marked failed and the write returns false.
    bool writeInt32(int32_t value) { return writeValue(value); }
    bool writeUInt32(uint32_t value) { return writeValue(value); }
    bool writeInt64(int64_t value) { return writeValue(value); }
    bool writeUInt64(uint64_t value) { return writeValue(value); }
    bool writeFloat(float value) { return writeValue(value); }
    bool writeDouble(double value) { return writeValue(value); }
    // True as a 32-bit integer with all bits set, false as 0.
    bool writeBool(bool value) { return writeValue(int32_t(value ? -1 : 0)); }
    // The bytes as they are; a count of 0 or less writes nothing.
    bool writeBytes(int64_t count, const void* source);
    // Length, bytes, zero padding to a multiple of 4.
    bool writeString(const std::string& text);
    // count values of 1, 2, 4 or 8 bytes as one little-endian block, without a count;
    // a count of 0 or less writes nothing and returns true.
    template <typename T>
    bool writeArray(int64_t count, const T* values);

    // Position in the body, and where the current record began (at its class name).
    uint64_t position() const { return mPosition; }
    uint64_t recordStart() const { return mRecordStart; }
    bool failed() const { return mFailed; }

    // Reports "Mismatched bytes during save: saved = %d, required = %d." and marks the
    // save failed when the two differ. Returns true when they are equal.
    bool checkSavedBytes(uint64_t saved, uint64_t required);

private:
    template <typename T>
    bool writeValue(T value);
    bool put(uint64_t n, const void* source);
    void flush();
    void writeObjects(std::ostream& out);

    std::string mName;
    std::string mVersion;

    std::unordered_map<const Object*, int32_t> mIds;
    std::vector<Object*> mObjectsById;  // entry 0 is the null object

    std::ostream* mOut = nullptr;  // set while a body is written
    uint64_t mTotal = 0;
    uint64_t mPosition = 0;  // logical; moves to the end on a failed write
    uint64_t mEmitted = 0;   // bytes handed to the output stream
    uint64_t mRecordStart = 0;
    bool mFailed = false;
    std::vector<char> mStaging;
    size_t mStaged = 0;
};

template <typename T>
bool OutStream::writeValue(T value) {
    if (!Endian::hostIsLittleEndian() && sizeof(T) > 1) Endian::swapBytes(sizeof(T), &value);
    return put(sizeof(T), &value);
}

template <typename T>
bool OutStream::writeArray(int64_t count, const T* values) {
    static_assert(std::is_arithmetic<T>::value, "arrays of numbers only");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                  "elements of 1, 2, 4 or 8 bytes");
    if (count <= 0) return true;
    if (Endian::hostIsLittleEndian() || sizeof(T) == 1)
        return put(uint64_t(count) * sizeof(T), values);
    for (int64_t i = 0; i < count; ++i)
        if (!writeValue(values[i])) return false;
    return true;
}

}  // namespace TolvCore
