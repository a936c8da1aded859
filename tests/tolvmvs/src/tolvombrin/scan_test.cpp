/*
 * Checks that scans and the group holding them stay consistent. Scans are made with a null owner,
 * so an owner equal to the group must come from the group's own methods: adding, inserting or
 * taking over another group's scans. The index given at construction serves as a tag by which the
 * tests read back the order.
 */
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

std::shared_ptr<Scan> makeScan(int index) {
    return std::make_shared<Scan>(nullptr, "s" + std::to_string(index) + ".kcl", index);
}

TEST(Scan, Construction) {
    ScansGroup group("G");
    const Scan scan(&group, "a.fls", 5);
    EXPECT_EQ(scan.owner, &group);
    EXPECT_EQ(scan.getIndex(), 5);
    EXPECT_TRUE(scan.bubbleViewFilePath.empty());
    EXPECT_EQ(scan.transform, Scan::Transform::Identity());
    EXPECT_EQ(scan.poseTransform.row(3), Eigen::RowVector4d(0, 0, 0, 1));

    const Scan blank;
    EXPECT_EQ(blank.owner, nullptr);
    EXPECT_EQ(blank.transform.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

TEST(Scan, BoundingBoxEquality) {
    Scan::BoundingBox a, b;
    EXPECT_TRUE(a == b);
    // Negative zero equals zero, so boxes compare by value and not by their bytes; likewise the
    // NaN below makes a box unequal to itself.
    b.center[0] = -0.0;
    EXPECT_TRUE(a == b);
    b.orientation[3] = 0.5;
    EXPECT_FALSE(a == b);
    Scan::BoundingBox n;
    n.size[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(n == n);
}

TEST(ScansGroup, InsertAddAndAccess) {
    ScansGroup group("G");
    Scan* added = group.addScan(makeScan(0));
    EXPECT_EQ(added, group.scans[0].get());
    group.addScan(makeScan(1));
    group.addScan(makeScan(2));
    auto first = makeScan(9);
    EXPECT_EQ(group.insertScan(0, first), first.get());
    auto last = makeScan(8);
    // Position 4 equals the current size, so this insertion appends.
    group.insertScan(4, last);
    std::vector<int> order;
    for (const auto& s : group.scans) {
        order.push_back(s->getIndex());
        EXPECT_EQ(s->owner, &group);
    }
    EXPECT_EQ(order, (std::vector<int>{9, 0, 1, 2, 8}));
    EXPECT_EQ(group.at(4), last);
    EXPECT_THROW(group.at(5), std::out_of_range);
    EXPECT_THROW(group.at(-1), std::out_of_range);
}

TEST(ScansGroup, TakeScans) {
    ScansGroup a("A"), b("B"), empty("E");
    a.addScan(makeScan(0));
    b.addScan(makeScan(1));
    b.addScan(makeScan(2));
    // The taken scans go behind those already in a, in their old order, and their owner changes
    // from b to a.
    a.takeScans(b);
    ASSERT_EQ(a.scans.size(), 3u);
    EXPECT_EQ(a.scans[0]->getIndex(), 0);
    EXPECT_EQ(a.scans[2]->getIndex(), 2);
    for (const auto& s : a.scans) EXPECT_EQ(s->owner, &a);
    EXPECT_TRUE(b.scans.empty());
    EXPECT_EQ(b.name, "B");
    a.takeScans(empty);
    EXPECT_EQ(a.scans.size(), 3u);
}

}  // namespace
