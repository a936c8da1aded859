#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "gui/residuals/residualstatistics.h"
#include "tests/gui/guitestapplication.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <Eigen/Core>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

Eigen::VectorXd vec(std::vector<double> v) {
    return Eigen::Map<Eigen::VectorXd>(v.data(), Eigen::Index(v.size()));
}

TEST(ResidualStatistics, MedianOfTheTableOfCases) {
    std::vector<double> descending(40);
    std::iota(descending.rbegin(), descending.rend(), 1.0);
    const struct {
        std::vector<double> values;
        double expected;
    } cases[] = {
        {{}, 0.0},
        {{3.0}, 3.0},
        {{1.0, 5.0, 2.0, 4.0}, 3.0},
        {descending, 20.5},
        {{7.0, -1.0, 7.0}, 7.0},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXd input = vec(c.values);
        const Eigen::VectorXd before = input;
        EXPECT_DOUBLE_EQ(median(input), c.expected) << c.values.size() << " values";
        EXPECT_EQ(input, before);  // works on a copy
    }
}

TEST(ResidualStatistics, HistogramBinsShareEdgesAndCountEachValueOnce) {
    // {0, 1}: the ends land in the first and the last bin.
    std::vector<HistogramBin> bins = computeHistogram(vec({0.0, 1.0}));
    ASSERT_EQ(bins.size(), 64u);
    EXPECT_EQ(bins[0].count, 1u);
    EXPECT_EQ(bins[63].count, 1u);
    EXPECT_DOUBLE_EQ(bins[0].high - bins[0].low, 1.0 / 64);
    for (size_t i = 0; i + 1 < bins.size(); ++i) EXPECT_EQ(bins[i].high, bins[i + 1].low) << i;

    // All equal: 64 bins [2, 2], everything in bin 0.
    bins = computeHistogram(vec({2.0, 2.0, 2.0}));
    EXPECT_EQ(bins[0].count, 3u);
    for (const HistogramBin& b : bins) {
        EXPECT_EQ(b.low, 2.0);
        EXPECT_EQ(b.high, 2.0);
    }

    // A value on the edge between bins 9 and 10 goes to the lower bin; NaN goes nowhere.
    const std::vector<HistogramBin> reference = computeHistogram(vec({0.1, 7.3}));
    const double edge = reference[9].high;
    bins = computeHistogram(vec({0.1, 7.3, edge, std::nan("")}));
    EXPECT_EQ(bins[9].count, 1u);
    EXPECT_EQ(bins[10].count, 0u);

    // Exact ends and a full count on awkward random data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(0.0031, 0.47);
    Eigen::VectorXd values(5001);
    for (Eigen::Index i = 0; i < values.size(); ++i) values[i] = dist(rng);
    bins = computeHistogram(values);
    EXPECT_EQ(bins.front().low, values.minCoeff());
    EXPECT_EQ(bins.back().high, values.maxCoeff());
    std::uint64_t total = 0;
    for (const HistogramBin& b : bins) total += b.count;
    EXPECT_EQ(total, 5001u);
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        // The brute-force bin: the first whose closed interval holds the value.
        size_t k = 0;
        while (!(bins[k].low <= values[i] && values[i] <= bins[k].high)) ++k;
        EXPECT_LT(k, 64u);
    }
}

TEST(ResidualStatistics, SummaryUsesOnlyTheResidualsWithinTheAccuracy) {
    const ResidualSummary s = summarizeResiduals(vec({0.01, 0.02, 0.5}), 0.05);
    EXPECT_NEAR(s.median, 0.015, 1e-15);
    EXPECT_NEAR(s.variance, 0.000025, 1e-15);
    EXPECT_EQ(valuesAtMost(vec({0.5, 0.01, 0.05, 0.02}), 0.05), vec({0.01, 0.05, 0.02}));
    EXPECT_EQ(elementPower(vec({2.0, -3.0}), 2.0), vec({4.0, 9.0}));

    // Nothing within the accuracy: median 0 and an undefined variance.
    const ResidualSummary none = summarizeResiduals(vec({0.3, 0.4}), 0.05);
    EXPECT_EQ(none.median, 0.0);
    EXPECT_TRUE(std::isnan(none.variance));
}

class ResidualJob : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        for (int i = 0; i < 3; ++i)
            group->addScan(
                std::make_shared<TolvOmbrin::Scan>(nullptr, "s" + std::to_string(i) + ".kcl", i));
    }

    std::shared_ptr<Operation> alignment(int fixed, int moving) {
        auto op = std::make_shared<AlignmentOperation>();
        op->snapshots[0].scan = group->scans[size_t(fixed)].get();
        op->snapshots[1].scan = group->scans[size_t(moving)].get();
        return op;
    }

    std::shared_ptr<TolvOmbrin::ScansGroup> group;
};

TEST_F(ResidualJob, PairsComeFromAlignmentsOnceEachAndCachedPairsGoFirst) {
    WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
    doc.insertGroup(0, group);
    auto batch = std::make_shared<BatchOperation>();
    batch->operations = {alignment(1, 0), std::make_shared<MergeSplitOperation>()};
    doc.insertOperation(0, alignment(0, 1));
    doc.insertOperation(1, alignment(0, 1));
    doc.insertOperation(2, batch);
    doc.insertOperation(3, alignment(2, 2));  // one scan on both sides: no pair
    doc.insertOperation(4, alignment(2, 1));
    PairingVector pairs = residualPairsOfGroup(doc, group.get());
    ASSERT_EQ(pairs, (PairingVector{{0, 1}, {1, 0}, {2, 1}}));

    // Only scans 1 and 2 are cached: (2, 1) moves to the front, the others keep their order.
    orderPairsCachedFirst(pairs, *group, [&](const TolvOmbrin::Scan& scan) {
        return &scan != group->scans[0].get();
    });
    EXPECT_EQ(pairs, (PairingVector{{2, 1}, {0, 1}, {1, 0}}));
}

// Two parallel planes z = 0 and z = 0.01, the second with one outlier 1 m away.
Eigen::MatrixXd plane(double z, int side, double step) {
    Eigen::MatrixXd p(3, side * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) p.col(i * side + j) << i * step, j * step, z;
    return p;
}

TEST_F(ResidualJob, ResidualsOfBothDirectionsAreConcatenatedPerPair) {
    std::map<const TolvOmbrin::Scan*, Eigen::MatrixXd> points;
    points[group->scans[0].get()] = plane(0.0, 20, 0.05);
    Eigen::MatrixXd lifted = plane(0.01, 20, 0.05);
    lifted(2, 0) = 1.0;
    points[group->scans[1].get()] = lifted;
    points[group->scans[2].get()] = Eigen::MatrixXd(3, 0);

    ResidualRequest request;
    request.scans = group->scans;
    request.pairs = {{0, 1}};
    request.distanceType = 0;
    request.loader = [&](const TolvOmbrin::Scan& s) { return points.at(&s); };

    // A threshold of 0.5 drops only the outlier's pairs.
    request.threshold = 0.5;
    Eigen::VectorXd r = computeGroupResiduals(request);
    EXPECT_EQ(r.size(), 800 - 1);
    EXPECT_NEAR(median(r), 0.01, 1e-12);

    // Plane-point distances of two pairs are concatenated.
    request.distanceType = 4;
    request.pairs = {{0, 1}, {1, 0}};
    r = computeGroupResiduals(request);
    EXPECT_EQ(r.size(), 2 * (800 - 1));
    EXPECT_NEAR(median(r), 0.01, 1e-9);

    // One empty cloud empties the whole result, not only its pair.
    request.pairs = {{0, 1}, {2, 0}};
    EXPECT_EQ(computeGroupResiduals(request).size(), 0);
    // A pair naming a scan the group does not have is an error, not a silent gap.
    request.pairs = {{0, 7}};
    EXPECT_THROW(computeGroupResiduals(request), std::out_of_range);
}

}  // namespace
