// The Multi-ICP wizard end to end on small native scans: the group page, the proposal and
// cleaning of the pairings, the summary, and the run with what it records.

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/setscantransformcommand.h"
#include "app/progress/progressbar.h"
#include "app/projectfiles/projectcreation.h"
#include "app/settings/settings.h"
#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "gui/multiicp/multiicpwizard.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "gui/multiicp/multiicpwizardpairingspage.h"
#include "gui/multiicp/multiicpwizardrunpage.h"
#include "gui/multiicp/multiicpwizardselectgrouppage.h"
#include "gui/multiicp/multiicpwizardsettingspage.h"
#include "gui/multiicp/scanoverlaps.h"
#include "gui/multiicp/scanpairgraph.h"
#include "gui/alignment/icpparamswidget.h"
#include "gui/dialogs/pairingdialog.h"
#include "gui/dialogs/timedconfirmdialog.h"
#include "gui/menus/workflowmenu.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/bunny.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

namespace {

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;
using Transform = Scan::Transform;

WorkspaceDocument& document() {
    return *guiTestApplication().workspaceDocument();
}

QUndoStack& stack() {
    return *guiTestApplication().undoStack();
}

// Rotation (degrees) and translation between two poses.
std::pair<double, double> poseError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    const Eigen::Matrix4d d = a * b.inverse();
    return {Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI,
            d.block<3, 1>(0, 3).norm()};
}

// Writes a native file of the points with the given main-point normals (cloud frame).
bool writeKclWithNormals(const std::string& path, const Eigen::MatrixXd& points,
                         const Eigen::MatrixXf& normals) {
    auto* cloud = new TolvOmbrin::StereoPointCloud;
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> held(cloud);
    cloud->name = "scan";
    cloud->setPointsInLocalFrame(points, Eigen::MatrixXd(3, 0));
    cloud->colours = TolvOmbrin::StereoPointCloud::ColourMatrix::Constant(3, points.cols(), 128);
    cloud->normals = normals;
    TolvOmbrin::OmbrinContainer container;
    container.addStereoPointCloud(held);
    return container.saveFile(path);
}

class MultiICPWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        guiTestApplication().setPointCloudCache(new PointCloudCache(0));
        TolvTest::registerNativeFileClasses();
        folder = TolvTest::scratchFolder("multiicp");
        document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
        document().setUnitOfMeasurement(QStringLiteral("m"));
    }

    // A group whose scan i is a native file of clouds[i] (scan frame), placed by
    // transforms[i]. Scans of no cloud have no file.
    std::shared_ptr<ScansGroup> addGroup(const std::string& name, int count,
                                         const std::vector<Eigen::MatrixXd>& clouds = {},
                                         const std::vector<Transform>& transforms = {}) {
        auto group = std::make_shared<ScansGroup>(name);
        for (int i = 0; i < count; ++i) {
            std::string path = "/nonexistent/" + name + std::to_string(i) + ".kcl";
            if (size_t(i) < clouds.size()) {
                path = (folder / (name + "_" + std::to_string(i) + ".kcl")).string();
                EXPECT_TRUE(TolvTest::writeKcl(path, clouds[size_t(i)]));
            }
            auto scan = std::make_shared<Scan>(nullptr, path, i);
            scan->poseTransform.setIdentity();
            scan->transform = size_t(i) < transforms.size() ? transforms[size_t(i)]
                                                            : Transform(Transform::Identity());
            group->addScan(scan);
        }
        document().insertGroup(document().groupCount(), group);
        return group;
    }

    static void addAlignment(Scan* fixed, Scan* moving,
                             std::shared_ptr<BatchOperation> batch = {}) {
        auto op = std::make_shared<AlignmentOperation>();
        op->snapshots[0].scan = fixed;
        op->snapshots[0].transform = fixed->transform;
        op->snapshots[1].scan = moving;
        op->snapshots[1].transform = moving->transform;
        if (batch)
            batch->operations.push_back(op);
        else
            document().insertOperation(document().operationCount(), op);
    }

    static MultiICPWizardSelectGroupPage* groupPage(MultiICPWizard& w) {
        return static_cast<MultiICPWizardSelectGroupPage*>(w.page(MultiICPWizard::SelectGroupPage));
    }
    static MultiICPWizardPairingsPage* pairingsPage(MultiICPWizard& w) {
        return static_cast<MultiICPWizardPairingsPage*>(w.page(MultiICPWizard::PairingsPage));
    }
    static MultiICPWizardRunPage* runPage(MultiICPWizard& w) {
        return static_cast<MultiICPWizardRunPage*>(w.page(MultiICPWizard::RunPage));
    }
    static ICPParamsWidget* panel(MultiICPWizard& w) {
        return static_cast<MultiICPWizardSettingsPage*>(w.page(MultiICPWizard::SettingsPage))
            ->paramsWidget();
    }

    // Starts the wizard and moves on to the pairings page with the group chosen.
    static void openPairings(MultiICPWizard& w, int groupIndex) {
        w.restart();
        groupPage(w)->groupComboBox()->setCurrentIndex(groupIndex);
        ASSERT_EQ(w.currentId(), MultiICPWizard::SelectGroupPage);
        w.next();
        ASSERT_EQ(w.currentId(), MultiICPWizard::PairingsPage);
    }

    std::filesystem::path folder;
};

// Three overlapping strips of a wavy surface along x: scan i covers [3.5 i, 3.5 i + 4.5].
std::vector<Eigen::MatrixXd> overlappingStrips(int count) {
    std::vector<Eigen::MatrixXd> strips;
    for (int s = 0; s < count; ++s) {
        Eigen::MatrixXd p(3, 46 * 20);
        int k = 0;
        for (int i = 0; i <= 45; ++i)
            for (int j = 0; j < 20; ++j)
                if (k < p.cols()) {
                    const double x = 3.5 * s + 0.1 * i, y = 0.1 * j;
                    p.col(k++) << x, y, 0.2 * std::sin(x);
                }
        strips.push_back(p.leftCols(k));
    }
    return strips;
}

// Answers the pairing dialog the page opens next, from its event loop once it shows.
void whenPairingDialogShows(QWidget* page, std::function<void(PairingDialog&)> answer) {
    auto* timer = new QTimer(page);
    QObject::connect(timer, &QTimer::timeout, [timer, page, answer] {
        auto* dialog = page->findChild<PairingDialog*>();
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start(5);
}

PairingVector rows(MultiICPWizardPairingsPage& page) {
    return page.pairings();
}

TEST_F(MultiICPWizardTest, WizardShapeAndGroupsOfFewerThanTwoScansCannotBeChosen) {
    addGroup("One", 1);
    addGroup("Three", 3);
    addGroup("Empty", 0);
    addGroup("Two", 2);  // two groups can run: neither is offered before the user chooses
    MultiICPWizard wizard;
    EXPECT_EQ(wizard.objectName(), "MultiICPWizard");
    EXPECT_EQ(wizard.windowTitle(), "Multi-ICP");
    EXPECT_EQ(wizard.pageIds(), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(wizard.options(), QWizard::NoBackButtonOnStartPage);
    EXPECT_EQ(int(wizard.wizardStyle()), 4);
    EXPECT_EQ(wizard.page(1)->title(), "Pairings");
    EXPECT_TRUE(runPage(wizard)->isFinalPage());

    wizard.restart();
    QComboBox* combo = groupPage(wizard)->groupComboBox();
    ExtendedGroupsTreeModel* model = groupPage(wizard)->groupsModel();
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(groupPage(wizard)->isComplete());
    const bool enabled[] = {false, true, false, true};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(bool(model->flags(model->index(row, 0)) & Qt::ItemIsEnabled), enabled[row])
            << row;

    combo->setCurrentIndex(0);  // a disabled row, set by the program
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(groupPage(wizard)->isComplete());
    combo->setCurrentIndex(1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(groupPage(wizard)->isComplete());
    EXPECT_EQ(wizard.field("groupIndex").toInt(), 1);
}

TEST_F(MultiICPWizardTest, HistoryPairsAreProposedFixedFirstOnceEach) {
    auto group = addGroup("G", 4);
    auto other = addGroup("Other", 2);
    Scan* s[4];
    for (int i = 0; i < 4; ++i) s[i] = group->scans[size_t(i)].get();
    addAlignment(s[3], s[1]);
    addAlignment(s[3], s[1]);  // the same again: no second row
    auto batch = std::make_shared<BatchOperation>();
    addAlignment(s[1], s[3], batch);  // the other order is a row of its own
    addAlignment(s[0], s[1], batch);
    addAlignment(other->scans[0].get(), s[2], batch);  // a scan of another group: left out
    addAlignment(s[2], s[0], batch);
    document().insertOperation(document().operationCount(), batch);

    TolvTest::RecordingDialogs dialogs;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    MultiICPWizardPairingsPage& page = *pairingsPage(wizard);
    EXPECT_EQ(rows(page), (PairingVector{{3, 1}, {1, 3}, {0, 1}, {2, 0}}));
    EXPECT_TRUE(dialogs.shown.empty());  // connected by the history: no overlap needed
    const QTableWidgetItem* cell = page.table()->item(0, 0);
    EXPECT_EQ(cell->text(), "G3 (Scan #3)");
    EXPECT_EQ(cell->toolTip(), "/nonexistent/G3.kcl");
    EXPECT_EQ(cell->data(Qt::UserRole).toULongLong(), qulonglong(uintptr_t(s[3])));
    EXPECT_EQ(wizard.field("pairings").value<PairingVector>(), rows(page));
    EXPECT_TRUE(page.isComplete());

    // Back to the group page empties the table; forward again proposes anew.
    wizard.back();
    EXPECT_TRUE(rows(page).empty());
    wizard.next();
    EXPECT_EQ(rows(page).size(), 4u);
}

TEST_F(MultiICPWizardTest, UnconnectedScansGetTheGreatestOverlapForest) {
    addGroup("Strips", 3, overlappingStrips(3));
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    MultiICPWizardPairingsPage& page = *pairingsPage(wizard);
    EXPECT_EQ(rows(page), (PairingVector{{0, 1}, {1, 2}})) << log.text();
    EXPECT_TRUE(dialogs.shown.empty());

    // Without the second pair scan 2 is alone: the user is asked.
    page.table()->removeRow(1);
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(page.validatePage());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Some scans are disconnected.\nDo you want to continue anyway?");
    EXPECT_EQ(rows(page).size(), 1u);
    dialogs.answer(QMessageBox::Yes);
    EXPECT_TRUE(page.validatePage());
}

TEST_F(MultiICPWizardTest, AScanThatCannotBeLoadedLeavesTheHistoryPairsAlone) {
    auto group = addGroup("G", 3);  // no files
    addAlignment(group->scans[2].get(), group->scans[0].get());
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    EXPECT_EQ(rows(*pairingsPage(wizard)), (PairingVector{{2, 0}}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Automatic Pairings Generation Failed");
    EXPECT_EQ(dialogs.shown[0].text,
              "Unable to automatically generate pairings for 'G'.\nCheck the Log for more "
              "information.");
    EXPECT_TRUE(log.has(1, "Unable to load Scan."));
    EXPECT_TRUE(log.has(1, "Exception occurred: "));
}

TEST_F(MultiICPWizardTest, LeavingThePageRemovesInvalidRowsAndDuplicates) {
    auto group = addGroup("G", 3);
    addAlignment(group->scans[0].get(), group->scans[1].get());
    addAlignment(group->scans[1].get(), group->scans[2].get());
    TolvTest::RecordingDialogs dialogs;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    MultiICPWizardPairingsPage& page = *pairingsPage(wizard);

    page.setPairings({{0, 1}, {0, 1}, {2, 2}});
    const QString invalidQuestion =
        "Some invalid pairings were detected.\nDo you want to automatically remove them?";
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(page.validatePage());
    EXPECT_EQ(dialogs.texts(), QStringList{invalidQuestion});
    EXPECT_EQ(rows(page).size(), 3u);  // unchanged

    TolvTest::LogCapture log;
    dialogs.shown.clear();
    dialogs.answer(QMessageBox::Yes);  // remove the invalid rows
    dialogs.answer(QMessageBox::Yes);  // continue with scan 2 alone
    EXPECT_TRUE(page.validatePage());
    EXPECT_EQ(dialogs.texts(),
              (QStringList{invalidQuestion,
                           "Some scans are disconnected.\nDo you want to continue anyway?"}));
    EXPECT_EQ(log.count(1, "Duplicate pairing discarded..."), 1);
    EXPECT_EQ(rows(page), (PairingVector{{0, 1}}));

    // Both directions are kept; sorted on the way out. A cell naming no scan of the group
    // is invalid.
    dialogs.shown.clear();
    page.setPairings({{2, 1}, {1, 0}, {0, 1}});
    EXPECT_TRUE(page.validatePage());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(rows(page), (PairingVector{{0, 1}, {1, 0}, {2, 1}}));
    page.table()->item(1, 1)->setData(Qt::UserRole, QVariant::fromValue(qulonglong(12345)));
    EXPECT_EQ(rows(page)[1], (Pairing{1, -1}));

    // Only invalid rows: Next stays disabled.
    page.setPairings({{1, 1}});
    EXPECT_FALSE(page.isComplete());
    page.setPairings({});
    EXPECT_FALSE(page.isComplete());
    EXPECT_THROW(page.setPairings({{0, 3}}), std::out_of_range);
}

TEST_F(MultiICPWizardTest, ButtonsAddTheDialogsPairingAndRemoveTheSelectedRows) {
    auto group = addGroup("G", 5);
    for (int i = 0; i + 1 < 5; ++i)
        addAlignment(group->scans[size_t(i)].get(), group->scans[size_t(i + 1)].get());
    TolvTest::RecordingDialogs dialogs;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    MultiICPWizardPairingsPage& page = *pairingsPage(wizard);
    page.setPairings({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 2}, {0, 3}});
    EXPECT_FALSE(page.removeButton()->isEnabled());

    page.table()->selectRow(1);
    page.table()->selectionModel()->select(page.table()->model()->index(4, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(page.removeButton()->isEnabled());
    page.removeButton()->click();
    EXPECT_EQ(rows(page), (PairingVector{{0, 1}, {2, 3}, {3, 4}, {0, 3}}));

    // The dialog is answered from the event loop while it runs modally.
    bool answered = false;
    whenPairingDialogShows(&page, [&](PairingDialog& dialog) {
        dialog.fixedComboBox()->setCurrentIndex(4);
        dialog.movingComboBox()->setCurrentIndex(2);
        dialog.accept();
        answered = true;
    });
    page.addButton()->click();
    ASSERT_TRUE(answered);
    EXPECT_EQ(rows(page).back(), (Pairing{4, 2}));
    EXPECT_EQ(page.table()->item(4, 1)->text(), "G2 (Scan #2)");

    whenPairingDialogShows(&page, [](PairingDialog& dialog) { dialog.reject(); });
    page.addButton()->click();
    EXPECT_EQ(rows(page).size(), 5u);
}

TEST_F(MultiICPWizardTest, SummaryListsMovingScanFirstAndEscapesNames) {
    auto group = addGroup("<b>Site & Co</b>", 5);
    group->scans[1]->filePath = "/data/a<1>.kcl";
    group->scans[4]->filePath = "/data/b.kcl";
    MultiICPWizard wizard;
    wizard.setField("groupIndex", 0);
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{1, 4}}));
    panel(wizard)->maxIterationsSpinBox->setValue(567);
    runPage(wizard)->initializePage();
    const QString text = runPage(wizard)->summaryView()->toPlainText();
    EXPECT_TRUE(text.contains("Bundle Adjustment"));
    EXPECT_TRUE(text.contains("Group: <b>Site & Co</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Max iterations: " + QLocale().toString(567)));
    EXPECT_TRUE(text.contains("'b.kcl (Scan #4)' will move onto 'a<1>.kcl (Scan #1)'"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        "Absolute error: " +
        QLocale().toString(panel(wizard)->absoluteEpsilonSpinBox->value(), 'g', 6) + "m"));
    // The relative error is a ratio, written without a unit.
    const QString relative =
        "Relative error: " +
        QLocale().toString(panel(wizard)->relativeEpsilonSpinBox->value(), 'g', 6);
    EXPECT_TRUE(text.contains(relative + "\n")) << text.toStdString();
    EXPECT_FALSE(text.contains(relative + "m"));
    // The inliers thresholds the run will use, largest first.
    panel(wizard)->thresholdStepsSpinBox->setValue(3);
    panel(wizard)->maxThresholdSpinBox->setValue(0.05);
    panel(wizard)->minThresholdSpinBox->setValue(0.01);
    runPage(wizard)->initializePage();
    const QString stepped = runPage(wizard)->summaryView()->toPlainText();
    const QLocale locale;
    EXPECT_TRUE(stepped.contains("Inliers thresholds: " + locale.toString(0.05, 'g', 6) + "m, " +
                                 locale.toString(0.03, 'g', 6) + "m, " +
                                 locale.toString(0.01, 'g', 6) + "m"))
        << stepped.toStdString();
}

TEST_F(MultiICPWizardTest, ThresholdSchedule) {
    const struct {
        int steps;
        double max, min;
        std::vector<double> expected;
    } cases[] = {
        {1, 0.01, 0.03, {0.02}},
        {3, 0.3, 0.1, {0.3, 0.2, 0.1}},
        {0, 0.3, 0.1, {}},
        {-2, 0.3, 0.1, {}},
    };
    for (const auto& c : cases) {
        const auto got = MultiICPWizardRunPage::thresholdSchedule(c.steps, c.max, c.min);
        ASSERT_EQ(got.size(), c.expected.size()) << c.steps;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15);
    }
}

TEST_F(MultiICPWizardTest, LoadingKeepsTheCloudFrameAndDropsNormalsThatSayNothing) {
    Eigen::MatrixXf normals;
    const Eigen::MatrixXd points = TolvTest::wavyScene(10, &normals);
    const std::string varied = (folder / "varied.kcl").string();
    ASSERT_TRUE(writeKclWithNormals(varied, points, normals));
    const std::string flat = (folder / "flat.kcl").string();
    ASSERT_TRUE(TolvTest::writeKcl(flat, points));  // every normal (0, 0, 1)

    Scan scan(nullptr, varied, 0);
    scan.transform = TolvTest::displacement(3.0, 20.0);  // not applied: travels as the pose
    auto [p, n] = MultiICPWizardRunPage::loadScanCloud(&scan, 100000);
    ASSERT_EQ(p.cols(), points.cols());
    EXPECT_LT((p - points).cwiseAbs().maxCoeff(), 1e-3);
    ASSERT_EQ(n.cols(), points.cols());
    EXPECT_LT((n - normals).cwiseAbs().maxCoeff(), 1e-4);

    scan.filePath = flat;
    std::tie(p, n) = MultiICPWizardRunPage::loadScanCloud(&scan, 100000);
    EXPECT_EQ(p.cols(), points.cols());
    EXPECT_EQ(n.size(), 0);

    TolvTest::LogCapture log;
    scan.filePath = (folder / "missing.kcl").string();
    std::tie(p, n) = MultiICPWizardRunPage::loadScanCloud(&scan, 100000);
    EXPECT_EQ(p.size(), 0);
    EXPECT_TRUE(log.has(1, "Unable to load '" + scan.filePath + "'."));
    EXPECT_TRUE(log.has(1, "Exception occurred: "));
}

// Scans of one wavy scene, each file in its own frame, scan i placed at its true pose times
// a small error (none for scan 0).
struct SceneScans {
    std::vector<Eigen::MatrixXd> clouds;
    std::vector<Transform> truth, start;
};

SceneScans sceneScans(int count) {
    const Eigen::MatrixXd world = TolvTest::wavyScene(24, nullptr, 3);
    SceneScans s;
    for (int i = 0; i < count; ++i) {
        Transform pose = Transform::Identity();
        pose.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(0.3 * i, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        pose.block<3, 1>(0, 3) << 0.5 * i, -0.3 * i, 0.1 * i;
        s.truth.push_back(pose);
        s.clouds.push_back((pose.inverse() * world.colwise().homogeneous()).topRows(3));
        s.start.push_back(i == 0 ? pose : Transform(TolvTest::displacement(0.03, 1.0) * pose));
    }
    return s;
}

TEST_F(MultiICPWizardTest, RunRecordsTransformsConstraintsAndHistoryAsOneStep) {
    const SceneScans s = sceneScans(4);
    auto group = addGroup("G", 4, s.clouds, s.start);
    auto other = addGroup("Other", 2);
    Scan* scans[4];
    for (int i = 0; i < 4; ++i) scans[i] = group->scans[size_t(i)].get();
    TolvTest::addConstraint(scans[0], {1, 2, 3}, scans[2], {4, 5, 6});
    TolvTest::addConstraint(other->scans[0].get(), {7, 8, 9}, scans[3], {std::nan(""), 0, 0});

    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{0, 1}, {1, 2}}));
    dialogs.answer(QMessageBox::Yes);  // scan 3 stays alone
    wizard.next();
    ASSERT_EQ(wizard.currentId(), MultiICPWizard::SettingsPage);
    ICPParamsWidget& p = *panel(wizard);
    p.thresholdStepsSpinBox->setValue(3);
    p.maxThresholdSpinBox->setValue(0.3);
    p.minThresholdSpinBox->setValue(0.02);
    p.maxIterationsSpinBox->setValue(60);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), MultiICPWizard::RunPage);

    const Eigen::Vector3d constraintBefore =
        document().constraint(0)->point(RegistrationRole::MOVING).position;
    ASSERT_TRUE(runPage(wizard)->validatePage()) << log.text();
    EXPECT_EQ(dialogs.shown.size(), 1u);

    // Scan 0 is only fixed and scan 3 in no pairing: both keep their poses.
    EXPECT_EQ(scans[0]->transform, s.start[0]);
    EXPECT_EQ(scans[3]->transform, s.start[3]);
    for (int i : {1, 2}) {
        const auto [angle, offset] = poseError(scans[i]->transform, s.truth[size_t(i)]);
        EXPECT_LT(angle, 0.05) << i;
        EXPECT_LT(offset, 0.002) << i;
    }

    ASSERT_EQ(stack().count(), 1);
    const QUndoCommand* macro = stack().command(0);
    EXPECT_EQ(macro->text(), "Multi-ICP run on G");
    // Four scan transforms, the two placed points on scans of the group, the history entry.
    ASSERT_EQ(macro->childCount(), 4 + 2 + 1);
    for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(dynamic_cast<const SetScanTransformCommand*>(macro->child(j))) << j;
    EXPECT_TRUE(dynamic_cast<const InsertOperationCommand*>(macro->child(6)));

    // The constraint point on scan 2 kept its place on the scan; the points on scan 0 (which
    // stayed), on another group's scan and the unplaced one did not move.
    const Transform motion2 = scans[2]->transform * s.start[2].inverse();
    const Eigen::Vector3d expected =
        motion2.topLeftCorner<3, 3>() * constraintBefore + motion2.block<3, 1>(0, 3);
    EXPECT_LT(
        (document().constraint(0)->point(RegistrationRole::MOVING).position - expected).norm(),
        1e-12);
    EXPECT_LT((document().constraint(0)->point(RegistrationRole::FIXED).position -
               Eigen::Vector3d(1, 2, 3))
                  .norm(),
              1e-12);
    EXPECT_EQ(document().constraint(1)->point(RegistrationRole::FIXED).position,
              Eigen::Vector3d(7, 8, 9));

    // History: one alignment per pairing inside one batch, fixed scan first.
    ASSERT_EQ(document().operationCount(), 1);
    ASSERT_EQ(document().operation(0)->type, Operation::BATCH);
    const auto* batch = static_cast<const BatchOperation*>(document().operation(0).get());
    ASSERT_EQ(batch->operations.size(), 2u);
    const auto* first = static_cast<const AlignmentOperation*>(batch->operations[0].get());
    EXPECT_EQ(first->type, Operation::ALIGNMENT);
    EXPECT_EQ(first->snapshots[0].scan, scans[0]);
    EXPECT_EQ(first->snapshots[0].transform, s.start[0]);
    EXPECT_EQ(first->snapshots[1].scan, scans[1]);
    EXPECT_EQ(first->snapshots[1].transform, s.start[1]);
    EXPECT_LT((first->transform * s.start[1] - scans[1]->transform).cwiseAbs().maxCoeff(), 1e-12);
    // The run autosaves; the second constraint's moving point (on a scan, at NaN) is no number
    // the project file may hold, so the autosave is refused and says why.
    EXPECT_GE(log.count(2, "The project was not written: position0 of a Point element is not "
                           "a finite number (nan)"),
              1)
        << log.text();

    // Opening the wizard again proposes the same pairs from the history first.
    {
        MultiICPWizard again;
        openPairings(again, 0);
        const PairingVector proposed = rows(*pairingsPage(again));
        ASSERT_GE(proposed.size(), 3u);
        EXPECT_EQ(proposed[0], (Pairing{0, 1}));
        EXPECT_EQ(proposed[1], (Pairing{1, 2}));
        EXPECT_TRUE(proposed[2].fixed == 3 || proposed[2].moving == 3);  // scan 3 joined
    }

    // One undo puts everything back.
    stack().undo();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(scans[i]->transform, s.start[size_t(i)]) << i;
    EXPECT_EQ(document().constraint(0)->point(RegistrationRole::MOVING).position, constraintBefore);
    EXPECT_EQ(document().operationCount(), 0);
}

TEST_F(MultiICPWizardTest, ASinglePairingIsRecordedAsItsAlignment) {
    const SceneScans s = sceneScans(2);
    addGroup("G", 2, s.clouds, s.start);
    TolvTest::RecordingDialogs dialogs;
    MultiICPWizard wizard;
    wizard.setField("groupIndex", 0);
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{1, 0}}));
    panel(wizard)->forceUpAxisCheckBox->setChecked(true);
    ASSERT_TRUE(runPage(wizard)->validatePage());
    ASSERT_EQ(document().operationCount(), 1);
    EXPECT_EQ(document().operation(0)->type, Operation::ALIGNMENT);
    const auto* op = static_cast<const AlignmentOperation*>(document().operation(0).get());
    EXPECT_EQ(op->snapshots[0].scan, document().group(0)->scans[1].get());
    // Scan 1 is only fixed here: it stays, and scan 0 moves onto it.
    EXPECT_EQ(document().group(0)->scans[1]->transform, s.start[1]);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MultiICPWizardTest, FailuresLeaveTheProjectUnchanged) {
    const SceneScans s = sceneScans(2);
    auto group = addGroup("G", 3, s.clouds, s.start);  // scan 2 has no file
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    wizard.setField("groupIndex", 0);

    // A paired scan that cannot be loaded.
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{0, 1}, {1, 2}}));
    EXPECT_FALSE(runPage(wizard)->validatePage());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Loading Failed");
    EXPECT_EQ(dialogs.shown[0].text,
              "Unable to load '/nonexistent/G2.kcl'.\nCheck the Log for more information.");
    EXPECT_TRUE(log.has(1, "Unable to load '/nonexistent/G2.kcl'."));

    // The group left the project before Finish: the error is caught, logged and shown.
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{0, 1}}));
    document().removeGroup(0);
    EXPECT_FALSE(runPage(wizard)->validatePage());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "Multi-ICP failed.\nCheck the Log for more information.");
    EXPECT_TRUE(log.has(2, "Multi-ICP failed: "));
    runPage(wizard)->initializePage();  // the summary too
    EXPECT_TRUE(runPage(wizard)->summaryView()->toPlainText().isEmpty());

    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(document().operationCount(), 0);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(group->scans[i]->transform, s.start[i]);
}

// Cancel in the progress window while the bundle adjustment iterates: the run ends at the
// next iteration, the log says so, no warning is shown, nothing reaches the project and the
// wizard stays open on its last page for another try.
TEST_F(MultiICPWizardTest, CancelInTheProgressWindowLeavesTheProjectAndTheWizardOpen) {
    const SceneScans s = sceneScans(4);
    auto group = addGroup("G", 4, s.clouds, s.start);
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    // The solver's first iteration line, written on the job's thread.
    struct Iterating : TolvCore::LogListener {
        std::atomic<bool> seen{false};
        void write(const std::string& piece) override {
            if (piece.find("SparseLM: Iteration") != std::string::npos) seen = true;
        }
        void setLevel(int) override {}
    } iterating;
    TolvCore::theLog().addListener(&iterating);

    MultiICPWizard wizard;
    wizard.show();
    openPairings(wizard, 0);
    wizard.setField("pairings", QVariant::fromValue(PairingVector{{0, 1}, {1, 2}, {2, 3}}));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), MultiICPWizard::SettingsPage);
    // A long schedule that no stopping rule ends early.
    ICPParamsWidget& p = *panel(wizard);
    p.thresholdStepsSpinBox->setValue(3);
    p.maxThresholdSpinBox->setValue(0.3);
    p.minThresholdSpinBox->setValue(0.02);
    p.maxIterationsSpinBox->setValue(p.maxIterationsSpinBox->maximum());
    wizard.next();
    ASSERT_EQ(wizard.currentId(), MultiICPWizard::RunPage);

    static GuiProgressWindowHost host;
    guiTestApplication().setProgressBar(new ProgressBar(&host, nullptr, nullptr));
    ProgressBar* bar = guiTestApplication().progressBar();
    bool cancelOffered = false, pressed = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (pressed || !bar->isProcessing() || !iterating.seen) return;
        cancelOffered = bar->cancelButton()->isVisible();
        bar->abort();  // what a confirmed Cancel calls
        pressed = true;
    });
    driver.start(5);
    wizard.button(QWizard::FinishButton)->click();
    driver.stop();
    TolvCore::theLog().removeListener(&iterating);
    guiTestApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(cancelOffered);
    EXPECT_TRUE(log.has(1, "Multi-ICP cancelled.")) << log.text();
    EXPECT_EQ(log.count("Multi-ICP failed"), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), MultiICPWizard::RunPage);
    EXPECT_EQ(stack().count(), 0);
    EXPECT_EQ(document().operationCount(), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(group->scans[i]->transform, s.start[i]) << i;
}

// The progress window as the program has it, whose job thread stops at one chosen step
// report until the test has answered the Cancel question on the GUI thread.
class SteppedProgressBar : public ProgressBar {
public:
    using ProgressBar::ProgressBar;
    void update(const char* loadingName) override {
        const int step = ++steps;
        if (step == holdAt) {
            held = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ProgressBar::update(loadingName);
    }
    std::atomic<int> steps{0};
    int holdAt = -1;  // set before the job starts
    std::atomic<bool> held{false}, released{false};
};

// A click of the left button as the window system delivers it: a window that a modal one
// blocks does not get it.
void clickThroughTheWindowSystem(QWidget* button) {
    QWidget* window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(window, button->rect().center()));
}

// Cancel in the progress window as the user meets it: the click opens the timed question,
// and only its Yes ends the bundle adjustment, at once (no further iteration, even when the
// question was answered in the solver's last one) and with nothing recorded. No and the end
// of the countdown leave the run going to its end, which is recorded.
TEST_F(MultiICPWizardTest, CancelGoesThroughTheTimedQuestionAndOnlyItsYesStopsTheRun) {
    enum class Answer { No, Timeout, Yes };
    struct Case {
        const char* name;
        Answer answer;
        bool inLastIteration;  // the question answered while the solver ends its last step
        bool recorded;
    } cases[] = {
        {"no", Answer::No, false, true},
        {"countdown", Answer::Timeout, false, true},
        {"yes", Answer::Yes, false, false},
        {"yes in the last iteration", Answer::Yes, true, false},
    };
    const SceneScans s = sceneScans(3);
    static GuiProgressWindowHost host;
    const int iterations = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetGuiTestApplication();
        guiTestApplication().setPointCloudCache(new PointCloudCache(0));
        document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
        document().setUnitOfMeasurement(QStringLiteral("m"));
        auto group = addGroup("G", 3, s.clouds, s.start);
        TolvTest::addConstraint(group->scans[0].get(), {1, 2, 3}, group->scans[1].get(), {4, 5, 6});
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;

        MultiICPWizard wizard;
        wizard.setField("groupIndex", 0);
        wizard.setField("pairings", QVariant::fromValue(PairingVector{{0, 1}, {1, 2}}));
        ICPParamsWidget& p = *panel(wizard);
        p.thresholdStepsSpinBox->setValue(1);
        p.maxThresholdSpinBox->setValue(0.3);
        p.minThresholdSpinBox->setValue(0.3);
        p.maxIterationsSpinBox->setValue(iterations);
        p.absoluteEpsilonSpinBox->setValue(p.absoluteEpsilonSpinBox->minimum());
        p.relativeEpsilonSpinBox->setValue(p.relativeEpsilonSpinBox->minimum());
        wizard.show();

        auto* bar = new SteppedProgressBar(&host, nullptr, nullptr);
        bar->holdAt = c.inLastIteration ? iterations : 1;
        guiTestApplication().setProgressBar(static_cast<ProgressBar*>(bar));  // virtual destructor
        auto* question = qobject_cast<TimedConfirmDialog*>(bar->confirmation());
        ASSERT_NE(question, nullptr);
        question->timeout = 1;  // the countdown's end without waiting five seconds

        int stepsAtAnswer = -1;
        bool asked = false;
        bool answered = false;
        QTimer driver;
        QElapsedTimer waiting;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (answered || !bar->held) return;
            if (!waiting.isValid()) waiting.start();
            if (!asked) {
                // The window shows once its queued start has run; a failed check still lets
                // the job thread go on.
                if (!bar->cancelButton()->isVisible() && waiting.elapsed() < 10000) return;
                ASSERT_TRUE(bar->cancelButton()->isVisible()) << (bar->released = true);
                clickThroughTheWindowSystem(bar->cancelButton());
                asked = true;
                EXPECT_TRUE(question->isVisible());
                EXPECT_EQ(question->messageLabel->text(),
                          "Do you really want to abort the process?");
                switch (c.answer) {
                    case Answer::No: clickThroughTheWindowSystem(question->noButton); break;
                    case Answer::Yes: clickThroughTheWindowSystem(question->yesButton); break;
                    case Answer::Timeout: break;
                }
            }
            if (question->isVisible()) return;  // the countdown still runs
            EXPECT_EQ(bar->isAborting(), c.answer == Answer::Yes);
            stepsAtAnswer = bar->steps;
            answered = true;
            bar->released = true;
        });
        driver.start(5);
        const bool accepted = runPage(wizard)->validatePage();
        driver.stop();
        const int stepsAtEnd = bar->steps;
        guiTestApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));

        ASSERT_TRUE(answered) << log.text();
        EXPECT_EQ(accepted, c.recorded) << log.text();
        EXPECT_TRUE(dialogs.shown.empty());
        if (c.recorded) {
            EXPECT_EQ(stack().count(), 1);
            EXPECT_EQ(document().operationCount(), 1);
            EXPECT_EQ(log.count("Multi-ICP cancelled."), 0);
            continue;
        }
        // Stopped within the step it was in: no further iteration reported, nothing recorded.
        EXPECT_EQ(stepsAtEnd, stepsAtAnswer);
        EXPECT_TRUE(log.has(1, "Multi-ICP cancelled.")) << log.text();
        EXPECT_EQ(stack().count(), 0);
        EXPECT_EQ(document().operationCount(), 0);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(group->scans[i]->transform, s.start[i]) << i;
        EXPECT_EQ(document().constraint(0)->point(RegistrationRole::MOVING).position,
                  Eigen::Vector3d(4, 5, 6));
    }
}

}  // namespace

namespace {

// Workflow > Multi-ICP...: the wizard runs modally; after Finish the group residuals dialog
// opens on the group with its threshold at 5 x the project's accuracy.
TEST_F(MultiICPWizardTest, WorkflowMenuRunsTheWizardAndThenTheGroupResiduals) {
    const SceneScans s = sceneScans(2);
    addGroup("G", 2, s.clouds, s.start);
    document().setAccuracy(0.02);
    TolvTest::RecordingDialogs dialogs;
    QWidget host;
    WorkflowMenu menu(&host);
    ASSERT_TRUE(menu.multiICPAction->isEnabled());

    // Answers the modal windows from the event loop, each once.
    enum { WIZARD, RESIDUALS, DONE } step = WIZARD;
    double threshold = -1;
    TolvOmbrin::ScansGroup* shownGroup = nullptr;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (step == WIZARD) {
            auto* wizard = qobject_cast<MultiICPWizard*>(modal);
            if (!wizard || !wizard->isVisible()) return;
            step = RESIDUALS;
            groupPage(*wizard)->groupComboBox()->setCurrentIndex(0);
            wizard->next();  // proposes (0, 1) from the overlap
            wizard->next();
            wizard->next();
            wizard->accept();  // Finish: runs and closes
        } else if (step == RESIDUALS) {
            auto* dialog = qobject_cast<GroupResidualsDialog*>(modal);
            if (!dialog || !dialog->isVisible()) return;
            step = DONE;
            threshold = dialog->inliersThresholdSpinBox()->value();
            shownGroup = dialog->currentGroup();
            dialog->reject();
        }
    });
    timer.start(10);
    menu.multiICPAction->trigger();
    timer.stop();

    EXPECT_EQ(step, DONE);
    EXPECT_DOUBLE_EQ(threshold, 0.1);
    EXPECT_EQ(shownGroup, document().group(0).get());
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().command(0)->text(), "Multi-ICP run on G");
    EXPECT_TRUE(dialogs.shown.empty());
}

// The ten Stanford bunny scans (every 12th point), every scan but bun000 moved 2 degrees and
// 2 mm from bun.conf, no history: the wizard pairs them by
// overlap (one tree over the ten scans, the lower scan of a pair fixed) and adjusts them at
// its default settings. A scan that is the moving scan of a pair comes closer to bun.conf; a
// scan that is only ever fixed keeps its pose exactly.
TEST_F(MultiICPWizardTest, BunnyScansArePairedByOverlapAndMovingScansComeCloser) {
    TolvTest::BunnyScans bunny;
    if (!TolvTest::readBunnyScans(12, bunny)) GTEST_SKIP() << "no bunny scans";
    const std::vector<Transform> start = TolvTest::perturbedBunnyPoses(bunny);
    auto group = addGroup("Bunny", 10, bunny.points, start);
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    openPairings(wizard, 0);
    const PairingVector pairings = rows(*pairingsPage(wizard));
    ASSERT_EQ(pairings.size(), 9u);
    EXPECT_EQ(ScanPairGraph::fromPairings(10, pairings).computeComponents().size(), 1u);
    for (const Pairing& p : pairings) EXPECT_LT(p.fixed, p.moving);
    wizard.next();
    wizard.next();
    ASSERT_TRUE(runPage(wizard)->validatePage()) << log.text();
    EXPECT_TRUE(dialogs.shown.empty());

    std::vector<bool> moving(10, false);
    for (const Pairing& p : pairings) moving[size_t(p.moving)] = true;
    for (size_t v = 0; v < 10; ++v) {
        const Transform& found = group->scans[v]->transform;
        if (!moving[v]) {
            EXPECT_EQ(found, start[v]) << bunny.names[v];
            continue;
        }
        EXPECT_LT(poseError(found, bunny.truth[v]).first, poseError(start[v], bunny.truth[v]).first)
            << bunny.names[v];
    }
}

// The same scans (every 6th point: a 1 mm threshold needs the points about that close) in a
// project of 1 mm accuracy, whose wizard defaults to one run at a 1 mm threshold. The user
// replaces the proposed tree by every pair the page's overlap estimate finds, in both
// directions, with bun000 only ever the fixed scan, so that every other scan is free and
// held by all its neighbours: the run brings every scan within about 0.3 degrees and 1 mm of
// bun.conf (0.29 degrees and 0.45 mm at worst here). The proposed tree leaves four scans
// fixed 2 degrees off.
TEST_F(MultiICPWizardTest, BunnyScansPairedOnEveryOverlapBothWaysComeCloseToTheirReference) {
    TolvTest::BunnyScans bunny;
    if (!TolvTest::readBunnyScans(6, bunny)) GTEST_SKIP() << "no bunny scans";
    document().setAccuracy(0.001);
    ProjectCreation::applyAccuracyDefaults(*guiTestApplication().settings(), 0.001);
    auto group = addGroup("Bunny", 10, bunny.points, TolvTest::perturbedBunnyPoses(bunny));
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    MultiICPWizard wizard;
    openPairings(wizard, 0);

    std::vector<ScanPairGraph::Component> alone;
    for (std::uint64_t v = 0; v < 10; ++v) alone.push_back({v});
    std::vector<double> overlaps = ScanOverlaps::emptyTable(10);
    ASSERT_TRUE(MultiICPWizardPairingsPage::computeOverlaps(group->scans, alone, overlaps));
    PairingVector table;
    for (const auto& candidate : ScanOverlaps::overlapCandidates(overlaps, 10)) {
        const Pairing p = candidate.first;
        table.push_back(p);
        if (p.fixed != 0) table.push_back({p.moving, p.fixed});
    }
    pairingsPage(wizard)->setPairings(table);
    wizard.next();
    EXPECT_EQ(wizard.field("inliersMaxThreshold").toDouble(), 0.001);
    EXPECT_EQ(wizard.field("inliersMinThreshold").toDouble(), 0.001);
    EXPECT_EQ(wizard.field("inliersThresholdSteps").toInt(), 1);
    wizard.next();
    ASSERT_TRUE(runPage(wizard)->validatePage()) << log.text();
    EXPECT_TRUE(dialogs.shown.empty());

    EXPECT_EQ(group->scans[0]->transform, Transform(bunny.truth[0]));
    for (size_t v = 1; v < 10; ++v) {
        const Transform& found = group->scans[v]->transform;
        const double degrees = poseError(found, bunny.truth[v]).first;
        const double offset = (found.block<3, 1>(0, 3) - bunny.truth[v].block<3, 1>(0, 3)).norm();
        EXPECT_LT(degrees, 0.35) << bunny.names[v];
        EXPECT_LT(offset, 0.001) << bunny.names[v];
    }
}

}  // namespace
