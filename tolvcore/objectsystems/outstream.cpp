/*
 * Turns an object graph into the bytes of a stream in two passes: registerForSave numbers the
 * objects, then each object's save sends its record through the typed writes into put. The sum of
 * the byteSize results fixes the body length before the first record; put refuses to exceed it and
 * zeros fill a shortfall. Ids and staging memory last for one writeObjects call, while mFailed
 * gathers errors and decides the result of save.
 */
#include "tolvcore/objectsystems/outstream.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "tolvcore/utils/log.h"

namespace TolvCore {

namespace {

const char* const kTopLevelLabel = "Top Level";
const uint64_t kStagingSize = uint64_t(1) << 20;
const uint64_t kDirectWriteSize = uint64_t(1) << 18;

}  // namespace

OutStream::OutStream(const std::string& name) : mName(name) {}

OutStream::~OutStream() = default;

bool OutStream::save(std::ostream& out, const std::string& version) {
    if (!out.good()) {
        TOLV_LOG(0, "OutStream::save error: invalid output stream.");
        return false;
    }
    mVersion = version;
    mFailed = false;
    out.write(version.data(), std::streamsize(version.size()));
    writeObjects(out);
    if (!out.good()) {
        TOLV_LOG(0, "OutStream::save error: writing to the output stream failed.");
        return false;
    }
    return !mFailed;
}

void OutStream::writeObjects(std::ostream& out) {
    mIds.clear();
    // Slot 0 stands for null, so an id is also the index into mObjectsById and the first object
    // gets 1.
    mObjectsById.assign(1, nullptr);
    mIds.emplace(nullptr, 0);

    for (Object* object : topLevelObjects)
        if (object) object->registerForSave(*this);

    // Labels go before the records of the caller's objects; an object listed twice still
    // has one record and one label.
    const std::unordered_set<const Object*> topLevel(topLevelObjects.begin(),
                                                     topLevelObjects.end());
    uint64_t total = 0;
    for (size_t id = 1; id < mObjectsById.size(); ++id) {
        total += mObjectsById[id]->byteSize(mVersion);
        if (topLevel.count(mObjectsById[id])) total += stringByteSize(kTopLevelLabel);
    }

    if (total == 0) {
        TOLV_ASSERT(false, "Failed to open buffer.");
    } else {
        mOut = &out;
        mTotal = total;
        mPosition = 0;
        mEmitted = 0;
        mStaged = 0;
        mStaging.resize(size_t(std::min(total, kStagingSize)));

        for (size_t id = 1; id < mObjectsById.size(); ++id) {
            Object* object = mObjectsById[id];
            if (topLevel.count(object)) writeString(kTopLevelLabel);
            // Taken after the label, so the size compared below leaves the label out, as byteSize
            // does.
            mRecordStart = mPosition;
            object->save(*this);
            // Covers classes whose own save does not compare its size.
            if (!mFailed) checkSavedBytes(mPosition - mRecordStart, object->byteSize(mVersion));
        }

        // The body keeps its announced size; what the objects left out is zeros.
        flush();
        if (mEmitted < mTotal) {
            mFailed = true;
            // The staging area has been flushed and now serves as the source of zeros. With 88 of
            // 100 bytes emitted, one step of 12 follows.
            std::fill(mStaging.begin(), mStaging.end(), 0);
            while (mEmitted < mTotal) {
                const uint64_t step = std::min<uint64_t>(mTotal - mEmitted, mStaging.size());
                out.write(mStaging.data(), std::streamsize(step));
                mEmitted += step;
            }
        }
        mOut = nullptr;
        mTotal = 0;
        mStaging.clear();
        mStaging.shrink_to_fit();
    }

    mIds.clear();
    mObjectsById.clear();
}

int32_t OutStream::idOf(const Object* object) const {
    const auto found = mIds.find(object);
    return found == mIds.end() ? 0 : found->second;
}

bool OutStream::registerObject(Object* object) {
    // The false result for a known object lets a subclass stop there, so links that form a cycle
    // need not recurse forever.
    if (!object || mIds.count(object)) return false;
    if (mObjectsById.empty()) mObjectsById.assign(1, nullptr);
    mIds.emplace(object, int32_t(mObjectsById.size()));
    mObjectsById.push_back(object);
    return true;
}

bool OutStream::writeBytes(int64_t count, const void* source) {
    if (count <= 0) return true;
    return put(uint64_t(count), source);
}

bool OutStream::writeString(const std::string& text) {
    static const char zeros[4] = {0, 0, 0, 0};
    if (!writeInt32(int32_t(text.size()))) return false;
    if (text.empty()) return true;
    // A text of 5 bytes is followed by 3 zeros, 12 bytes with the length; a text of 8 has no
    // padding and the second put returns at once.
    return put(text.size(), text.data()) && put(paddingOf(text.size()), zeros);
}

bool OutStream::checkSavedBytes(uint64_t saved, uint64_t required) {
    if (saved == required) return true;
    TOLV_ASSERT(false, "Mismatched bytes during save: saved = %lld, required = %lld.",
                static_cast<long long>(saved), static_cast<long long>(required));
    mFailed = true;
    return false;
}

bool OutStream::put(uint64_t n, const void* source) {
    if (n == 0) return true;
    // The subtraction cannot wrap, since mPosition stays within mTotal during a body. Moving to
    // the end makes later non-empty writes fail too, so none lands at a shifted offset.
    if (!mOut || n > mTotal - mPosition) {
        mPosition = mTotal;
        mFailed = true;
        return false;
    }
    if (n >= kDirectWriteSize) {
        // Staged bytes come earlier in the body, so they must go out before the direct write.
        flush();
        mOut->write(static_cast<const char*>(source), std::streamsize(n));
        mEmitted += n;
    } else {
        // After the flush n fits: it is below kDirectWriteSize, and a staging area smaller than
        // kStagingSize is as large as the whole body.
        if (n > mStaging.size() - mStaged) flush();
        std::memcpy(mStaging.data() + mStaged, source, n);
        mStaged += n;
    }
    mPosition += n;
    return true;
}

void OutStream::flush() {
    if (mStaged > 0 && mOut) {
        mOut->write(mStaging.data(), std::streamsize(mStaged));
        mEmitted += mStaged;
    }
    mStaged = 0;
}

}  // namespace TolvCore
