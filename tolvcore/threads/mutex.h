#pragma once

#include <mutex>

namespace TolvCore {

// The core's lock: recursive, so the thread that holds it may take it again and must
// release it as often. Blocks while another thread holds it. Not copyable.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    std::recursive_mutex* mSection;  // null only when creating the lock failed
};

// Holds a Mutex for the lifetime of the locker.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexLocker() { mMutex.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& mMutex;
};

}  // namespace TolvCore
