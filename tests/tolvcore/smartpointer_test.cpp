#include "tolvcore/memory/smartpointer.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using TolvCore::SmartPointer;
using TolvCore::SmartPointerRegistry::count;

struct Tracked {
    explicit Tracked(int* deletions) : deletions(deletions) {}
    virtual ~Tracked() { ++*deletions; }
    int* deletions;
};

// An object that holds a smart pointer of its own: deleting it re-enters the registry.
struct Holder : Tracked {
    Holder(int* deletions, SmartPointer<Tracked> child) : Tracked(deletions), child(child) {}
    SmartPointer<Tracked> child;
};

TEST(SmartPointer, IndependentPointersShareOneCount) {
    int deletions = 0;
    auto* raw = new Tracked(&deletions);
    auto* a = new SmartPointer<Tracked>(raw);
    {
        SmartPointer<Tracked> b(raw);
        EXPECT_EQ(count(raw), 2);
    }
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(count(raw), 1);
    delete a;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(count(raw), 0);
}

TEST(SmartPointer, AssignmentRules) {
    int deletions = 0;
    auto* raw = new Tracked(&deletions);
    SmartPointer<Tracked> a(raw);
    SmartPointer<Tracked> b(a);
    a = a;
    a = b;
    EXPECT_EQ(count(raw), 2);

    // A registered raw pointer adds to its count.
    SmartPointer<Tracked> c;
    c = raw;
    EXPECT_EQ(count(raw), 3);
    c = raw;
    EXPECT_EQ(count(raw), 3);

    // Null releases; the last release deletes.
    a = nullptr;
    b = SmartPointer<Tracked>();
    EXPECT_EQ(deletions, 0);
    c = static_cast<Tracked*>(nullptr);
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(c.isNull());
}

TEST(SmartPointer, AssigningTheOwnerOfTheTargetKeepsTheTargetAlive) {
    // Counting the new object before releasing the old one matters when the old object
    // holds the only other count of the new one.
    int deletions = 0;
    auto* child = new Tracked(&deletions);
    SmartPointer<Tracked> p(new Holder(&deletions, SmartPointer<Tracked>(child)));
    p = static_cast<Holder*>(p.get())->child;
    EXPECT_EQ(deletions, 1);  // the holder, deleted while the registry lock was held
    EXPECT_EQ(p.get(), child);
    EXPECT_EQ(count(child), 1);
}

TEST(SmartPointer, VectorOfThreeDeletesOnceAtTheLastRelease) {
    int deletions = 0;
    auto* raw = new Tracked(&deletions);
    std::vector<SmartPointer<Tracked>> v{SmartPointer<Tracked>(raw)};
    v.push_back(v[0]);
    v.push_back(v[0]);
    EXPECT_EQ(count(raw), 3);
    SmartPointer<Tracked>::releaseRange(v.data(), v.data() + 2);
    EXPECT_EQ(deletions, 0);
    v.clear();
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPointer, UnregisteredObjectIsReportedAndLeftAlone) {
    int deletions = 0;
    TolvTest::LogCapture warnings;
    Tracked stackObject(&deletions);
    {
        // A pointer that holds an object without a count (as a copy made from one does).
        SmartPointer<Tracked> never;
        *reinterpret_cast<Tracked**>(&never) = &stackObject;
        SmartPointer<Tracked> copy(never);
        EXPECT_EQ(warnings.count("pointer.mData must be in the map."), 1);
        EXPECT_EQ(warnings.count("mData must be in the map."), 1);
    }
    EXPECT_EQ(deletions, 0);  // the stack object was not deleted
    // Both pointers let go of it, each reporting the missing count: the release message
    // is the one without the "pointer." prefix.
    EXPECT_EQ(warnings.count("pointer.mData must be in the map."), 1);
    EXPECT_EQ(warnings.count("mData must be in the map."), 3);
}

TEST(SmartPointer, CopiesFromManyThreads) {
    int deletions = 0;
    SmartPointer<Tracked> shared(new Tracked(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                SmartPointer<Tracked> copy(shared);
                SmartPointer<Tracked> other;
                other = copy;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(count(shared.get()), 1);
    EXPECT_EQ(deletions, 0);
    shared = nullptr;
    EXPECT_EQ(deletions, 1);
}

}  // namespace
