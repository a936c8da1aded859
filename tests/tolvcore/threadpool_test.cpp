#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/threads/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

TEST(ThreadPool, RunsEveryJobOnce) {
    TolvCore::ThreadPool pool(1);
    std::vector<std::atomic<int>> runs(100);
    for (auto& r : runs) pool.schedule([&r] { ++r; });
    pool.wait(nullptr, nullptr);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
