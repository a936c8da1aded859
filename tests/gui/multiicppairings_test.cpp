// The pieces behind the Multi-ICP wizard's pairings: the pair graph and its components, the
// overlap estimate, the spanning forest of greatest overlap, and the pairing dialog.

#include "app/workspace/pairing.h"
#include "gui/dialogs/pairingdialog.h"
#include "gui/multiicp/scanoverlaps.h"
#include "gui/multiicp/scanpairgraph.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"
#include "app/workspace/workspacedocument.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Component = ScanPairGraph::Component;

// The expected order depends on visiting the smallest neighbour first and going deep. In the third
// case scan 0 is joined to 2 and 4: the walk goes 0, 2, 1 and reaches 4 through 1, whereas breadth
// first would give 0, 2, 4, 1. A scan without a valid pair forms its own component, so every scan
// appears exactly once.
TEST(ScanPairGraph, ComponentsInOrderOfTheirSmallestScanAndDepthFirstWithin) {
    const struct {
        std::uint64_t n;
        PairingVector pairs;
        std::vector<Component> expected;
    } cases[] = {
        {6, {{0, 3}, {3, 1}, {2, 5}}, {{0, 3, 1}, {2, 5}, {4}}},
        {4, {{0, 1}, {1, 0}, {2, 3}}, {{0, 1}, {2, 3}}},  // (a, b) and (b, a): one edge
        {5, {{4, 0}, {0, 2}, {2, 1}, {1, 4}}, {{0, 2, 1, 4}, {3}}},
        {3, {}, {{0}, {1}, {2}}},
        {3, {{1, 1}, {-1, 2}, {0, 7}}, {{0}, {1}, {2}}},  // invalid and foreign pairs left out
        {1, {}, {{0}}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        const ScanPairGraph graph = ScanPairGraph::fromPairings(c.n, c.pairs);
        EXPECT_EQ(graph.computeComponents(), c.expected) << c.n << " scans";
    }
    // Packed lower triangle: (a, b), a < b, at b(b - 1)/2 + a, either order.
    EXPECT_EQ(ScanPairGraph::packedIndex(0, 1), 0u);
    // 3 * 2 / 2 + 2 = 5, the last of the six entries for four scans. The index doesn't depend on
    // the number of scans.
    EXPECT_EQ(ScanPairGraph::packedIndex(2, 3), 5u);
    EXPECT_EQ(ScanPairGraph::packedIndex(3, 2), 5u);
}

// Settings from 1 to 10000 are used as they are, and larger ones are cut to 10000. Zero becomes 1,
// while a negative setting gives the full 10000.
TEST(ScanOverlaps, DecimatedPointCountIsCappedAndNeverZero) {
    const struct {
        int setting, expected;
    } cases[] = {{100000, 10000}, {10000, 10000}, {2500, 2500}, {1, 1}, {0, 1}, {-5, 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(ScanOverlaps::decimatedPointCount(c.setting), c.expected) << c.setting;
}

// A straight strip of points along x from `from` to `to`, one every 10 cm.
Eigen::MatrixXd strip(double from, double to) {
    // Rounded and not truncated, because 0.1 has no exact binary form and a quotient just under a
    // whole number would lose a point. The 1 added counts both ends: from 0 to 0.9 gives 9 + 1 =
    // 10 points.
    const int count = int(std::lround((to - from) / 0.1)) + 1;
    Eigen::MatrixXd p = Eigen::MatrixXd::Zero(3, count);
    for (int i = 0; i < count; ++i) p(0, i) = from + 0.1 * i;
    return p;
}

TEST(ScanOverlaps, EachPointCountsForItsNearestScanOutsideItsComponent) {
    // Scan 0 on [0, 0.9], scan 1 on [1, 1.9], scan 2 on [2, 2.9]; scans 1 and 2 already
    // connected. Scan 0's points all lie nearest to scan 1; scans 1's and 2's points have only
    // scan 0 to choose from.
    const std::vector<Eigen::MatrixXd> scans = {strip(0, 0.9), strip(1, 1.9), strip(2, 2.9)};
    const std::vector<Component> components = {{0}, {1, 2}};
    // A new table holds NaN, meaning not computed. This differs from 0, which means computed and
    // without overlap.
    std::vector<double> table = ScanOverlaps::emptyTable(3);
    ScanOverlaps::computeOverlapTable(scans, components, table);
    // An entry is the number of points in either scan that chose the other, divided by the points
    // of both. Scans 0 and 1 choose each other with all their points, which gives 20 / 20 = 1.
    EXPECT_DOUBLE_EQ(table[ScanPairGraph::packedIndex(0, 1)], (10.0 + 10.0) / 20.0);
    // Only scan 2's points choose here, so the result is 10 / 20 = 0.5. No distance limit applies:
    // its far end at 2.9 still counts for scan 0, although the nearest point there is at 0.9.
    EXPECT_DOUBLE_EQ(table[ScanPairGraph::packedIndex(0, 2)], (0.0 + 10.0) / 20.0);
    EXPECT_TRUE(std::isnan(table[ScanPairGraph::packedIndex(1, 2)]));  // same component

    // An entry already computed is kept.
    table[ScanPairGraph::packedIndex(0, 2)] = 0.25;
    ScanOverlaps::computeOverlapTable(scans, components, table);
    // A fresh computation would give 0.5 again, so 0.25 shows that only NaN entries are filled. A
    // caller that wants new values has to start from an empty table.
    EXPECT_DOUBLE_EQ(table[ScanPairGraph::packedIndex(0, 2)], 0.25);
}

// The overlap table by the rule itself: every point against every point of every scan
// outside its component, ties to the first scan in component order.
std::vector<double> bruteForceTable(const std::vector<Eigen::MatrixXd>& scans,
                                    const std::vector<Component>& components) {
    const size_t n = scans.size();
    // labelled[x][y] counts the points of scan x whose nearest scan is y. The counts are not
    // symmetric, so both directions are added when the table is filled.
    std::vector<std::vector<size_t>> labelled(n, std::vector<size_t>(n, 0));
    for (size_t a = 0; a < components.size(); ++a)
        for (std::uint64_t x : components[a])
            for (Eigen::Index i = 0; i < scans[x].cols(); ++i) {
                double best = std::numeric_limits<double>::infinity();
                // n is no valid scan, so it marks a point that found nothing to choose, as happens
                // when the scans of all other components are empty. Such a point is not counted.
                std::uint64_t label = n;
                for (size_t b = 0; b < components.size(); ++b)
                    if (b != a)
                        for (std::uint64_t y : components[b])
                            for (Eigen::Index j = 0; j < scans[y].cols(); ++j) {
                                const double d = (scans[x].col(i) - scans[y].col(j)).squaredNorm();
                                // The strict comparison keeps the first scan found at the smallest
                                // distance. This is what settles ties in component order.
                                if (d < best) {
                                    best = d;
                                    label = y;
                                }
                            }
                if (label < n) ++labelled[x][label];
            }
    // Pairs within one component are not visited below and keep their NaN. The scans of a pair may
    // come in either order, which packedIndex accepts.
    std::vector<double> table = ScanOverlaps::emptyTable(n);
    for (size_t a = 0; a < components.size(); ++a)
        for (size_t b = a + 1; b < components.size(); ++b)
            for (std::uint64_t w : components[a])
                for (std::uint64_t c : components[b]) {
                    // Two scans without points would give 0 / 0, a NaN that reads as not computed,
                    // so that case is set to 0.
                    const double points = double(scans[w].cols() + scans[c].cols());
                    table[ScanPairGraph::packedIndex(w, c)] =
                        points > 0 ? double(labelled[c][w] + labelled[w][c]) / points : 0.0;
                }
    return table;
}

TEST(ScanOverlaps, MatchesTheRuleByBruteForce) {
    // Scans scattered along a line, some overlapping, some far apart; scan 3 is an exact
    // copy of scan 1, so points of other scans find both at equal distances.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Eigen::MatrixXd> scans;
    // Each scan covers a length of 1 along x from its start. The one at 5.0 is far from the
    // others, which end at 2.5 at the latest, so it covers points whose nearest scan is a long way
    // off.
    for (const double start : {0.0, 0.6, 1.1, 0.6, 5.0, 1.5}) {
        Eigen::MatrixXd p(3, 150);
        for (Eigen::Index i = 0; i < p.cols(); ++i) {
            const double x = start + u(rng);  // drawn x, y, z in this order
            const double y = u(rng);
            const double z = 0.1 * u(rng);
            p.col(i) << x, y, z;
        }
        scans.push_back(p);
    }
    scans[3] = scans[1];
    // The order of the components decides the ties between scans 1 and 3. In the first list scan 1
    // comes first and gets the points at equal distance, in the second scan 3 does. The lists also
    // cover scans given out of order within a component.
    for (const std::vector<Component>& components :
         {std::vector<Component>{{0}, {1}, {2}, {3}, {4}, {5}},
          std::vector<Component>{{0, 2}, {3}, {1, 5}, {4}},
          std::vector<Component>{{5, 4, 0}, {1, 2, 3}}}) {
        std::vector<double> table = ScanOverlaps::emptyTable(scans.size());
        ScanOverlaps::computeOverlapTable(scans, components, table);
        const std::vector<double> expected = bruteForceTable(scans, components);
        // NaN never equals NaN, so entries for pairs within a component are compared by isnan and
        // the rest by value.
        for (size_t k = 0; k < table.size(); ++k)
            if (std::isnan(expected[k]))
                EXPECT_TRUE(std::isnan(table[k])) << k;
            else
                EXPECT_DOUBLE_EQ(table[k], expected[k]) << k;
    }
}

TEST(ScanOverlaps, ScansWithoutPointsAreSkippedAndOverlapNothing) {
    // Covers both forms of an empty matrix: three rows without columns, and the default one with
    // no rows either. The search must not read coordinates from either.
    const std::vector<Eigen::MatrixXd> scans = {strip(0, 0.9), Eigen::MatrixXd(3, 0),
                                                Eigen::MatrixXd(), strip(0.05, 0.95)};
    std::vector<double> table = ScanOverlaps::emptyTable(4);
    ScanOverlaps::computeOverlapTable(scans, {{0}, {1}, {2}, {3}}, table);
    for (const auto& [a, b] : {std::pair{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}})
        EXPECT_EQ(table[ScanPairGraph::packedIndex(a, b)], 0.0) << a << " " << b;
    // With the two others empty, scans 0 and 3 can choose only each other, so all 20 points count:
    // 20 / 20 = 1.
    EXPECT_DOUBLE_EQ(table[ScanPairGraph::packedIndex(0, 3)], 1.0);

    // Only empty scans: every pair 0, nothing searched.
    std::vector<double> empty = ScanOverlaps::emptyTable(2);
    ScanOverlaps::computeOverlapTable({Eigen::MatrixXd(3, 0), Eigen::MatrixXd(3, 0)}, {{0}, {1}},
                                      empty);
    EXPECT_EQ(empty[0], 0.0);
}

TEST(ScanOverlaps, DecimationKeepsTheCountAndPlacesByTheScanTransform) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    // The transform shifts by 5 along x, so the strip from 0 to 99.9 must end up between 5 and
    // 104.9.
    t.block<3, 1>(0, 3) << 5, 0, 0;
    const Eigen::MatrixXd points = strip(0, 99.9);  // 1000 points
    const Eigen::MatrixXd d = ScanOverlaps::decimatedProjectPoints(points, t, 100);
    ASSERT_EQ(d.cols(), 100);
    EXPECT_GE(d.row(0).minCoeff(), 5.0 - 1e-6);
    EXPECT_LE(d.row(0).maxCoeff(), 104.9 + 1e-6);
    // The number asked for is an upper limit: 5000 of 1000 points gives all 1000, and an empty
    // scan stays empty.
    EXPECT_EQ(ScanOverlaps::decimatedProjectPoints(points, t, 5000).cols(), 1000);
    EXPECT_EQ(ScanOverlaps::decimatedProjectPoints(Eigen::MatrixXd(3, 0), t, 10).cols(), 0);
}

TEST(SpanningPairings, GreatestOverlapForestFromTheCandidates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> table;  // packed: (0,1), (0,2), (1,2)
        std::set<Pairing> expected;
    } cases[] = {
        {{0.5, 0.02, 0.3}, {{0, 1}, {1, 2}}},
        {{0.005, 0.02, 0.3}, {{0, 2}, {1, 2}}},  // below 0.01: no candidate
        {{0.5, nan, nan}, {{0, 1}}},             // not computed: no candidate
        {{0.001, 0.002, 0.003}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectSpanningPairings(ScanOverlaps::overlapCandidates(c.table, 3)), c.expected);
    }
    // Two components joined by more than one edge when that overlaps most.
    std::vector<double> four = ScanOverlaps::emptyTable(4);
    four[ScanPairGraph::packedIndex(0, 2)] = 0.4;
    four[ScanPairGraph::packedIndex(1, 3)] = 0.3;
    four[ScanPairGraph::packedIndex(0, 3)] = 0.2;
    four[ScanPairGraph::packedIndex(1, 2)] = 0.1;
    EXPECT_EQ(selectSpanningPairings(ScanOverlaps::overlapCandidates(four, 4)),
              (std::set<Pairing>{{0, 2}, {0, 3}, {1, 3}}));
}

// ---- Pairing dialog --------------------------------------------------------------------

class PairingDialogTest : public ::testing::Test {
protected:
    // Puts a group of three scans and a group of one into the document. The document holds the
    // groups, so the plain pointers kept here are good until its next reset.
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
        for (int g = 0; g < 2; ++g) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("G" + std::to_string(g));
            for (int i = 0; i < (g == 0 ? 3 : 1); ++i) {
                auto scan = std::make_shared<TolvOmbrin::Scan>(
                    nullptr, "/data/s" + std::to_string(g) + std::to_string(i) + ".kcl", i);
                group->addScan(scan);
            }
            doc.insertGroup(g, group);
        }
        three = doc.group(0).get();
        one = doc.group(1).get();
    }

    // Presses OK and returns whether the dialog accepted.
    static bool pressOk(PairingDialog& dialog) {
        // A dialog keeps its result from one press to the next. Without this line, a refused press
        // after an accepted one would still read as accepted.
        dialog.setResult(QDialog::Rejected);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
        return dialog.result() == QDialog::Accepted;
    }

    TolvOmbrin::ScansGroup* three = nullptr;
    TolvOmbrin::ScansGroup* one = nullptr;
};

TEST_F(PairingDialogTest, OkAcceptsOnlyTwoDifferentScans) {
    TolvTest::RecordingDialogs dialogs;
    PairingDialog dialog;
    EXPECT_EQ(dialog.objectName(), "PairingDialog");
    EXPECT_EQ(dialog.windowTitle(), "Form Pairing");
    dialog.setGroup(three);
    ASSERT_EQ(dialog.fixedComboBox()->count(), 3);
    EXPECT_EQ(dialog.fixedComboBox()->itemText(2), "s02 (Scan #2)");
    EXPECT_TRUE(dialog.fixedComboBox()->isEnabled());
    EXPECT_EQ(dialog.pairing(), (Pairing{-1, -1}));  // nothing chosen yet

    // OK with nothing chosen must leave the dialog open and warn once.
    EXPECT_FALSE(pressOk(dialog));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Invalid Pairing");
    EXPECT_EQ(dialogs.shown[0].text, "Please form a valid pairing.");

    dialog.fixedComboBox()->setCurrentIndex(1);
    dialog.movingComboBox()->setCurrentIndex(1);
    EXPECT_FALSE(pressOk(dialog));  // the same scan twice
    dialog.movingComboBox()->setCurrentIndex(2);
    EXPECT_TRUE(pressOk(dialog));
    EXPECT_EQ(dialog.pairing(), (Pairing{1, 2}));
    // The two refused presses, with nothing chosen and with the same scan twice, each gave one
    // warning; the accepted one added none.
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(PairingDialogTest, OneScanNoGroupAndCancel) {
    TolvTest::RecordingDialogs dialogs;
    PairingDialog single;
    single.setGroup(one);
    // A group of one scan is preselected in both boxes, whereas the group of three leaves them
    // without a choice.
    EXPECT_EQ(single.pairing(), (Pairing{0, 0}));  // the one scan, chosen twice: invalid
    EXPECT_FALSE(pressOk(single));

    PairingDialog none;
    // The boxes are disabled before any group is set, and setting a null group keeps them so.
    EXPECT_FALSE(none.fixedComboBox()->isEnabled());
    none.setGroup(nullptr);
    EXPECT_FALSE(none.movingComboBox()->isEnabled());
    EXPECT_EQ(none.fixedComboBox()->count(), 0);
    EXPECT_EQ(none.pairing(), (Pairing{-1, -1}));
    EXPECT_FALSE(pressOk(none));

    // Two scans would be enough for a valid pairing, so the empty box below shows that the group
    // is refused for not being in the document.
    TolvOmbrin::ScansGroup stray("Stray");  // not in the project: treated as no group
    stray.addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "/x.kcl", 0));
    stray.addScan(std::make_shared<TolvOmbrin::Scan>(nullptr, "/y.kcl", 1));
    none.setGroup(&stray);
    EXPECT_EQ(none.fixedComboBox()->count(), 0);
    EXPECT_EQ(dialogs.shown.size(), 2u);

    PairingDialog cancelled;
    cancelled.setGroup(three);
    // Cancel must close the dialog without validating. Nothing is chosen here, so a check would
    // have added a third warning.
    cancelled.buttonBox()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

}  // namespace
