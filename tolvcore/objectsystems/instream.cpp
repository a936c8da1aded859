/*
 * Rebuilds a graph of objects from a tagged byte stream in two passes. The first walks the
 * records: a class name selects a factory, the new object reads its own fields, and its size is
 * checked. The second starts only when the whole body was read; it turns stored ids into pointers
 * and then lets the objects finish. The reads share one body position, mBufferStart plus the place
 * in mBuffer, and the mFailed flag, which decides whether the objects are handed over or deleted.
 */
#include "tolvcore/objectsystems/instream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace TolvCore {

namespace {

const char* const kVersionPrefix = "Tolvek_";
const char* const kLowestVersion = "Tolvek_0400";
const size_t kVersionLength = 11;  // "Tolvek_" and four digits
const char* const kTopLevelLabel = "Top Level";

// The window through which a body is read from an input stream, and the size from which
// a block skips the window and goes straight into its destination.
const uint64_t kWindowSize = uint64_t(1) << 20;
// Has to stay at or below kWindowSize: take leaves smaller blocks to a single refill, which must
// hold the whole block.
const uint64_t kDirectReadSize = uint64_t(1) << 18;

// Digits of equal width sort as text in numeric order, so string comparison gives the range test.
// With an expected tag of Tolvek_0412, Tolvek_0400 and Tolvek_0405 pass, while Tolvek_0399 and
// Tolvek_0413 fail. Characters behind the eleventh count only in the comparison with the expected
// tag.
bool isAcceptedVersion(const std::string& tag, const std::string& expected) {
    if (tag.size() < kVersionLength || tag.compare(0, 7, kVersionPrefix) != 0) return false;
    for (size_t i = 7; i < kVersionLength; ++i)
        if (tag[i] < '0' || tag[i] > '9') return false;
    return tag.compare(0, kVersionLength, kLowestVersion) >= 0 && tag.compare(expected) <= 0;
}

}  // namespace

InStream::InStream(const std::string& name) : mName(name) {}

InStream::~InStream() {
    mBuffer.close();
}

bool InStream::load(std::istream& in, uint64_t length, const std::string& directory,
                    const std::string& expectedVersion) {
    if (!in.good()) {
        TOLV_LOG(0, "InStream::load error: invalid input stream.");
        return false;
    }

    // Bytes from here to the end of the input, measured before anything is allocated.
    const std::istream::pos_type start = in.tellg();
    bool measured = false;
    if (start != std::istream::pos_type(-1)) {
        in.seekg(0, std::ios::end);
        const std::istream::pos_type end = in.tellg();
        in.clear();
        in.seekg(start);
        measured = end != std::istream::pos_type(-1) && end >= start &&
                   uint64_t(end - start) >= length && in.good();
    }
    if (!measured) {
        in.clear();
        TOLV_LOG(0,
                 "InStream::load error: not enough bytes available in the stream or "
                 "invalid size.");
        return false;
    }

    // The tag is as long as the expected version; it is compared as text.
    const uint64_t tagLength = expectedVersion.size();
    // Stays empty when the length cannot hold a tag, the expected tag is too short or the read
    // fails. isAcceptedVersion refuses an empty tag, so these cases share one exit.
    std::string tag;
    if (length >= tagLength && tagLength >= kVersionLength) {
        tag.resize(tagLength);
        if (!in.read(&tag[0], std::streamsize(tagLength))) tag.clear();
    }
    if (!isAcceptedVersion(tag, expectedVersion)) {
        TOLV_LOG(0, "InStream::load error: the version strings do not match.");
        return false;
    }
    // Set before the records are read, because the size check passes it to byteSize; reset leaves
    // it alone.
    mVersion = tag;

    reset();
    mBodySize = length - tagLength;
    if (mBodySize == 0) {
        // Nothing to read: the output of a save without objects.
        TOLV_ASSERT(false, "Failed to open buffer.");
        return false;
    }
    mSource = &in;
    mSourceRemaining = mBodySize;
    mWindowCapacity = std::min(kWindowSize, mBodySize);
    mWindow.reset(new unsigned char[mWindowCapacity]);
    const bool loaded = readRecords(directory);
    // Both outcomes of readRecords have closed mBuffer by now, so nothing still reads from the
    // window being freed.
    mSource = nullptr;
    mWindow.reset();
    mWindowCapacity = 0;
    return loaded;
}

bool InStream::loadObjects(uint64_t length, const void* body, const std::string& directory) {
    reset();
    mBodySize = length;
    if (!mBuffer.open(length, const_cast<void*>(body), BufferIO::Reading)) {
        mBodySize = 0;
        return false;
    }
    return readRecords(directory);
}

// Forgets the previous load without deleting objects, so a caller must have taken its
// topLevelObjects before loading again.
void InStream::reset() {
    mBuffer.close();
    mIdMap.clear();
    mLoaded.clear();
    mCreated.clear();
    mCountedLinks.clear();
    mResolving = nullptr;
    topLevelObjects.clear();
    mBufferStart = 0;
    mBodySize = 0;
    mRecordStart = 0;
    mFailed = false;
    mSource = nullptr;
    mSourceRemaining = 0;
}

bool InStream::readRecords(const std::string& directory) {
    try {
        while (position() < mBodySize) {
            mRecordStart = position();
            std::string className;
            readString(className);
            const bool topLevel = className == kTopLevelLabel;
            if (topLevel) {
                // Moved behind the label, so the size check below compares only the record itself,
                // from its class name on, with byteSize.
                mRecordStart = position();
                readString(className);
            }
            if (mFailed) break;

            if (!objectFactories) {
                TOLV_ASSERT(false, "FactoryMap was not yet allocated.");
                discardLoad();
                return false;
            }
            const auto found = objectFactories->find(className);
            if (found == objectFactories->end() || !found->second) {
                TOLV_ASSERT(false, "Cannot find factory for %s.", className.c_str());
                discardLoad();
                return false;
            }

            Object* object = found->second(*this);
            if (!object) {
                // The abstract base has no factory; the rest of its record cannot be
                // told apart from the next one, so the load ends here.
                discardLoad();
                return false;
            }
            // Entered before the failure test, so that discardLoad also deletes an object whose
            // load broke off halfway.
            mCreated.push_back(object);
            if (mFailed) break;

            // Covers classes whose own load does not compare its size.
            if (!checkLoadedBytes(position() - mRecordStart, object->byteSize(mVersion))) break;
            if (topLevel) topLevelObjects.push_back(object);
        }
    } catch (const std::exception& error) {
        TOLV_LOG(0, "InStream::load error: " << error.what());
        mFailed = true;
    } catch (...) {
        TOLV_LOG(0, "InStream::load error: an object's load failed.");
        mFailed = true;
    }
    if (mFailed) {
        TOLV_LOG(0, "InStream::load error: the stream is truncated or damaged.");
        discardLoad();
        return false;
    }
    return resolveAndFinish(directory);
}

bool InStream::resolveAndFinish(const std::string& directory) {
    try {
        // mResolving names the holder, so acceptCountedLink knows where a new counted link starts.
        // afterLoad waits until every loaded object has resolved its links, so it can follow them
        // whatever the stream order; it is skipped when a link failed the load.
        for (Object* object : mLoaded) {
            mResolving = object;
            object->resolveLinks(*this);
        }
        mResolving = nullptr;
        if (!mFailed)
            for (Object* object : mLoaded) object->afterLoad(directory);
    } catch (const std::exception& error) {
        TOLV_LOG(0, "InStream::load error: " << error.what());
        mFailed = true;
    } catch (...) {
        TOLV_LOG(0, "InStream::load error: resolving the links failed.");
        mFailed = true;
    }
    mResolving = nullptr;
    if (mFailed) {
        TOLV_LOG(0, "InStream::load error: the stream is truncated or damaged.");
        discardLinkedLoad();
        return false;
    }

    mIdMap.clear();
    mLoaded.clear();
    mCreated.clear();
    mCountedLinks.clear();
    mBuffer.close();
    return true;
}

// Searches depth first from the target through mCountedLinks for the holder. With A to B and B to
// C recorded, a link from C to A starts at A, reaches B, finds C and is refused. A link from A to
// C is accepted, since C leads nowhere.
bool InStream::acceptCountedLink(const Object* target) {
    if (!mResolving || !target) return true;
    // Would the new link close a loop? Only if the holder is reachable from the target
    // through the counted links made so far.
    bool cycle = target == mResolving;
    std::vector<const Object*> pending{target};
    std::unordered_map<const Object*, bool> seen;
    while (!cycle && !pending.empty()) {
        const Object* at = pending.back();
        pending.pop_back();
        if (!seen.emplace(at, true).second) continue;
        const auto links = mCountedLinks.find(at);
        if (links == mCountedLinks.end()) continue;
        for (const Object* next : links->second) {
            if (next == mResolving) {
                cycle = true;
                break;
            }
            pending.push_back(next);
        }
    }
    if (cycle) {
        TOLV_ASSERT(false, "A counted link closes a cycle.");
        mFailed = true;
        return false;
    }
    mCountedLinks[mResolving].push_back(target);
    return true;
}

void InStream::discardLinkedLoad() {
    // Counted links are resolved now, and they form no cycle: an object that a counted
    // link reaches is deleted by its holder, every other one here.
    std::unordered_map<const Object*, bool> counted;
    // The map serves as a set: a target with two holders is entered once. If A counts B and B
    // counts C, only A becomes a root, and deleting it releases B and then C.
    for (const auto& links : mCountedLinks)
        for (const Object* target : links.second) counted.emplace(target, true);
    std::vector<Object*> roots;
    for (Object* object : mCreated)
        if (!counted.count(object)) roots.push_back(object);
    mCountedLinks.clear();
    // Emptied so that discardLoad below finds nothing to delete a second time and only clears the
    // ids, the lists and the buffer.
    mCreated.clear();
    for (Object* object : roots) delete object;
    discardLoad();
}

void InStream::discardLoad() {
    // Nothing links to these objects yet (links are resolved only after the last
    // record), so each of them has exactly this one owner.
    for (Object* object : mCreated) delete object;
    mCreated.clear();
    mLoaded.clear();
    mIdMap.clear();
    topLevelObjects.clear();
    mBuffer.close();
}

bool InStream::readBool(bool& value) {
    int32_t read = 0;
    if (!readInt32(read)) return false;
    value = read != 0;
    return true;
}

bool InStream::readBytes(int64_t count, void* destination) {
    if (count <= 0) return true;
    return canRead(count, 1) && take(uint64_t(count), destination);
}

bool InStream::readString(std::string& text) {
    int32_t length = 0;
    if (!readInt32(length)) {
        text.clear();
        return false;
    }
    if (length <= 0) {
        text.clear();
        return true;
    }
    // Checked before the string is allocated, so a damaged length cannot demand up to 2 GiB.
    if (!canRead(length, 1)) {
        text.clear();
        return false;
    }
    std::string read(size_t(length), '\0');
    if (!take(uint64_t(length), &read[0])) {
        text.clear();
        return false;
    }
    text.swap(read);
    return skip(paddingOf(uint64_t(length)));
}

bool InStream::canRead(int64_t count, uint64_t elementSize) {
    // Dividing instead of multiplying keeps a huge count from wrapping: 2^62 elements of 8 bytes
    // would multiply to 0 in 64 bits. With 10 bytes left and elements of 4, 10 / 4 = 2, so a count
    // of 3 fails.
    if (count >= 0 && elementSize > 0 && uint64_t(count) <= remaining() / elementSize) return true;
    moveToEnd();
    mFailed = true;
    return false;
}

bool InStream::checkLoadedBytes(uint64_t loaded, uint64_t required) {
    if (loaded == required) return true;
    TOLV_ASSERT(false, "Mismatched bytes during load: loaded = %lld, required = %lld.",
                static_cast<long long>(loaded), static_cast<long long>(required));
    mFailed = true;
    return false;
}

void InStream::recordObject(int32_t id, Object* object) {
    mIdMap.emplace(id, object);
    mLoaded.push_back(object);
}

Object* InStream::objectById(int32_t id) const {
    const auto found = mIdMap.find(id);
    return found == mIdMap.end() ? nullptr : found->second;
}

Object* InStream::resolveLink(int32_t id) {
    if (id == 0) return nullptr;
    Object* target = objectById(id);
    if (!target) TOLV_ASSERT(false, "Unexpected link failure.");
    return target;
}

// Chooses mBufferStart so that position() equals mBodySize wherever the window stood: with a body
// of 100 bytes and the buffer at 30, the start becomes 70. remaining() is then 0, so a later read
// of one byte or more fails.
void InStream::moveToEnd() {
    mBuffer.moveToEnd();
    mBufferStart = mBodySize - mBuffer.position();
    mSourceRemaining = 0;
}

// Expects take to have used up the old window, because the same memory is overwritten. A body of
// 2.5 MiB arrives in chunks of 1, 1 and 0.5 MiB when no block is read directly.
bool InStream::refillWindow() {
    const uint64_t chunk = std::min(mWindowCapacity, mSourceRemaining);
    mBufferStart += mBuffer.position();
    mBuffer.close();
    if (chunk == 0 ||
        !mSource->read(reinterpret_cast<char*>(mWindow.get()), std::streamsize(chunk))) {
        moveToEnd();
        mFailed = true;
        return false;
    }
    mSourceRemaining -= chunk;
    return mBuffer.open(chunk, mWindow.get(), BufferIO::Reading);
}

bool InStream::take(uint64_t n, void* destination) {
    if (n == 0) return true;
    if (n > remaining()) {
        moveToEnd();
        mFailed = true;
        return false;
    }
    if (n <= mBuffer.remaining()) return mBuffer.read(n, destination);

    // The bytes continue behind the window: only a body read from an input stream.
    unsigned char* out = static_cast<unsigned char*>(destination);
    const uint64_t inWindow = mBuffer.remaining();
    if (inWindow > 0) mBuffer.read(inWindow, out);
    out += inWindow;
    n -= inWindow;
    // With 50,000 bytes in the window, a request for 300,000 leaves 250,000, below the limit of
    // 262,144, and refills the window. A request for 400,000 leaves 350,000 and takes this branch.
    if (n >= kDirectReadSize) {
        // A large block goes straight into its destination.
        if (!mSource->read(reinterpret_cast<char*>(out), std::streamsize(n))) {
            moveToEnd();
            mFailed = true;
            return false;
        }
        mSourceRemaining -= n;
        // The drained buffer keeps its position, so moving its start by n advances position() by
        // exactly the bytes that bypassed it.
        mBufferStart += n;
        return true;
    }
    return refillWindow() && mBuffer.read(n, out);
}

// Goes through take instead of seeking, so the window, the position and the check for the end stay
// consistent.
bool InStream::skip(uint64_t n) {
    unsigned char scratch[8];
    while (n > 0) {
        const uint64_t step = std::min<uint64_t>(n, sizeof scratch);
        if (!take(step, scratch)) return false;
        n -= step;
    }
    return true;
}

}  // namespace TolvCore
