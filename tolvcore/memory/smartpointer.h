#pragma once

#include "tolvcore/threads/mutex.h"

#include <cstddef>

namespace TolvCore {

// The shared registry behind every SmartPointer: one count per object address, for all
// pointee types, guarded by one recursive lock. The lock is re-entered by the thread that
// deletes an object whose destructor releases further smart pointers.
namespace SmartPointerRegistry {
Mutex& lock();
// Counts p (entering it with 1 when absent). Caller holds lock().
void acquire(const void* p);
// Counts p again; false (and nothing counted) when p is not registered. Caller holds lock().
bool addReference(const void* p);
enum class Release { NotRegistered, StillShared, Last };
// Drops one count; Last means the entry is gone and the object must be deleted.
// Caller holds lock().
Release release(const void* p);
// The count of p, 0 when absent (for diagnostics and tests).
int count(const void* p);
}  // namespace SmartPointerRegistry

void reportSmartPointerFault(const char* file, int line, const char* message);

// Shared ownership through the registry: any number of SmartPointers made independently
// from one raw pointer share its count, and the last one to let go deletes the object.
// Copies, assignments and destruction may happen on any thread.
template <class T>
class SmartPointer {
public:
    SmartPointer() : mData(nullptr) {}

    SmartPointer(T* p)
        : mData(p)  // NOLINT: implicit like a raw pointer
    {
        MutexLocker locker(SmartPointerRegistry::lock());
        if (p) SmartPointerRegistry::acquire(p);
    }

    SmartPointer(const SmartPointer& pointer) : mData(nullptr) {
        MutexLocker locker(SmartPointerRegistry::lock());
        mData = pointer.mData;
        if (mData && !SmartPointerRegistry::addReference(mData))
            reportSmartPointerFault(__FILE__, __LINE__, "pointer.mData must be in the map.\n");
    }

    ~SmartPointer() { release(__LINE__); }

    SmartPointer& operator=(const SmartPointer& pointer) {
        MutexLocker locker(SmartPointerRegistry::lock());
        if (pointer.mData == mData) return *this;
        T* incoming = pointer.mData;
        // Count the new object before the old one is released: the old one may own it.
        if (incoming && !SmartPointerRegistry::addReference(incoming))
            reportSmartPointerFault(__FILE__, __LINE__, "pointer.mData must be in the map.\n");
        release(__LINE__);
        mData = incoming;
        return *this;
    }

    SmartPointer& operator=(T* p) {
        MutexLocker locker(SmartPointerRegistry::lock());
        if (p == mData) return *this;
        if (p) SmartPointerRegistry::acquire(p);
        release(__LINE__);
        mData = p;
        return *this;
    }

    T* get() const { return mData; }
    T* operator->() const { return mData; }
    T& operator*() const { return *mData; }
    explicit operator bool() const { return mData != nullptr; }
    bool isNull() const { return mData == nullptr; }

    bool operator==(const SmartPointer& other) const { return mData == other.mData; }
    bool operator!=(const SmartPointer& other) const { return mData != other.mData; }
    bool operator==(const T* p) const { return mData == p; }
    bool operator!=(const T* p) const { return mData != p; }

    // Releases every smart pointer of [first, last) in order, each under its own lock.
    static void releaseRange(SmartPointer* first, SmartPointer* last) {
        for (; first != last; ++first) first->release(__LINE__);
    }

private:
    // Releases mData; deletes the object (under the lock) when this was its last count.
    void release(int line) {
        MutexLocker locker(SmartPointerRegistry::lock());
        if (!mData) return;
        switch (SmartPointerRegistry::release(mData)) {
            case SmartPointerRegistry::Release::NotRegistered:
                // Never counted: the object is left alone, and this pointer lets go of it.
                reportSmartPointerFault(__FILE__, line, "mData must be in the map.\n");
                mData = nullptr;
                return;
            case SmartPointerRegistry::Release::StillShared:
                mData = nullptr;
                return;
            case SmartPointerRegistry::Release::Last: {
                T* doomed = mData;
                mData = nullptr;
                delete doomed;
                return;
            }
        }
    }

    T* mData;  // changed only under SmartPointerRegistry::lock()
};

}  // namespace TolvCore
