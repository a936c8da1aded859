/*
 * Builds a project whose values are easy to damage when written and read back, and compares two
 * projects for equality. The builder makes the groups and scans first, because constraints and
 * operations refer to those scans by plain pointer. The comparison first maps each scan to its
 * group and place, then uses these maps to decide whether references in the two projects mean the
 * same scan. Doubles are compared by their bits throughout, so a value that is merely close counts
 * as a difference.
 */
#include "tests/app/sampleproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Fills the top three rows with sines scaled by powers of ten from 1e-3 to 1e3, then overwrites
// three entries with special values. Entry (1, 2) has number 6, so its factor is 10^(6 - 3) =
// 1000; entry (2, 0) has number 8, giving 10^(1 - 3) = 0.01. The bottom row stays 0 0 0 1.
TolvOmbrin::Scan::Transform awkwardTransform(double seed) {
    TolvOmbrin::Scan::Transform t = TolvOmbrin::Scan::Transform::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t(r, c) = std::sin(seed + r * 4 + c) / 3.0 * std::pow(10.0, (r * 4 + c) % 7 - 3);
    // Negative zero equals zero under ==, so losing its sign shows up in a bitwise comparison but
    // not in an ordinary one.
    t(0, 1) = -0.0;
    t(2, 3) = 1e300 / 7.0;
    t(1, 3) = 4.9406564584124654e-324;  // smallest subnormal
    return t;
}

// A scan's transforms: as awkward, with a translation as far out as the 3D view can still
// place beside the project's other scans (the reader refuses one beyond).
TolvOmbrin::Scan::Transform awkwardScanTransform(double seed) {
    TolvOmbrin::Scan::Transform t = awkwardTransform(seed);
    t(2, 3) = 1e38 / 7.0;
    return t;
}

// NaNs match whatever their payload bits, since text cannot be relied on to keep those. Other
// values must agree in each bit, so 0.0 and -0.0 differ.
bool sameBits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameTransform(const TolvOmbrin::Scan::Transform& a,
                         const TolvOmbrin::Scan::Transform& b) {
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(sameBits(a.data()[i], b.data()[i]))
            << "element " << i << ": " << a.data()[i] << " vs " << b.data()[i];
}

}  // namespace

// The returned groups own the scans, and constraints and operations point into them without
// owning. Keep the groups alive as long as those references are used.
WorkspaceData makeSampleProject(const std::string& version) {
    WorkspaceData d;
    d.version = version;
    // The sum is 0.30000000000000004, not 0.3, so it survives only if written with 17 significant
    // digits.
    d.accuracy = 0.1 + 0.2;
    d.unitOfMeasurement = "m\xc3\xa8tre";

    // The name holds characters that XML has to escape.
    auto g0 = std::make_shared<TolvOmbrin::ScansGroup>("Hall <A> & \"B\"");
    for (int i = 0; i < 3; ++i) {
        // The indices 7, 8 and 9 differ from the places 0, 1 and 2, so a mix-up of index and place
        // shows.
        auto s = std::make_shared<TolvOmbrin::Scan>(
            nullptr, "/data/scan " + std::to_string(i) + ".kcl", i + 7);
        // The middle scan has no bubble view, which covers the empty path between two filled ones.
        s->bubbleViewFilePath = i == 1 ? "" : "/data/scan" + std::to_string(i) + ".qbx";
        s->transform = awkwardScanTransform(i);
        s->poseTransform = awkwardScanTransform(10 + i);
        s->smartBoundingBox.center = {{1.0 / 3.0, -2.5e-17, 123456.789}};
        s->smartBoundingBox.size = {{2.0 / 3.0, 1e-300, 0.0}};
        s->smartBoundingBox.orientation = {{0.0, 0.0, std::sqrt(0.5), std::sqrt(0.5)}};
        g0->addScan(s);
    }
    auto g1 = std::make_shared<TolvOmbrin::ScansGroup>("Empty");
    auto g2 = std::make_shared<TolvOmbrin::ScansGroup>("Yard");
    g2->addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "/data/yard.fls", 0));
    d.groups = {g0, g1, g2};

    auto c0 = std::make_shared<Constraint>();
    c0->color = 0xff112233u;
    c0->points[0].scan = g0->scans[0].get();
    c0->points[0].position = Eigen::Vector3d(1.0 / 7.0, -0.0, 1e-10);
    c0->points[1].scan = g2->scans[0].get();
    c0->points[1].position = Eigen::Vector3d(3.0, 2.0, 1.0 / 9.0);
    auto c1 = std::make_shared<Constraint>();
    c1->color = 0xffffffffu;
    // Point 0 is left alone and keeps its null scan and NaN position, which is the unset half.
    c1->points[1].scan = g0->scans[2].get();
    c1->points[1].position = Eigen::Vector3d(0.5, 0.25, 0.125);
    d.constraints = {c0, c1};

    auto align = std::make_shared<AlignmentOperation>();
    align->transform = awkwardTransform(42);
    align->snapshots[0].scan = g0->scans[1].get();
    align->snapshots[0].transform = awkwardTransform(43);
    align->snapshots[1].scan = g2->scans[0].get();
    align->snapshots[1].transform = awkwardTransform(44);
    auto merge = std::make_shared<MergeSplitOperation>();
    merge->scansBefore.first = {g0->scans[0].get(), g0->scans[1].get()};
    merge->scansBefore.second = {g2->scans[0].get()};
    // The second set after the merge stays empty, so an empty set is covered too.
    merge->scansAfter.first = {g0->scans[0].get(), g0->scans[1].get(), g2->scans[0].get()};
    auto batch = std::make_shared<BatchOperation>();
    // The empty batch inside this one covers nesting. The merge and align objects also stand in
    // the top-level list, but the comparison looks at contents and does not ask for that sharing
    // in the other project.
    batch->operations = {merge, std::make_shared<BatchOperation>(), align};
    d.operations = {align, batch, merge};
    return d;
}

// The size checks are ASSERTs because the loops after them index both projects with one counter; a
// mismatch leaves the function before an access out of range.
void expectSameProject(const WorkspaceData& e, const WorkspaceData& a) {
    EXPECT_EQ(e.version, a.version);
    EXPECT_TRUE(sameBits(e.accuracy, a.accuracy));
    EXPECT_EQ(e.unitOfMeasurement, a.unitOfMeasurement);
    ASSERT_EQ(e.groups.size(), a.groups.size());

    // Scan positions of both projects, to compare references.
    std::map<const TolvOmbrin::Scan*, std::pair<size_t, size_t>> ePos, aPos;
    for (size_t g = 0; g < e.groups.size(); ++g) {
        EXPECT_EQ(e.groups[g]->name, a.groups[g]->name);
        ASSERT_EQ(e.groups[g]->scans.size(), a.groups[g]->scans.size());
        for (size_t k = 0; k < e.groups[g]->scans.size(); ++k) {
            const auto& es = *e.groups[g]->scans[k];
            const auto& as = *a.groups[g]->scans[k];
            // Addresses differ between the projects, so a scan is known by its place: the yard
            // scan is {2, 0} in both.
            ePos[&es] = {g, k};
            aPos[&as] = {g, k};
            // The owner must be the group in the actual project, not the one at the same place in
            // the expected project.
            EXPECT_EQ(as.owner, a.groups[g].get());
            EXPECT_EQ(es.filePath, as.filePath);
            EXPECT_EQ(es.bubbleViewFilePath, as.bubbleViewFilePath);
            EXPECT_EQ(es.getIndex(), as.getIndex());
            expectSameTransform(es.transform, as.transform);
            expectSameTransform(es.poseTransform, as.poseTransform);
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(sameBits(es.smartBoundingBox.center[i], as.smartBoundingBox.center[i]));
                EXPECT_TRUE(sameBits(es.smartBoundingBox.size[i], as.smartBoundingBox.size[i]));
            }
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(sameBits(es.smartBoundingBox.orientation[i],
                                     as.smartBoundingBox.orientation[i]));
        }
    }
    auto samePlace = [&](const TolvOmbrin::Scan* x, const TolvOmbrin::Scan* y) {
        // Two null pointers match, a null and a scan do not. Both lookups test count first,
        // because operator[] would insert {0, 0} for an unknown scan and make it look like the
        // first one.
        if (!x || !y) return x == y;
        return ePos.count(x) && aPos.count(y) && ePos[x] == aPos[y];
    };
    auto sameSet = [&](const ScanSet& x, const ScanSet& y) {
        if (x.size() != y.size()) return false;
        for (const auto* s : x) {
            bool found = false;
            // Searches the whole other set, since pointers from two projects need not come in the
            // same order.
            for (const auto* t : y) found = found || samePlace(s, t);
            if (!found) return false;
        }
        return true;
    };

    ASSERT_EQ(e.constraints.size(), a.constraints.size());
    for (size_t i = 0; i < e.constraints.size(); ++i) {
        EXPECT_EQ(e.constraints[i]->color, a.constraints[i]->color);
        for (int r = 0; r < 2; ++r) {
            const auto& ep = e.constraints[i]->points[r];
            const auto& ap = a.constraints[i]->points[r];
            EXPECT_EQ(ap.owner, a.constraints[i].get());
            EXPECT_TRUE(samePlace(ep.scan, ap.scan)) << "constraint " << i << " point " << r;
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(sameBits(ep.position[k], ap.position[k]));
        }
    }

    // A std::function, because a lambda declared with auto could not call itself for nested
    // batches. A failed ASSERT in here leaves just this call, and the comparison goes on with the
    // next operation.
    std::function<void(const Operation&, const Operation&)> sameOp = [&](const Operation& x,
                                                                         const Operation& y) {
        ASSERT_EQ(x.type, y.type);
        if (x.type == Operation::BATCH) {
            // The cast relies on the type field, which was found equal on both sides above. A type
            // that is neither batch nor merge/split is taken for an alignment in the last branch.
            const auto& bx = static_cast<const BatchOperation&>(x).operations;
            const auto& by = static_cast<const BatchOperation&>(y).operations;
            ASSERT_EQ(bx.size(), by.size());
            for (size_t i = 0; i < bx.size(); ++i) sameOp(*bx[i], *by[i]);
        } else if (x.type == Operation::MERGE_SPLIT) {
            const auto& mx = static_cast<const MergeSplitOperation&>(x);
            const auto& my = static_cast<const MergeSplitOperation&>(y);
            EXPECT_TRUE(sameSet(mx.scansBefore.first, my.scansBefore.first));
            EXPECT_TRUE(sameSet(mx.scansBefore.second, my.scansBefore.second));
            EXPECT_TRUE(sameSet(mx.scansAfter.first, my.scansAfter.first));
            EXPECT_TRUE(sameSet(mx.scansAfter.second, my.scansAfter.second));
        } else {
            const auto& ax = static_cast<const AlignmentOperation&>(x);
            const auto& ay = static_cast<const AlignmentOperation&>(y);
            expectSameTransform(ax.transform, ay.transform);
            for (int r = 0; r < 2; ++r) {
                EXPECT_TRUE(samePlace(ax.snapshots[r].scan, ay.snapshots[r].scan));
                expectSameTransform(ax.snapshots[r].transform, ay.snapshots[r].transform);
            }
        }
    };
    ASSERT_EQ(e.operations.size(), a.operations.size());
    for (size_t i = 0; i < e.operations.size(); ++i) sameOp(*e.operations[i], *a.operations[i]);
}
