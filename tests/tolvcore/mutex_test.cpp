/*
 * Checks that a mutex locked twice by one thread keeps a second thread out until both locks are
 * released.
 */
#include "tolvcore/threads/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Mutex, RecursiveForHolderAndBlockingForOthers) {
    TolvCore::Mutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        TolvCore::MutexLocker locker(mutex);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    mutex.unlock();
    // One of the two locks is still held, so the other thread must still be waiting after this
    // sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    mutex.unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    // Released fully: this thread can take it again.
    TolvCore::MutexLocker again(mutex);
}

}  // namespace
