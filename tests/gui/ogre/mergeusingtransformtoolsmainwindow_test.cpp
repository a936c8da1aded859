/*
 * Drives the merge window through its own widgets on an Ogre world holding five scans, and reads
 * the results back from the view, the scene, the undo stack and the shader constants. The fixture
 * gives each scan a point cloud and a pose before it builds the window, because the window's
 * loader looks clouds up by scan path. A gizmo is expected once a fixed and a moving scan are
 * chosen, so the gizmo tests begin with chooseBoth(). The gizmo may be rebuilt by a choice, an
 * alignment or a swap, so it is fetched from the view again after such steps.
 */
#include "gui/registration/mergeusingtransformtoolsmainwindow.h"

#include "gui/alignment/manualalignmentwidget.h"
#include "gui/dialogs/editsceneboundingboxdialog.h"
#include "gui/widgets/coordinateswidget.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tests/gui/ogre/gizmotoolfixture.h"
#include "viewport/tools/boundingboxrenderobject.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgrePass.h>
#include <OGRE/OgreTechnique.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <memory>

using namespace TolvTest;

namespace {

class MergeUsingTransformTools : public GizmoToolTest {
protected:
    void SetUp() override {
        GizmoToolTest::SetUp();
        // Without a world there is nothing to fill or show, and window stays empty. Each test
        // repeats this check before it touches window.
        if (!world) return;
        // Handed out in the order fixed, moving, other: the first fixed scan stands at (0, 0, 0),
        // the first moving one at (10, 4, 1). The tests expect these numbers as pivots, and k has
        // no bound check, so the three groups may hold five scans at most.
        const Eigen::Vector3d places[] = {
            {0, 0, 0}, {3, 0, 0}, {10, 4, 1}, {11, 5, 1}, {50, 50, 0}};
        int k = 0;
        for (const auto& g : {project.fixed, project.moving, project.other})
            for (const auto& s : g->scans) {
                world->clouds.clouds[s->filePath] = makeSheet(4000, 0, 2, {255, 255, 255});
                s->transform = translation(places[k++]);
            }
        window = std::make_unique<MergeUsingTransformToolsMainWindow>();
        // The lambda keeps the fixture's this, so the window must not outlive the fixture.
        window->setCloudLoader(
            [this](TolvOmbrin::Scan* s) { return world->clouds.loadPointCloud(s->filePath, 0); });
        window->show();
        // Lets Qt deliver the show and resize events before a test uses the view.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The window goes first, while the world and the project that its loader and selectors
        // refer to still exist.
        window.reset();
        GizmoToolTest::TearDown();
    }
    void choose(RegistrationRole role, TolvOmbrin::Scan* s) {
        // The group comes first, so that the scan is then picked within its own group.
        window->scanSelector(role)->setCurrentGroup(s->owner);
        window->scanSelector(role)->setCurrentScan(s);
    }
    void chooseBoth() {
        choose(RegistrationRole::FIXED, scan(project.fixed, 0));
        choose(RegistrationRole::MOVING, scan(project.moving, 0));
    }
    TransformsRenderTool* gizmo() const { return window->view()->transformTools(); }
    // Gives null for a scan that is not shown, which the tests use to check that a replaced scan
    // has left the scene.
    ScanRenderObject* object(TolvOmbrin::Scan* s) const {
        return window->scene()->findScanRenderObject(s);
    }
    std::unique_ptr<MergeUsingTransformToolsMainWindow> window;
};

}  // namespace

TEST_F(MergeUsingTransformTools, BuiltWithItsDocksAndBoundingBoxActions) {
    if (!world) return;
    EXPECT_EQ(window->objectName(), "MergeUsingTransformToolsMainWindow");
    EXPECT_EQ(window->windowTitle(), "Merge using Transform Tools");
    EXPECT_EQ(window->view()->objectName(), "MTMWRenderWidget");
    EXPECT_NE(world->manager->findScene("MergeUsingTransformTools_Scene"), nullptr);
    const std::pair<QDockWidget*, const char*> docks[] = {
        {window->manualDock(), "ManualAlignmentDock"},
        {window->fineDock(), "FineAlignmentDock"},
        {window->summaryDock(), "SummaryDock"}};
    for (const auto& d : docks) EXPECT_EQ(d.first->objectName(), d.second);
    auto* bar = window->view()->findChild<QToolBar*>("ToolBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->actions().contains(window->enableBoundingBoxAction()));
    EXPECT_TRUE(bar->actions().contains(window->editBoundingBoxAction()));
    EXPECT_EQ(window->enableBoundingBoxAction()->text(), "Enable Bounding Box");
    EXPECT_TRUE(window->enableBoundingBoxAction()->isCheckable());
    // Enabling needs an accepted box, so it stays off even after both scans are chosen below;
    // editing needs only the two scans.
    EXPECT_FALSE(window->enableBoundingBoxAction()->isEnabled());
    EXPECT_FALSE(window->editBoundingBoxAction()->isEnabled());

    choose(RegistrationRole::FIXED, scan(project.fixed, 0));
    EXPECT_FALSE(window->editBoundingBoxAction()->isEnabled());
    choose(RegistrationRole::MOVING, scan(project.moving, 0));
    EXPECT_TRUE(window->editBoundingBoxAction()->isEnabled());
    EXPECT_FALSE(window->enableBoundingBoxAction()->isEnabled());

    // Closing alone must unregister the scene, as the window object itself lives until TearDown.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(world->manager->findScene("MergeUsingTransformTools_Scene"), nullptr);
}

TEST_F(MergeUsingTransformTools, TheGizmoSitsOnTheShownMovingScansScanner) {
    if (!world) return;
    chooseBoth();
    EXPECT_NE(object(scan(project.fixed, 0)), nullptr);
    EXPECT_NE(object(scan(project.moving, 0)), nullptr);
    EXPECT_EQ(window->scene()->visibleScans().size(), 2u);
    ASSERT_NE(gizmo(), nullptr);
    // The pivot is in world coordinates and equals the translation part of the moving scan's
    // transform.
    EXPECT_LT((window->view()->worldPivot() - Eigen::Vector3d(10, 4, 1)).norm(), 1e-9);
    EXPECT_EQ(window->manualTool()->mode(), ManualAlignmentWidget::XY);
    EXPECT_TRUE(window->manualTool()->applyButton()->isEnabled());

    // A fixed scan change keeps the moving scan and its gizmo; a moving one moves both.
    const TransformsRenderTool* before = gizmo();
    choose(RegistrationRole::FIXED, scan(project.fixed, 1));
    // The same pointer shows that the gizmo was kept, not rebuilt at the same place.
    EXPECT_EQ(gizmo(), before);
    EXPECT_EQ(object(scan(project.fixed, 0)), nullptr);
    EXPECT_NE(object(scan(project.moving, 0)), nullptr);
    window->scanSelector(RegistrationRole::MOVING)->setCurrentScan(scan(project.moving, 1));
    ASSERT_NE(gizmo(), nullptr);
    EXPECT_LT((window->view()->worldPivot() - Eigen::Vector3d(11, 5, 1)).norm(), 1e-9);
    EXPECT_EQ(object(scan(project.moving, 0)), nullptr);

    // A manual alignment moves the group; the gizmo is rebuilt on the scanner's new place.
    window->manualTool()->rotationEditor()->spinBoxes[2]->setValue(90.0);
    window->manualTool()->applyButton()->click();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving aligned (manual) with Fixed");
    ASSERT_NE(gizmo(), nullptr);
    // The turn is made about the scanner itself, so its position stays (11, 5, 1) although the
    // group has rotated.
    EXPECT_LT((window->view()->worldPivot() - Eigen::Vector3d(11, 5, 1)).norm(), 1e-6);
    // The applied move now lives in the scans' transforms. A gizmo that still carried it would
    // count it twice.
    EXPECT_LT((window->view()->currentWorldTransform() - Eigen::Matrix4d::Identity()).norm(), 1e-9);
    EXPECT_LT(
        (object(scan(project.moving, 1))->poseTransform() - scan(project.moving, 1)->transform)
            .norm(),
        1e-12);
}

// Swap while the gizmo holds a move that turns: the former fixed group is carried back by the
// inverse of the whole move, so the two groups keep the placement the user made.
TEST_F(MergeUsingTransformTools, SwapKeepsThePendingPlacementWithARotation) {
    if (!world) return;
    chooseBoth();
    ASSERT_NE(gizmo(), nullptr);
    // Read from right to left: shift by (-2, 1, 0.5), then turn about a tilted axis through (10,
    // 4, 1). The two do not commute, so undoing each part in the same order would not give the
    // inverse.
    const Eigen::Matrix4d move =
        rotationAbout(Eigen::Vector3d(10, 4, 1), Eigen::Vector3d(0.2, 0.3, 1), 40) *
        translation(Eigen::Vector3d(-2, 1, 0.5));
    gizmo()->setOwnTransform(Eigen::Matrix4d::Identity());
    Eigen::Matrix4d local = move;
    const Eigen::Vector3d origin = window->scene()->worldOrigin();
    // Scene coordinates are world coordinates minus the origin. The product goes out to world,
    // applies the move and comes back, so a turn about world point c becomes one about c - origin.
    local = translation(-origin) * move * translation(origin);
    GizmoPlacement placement = gizmo()->currentPlacement();
    // The placement turns the whole scene-space move into the gizmo's own transform, which is what
    // setOwnTransform() takes.
    placement.setCurrentTransform(local);
    gizmo()->setOwnTransform(placement.ownTransform());
    EXPECT_LT((window->view()->currentWorldTransform() - move).norm(), 1e-9);

    window->swapButton()->click();
    EXPECT_EQ(window->scanSelector(RegistrationRole::MOVING)->currentGroup(), project.fixed.get());
    ASSERT_NE(gizmo(), nullptr);
    // The gizmo now stands on the new moving scanner and carries the inverse move.
    EXPECT_LT((window->view()->worldPivot() - Eigen::Vector3d(0, 0, 0)).norm(), 1e-9);
    // The product is the identity only if the gizmo holds the exact inverse. Before the swap the
    // moving group sat at move * M beside F; now F sits at inverse(move) * F beside M, which is
    // the same relative placement.
    EXPECT_LT((window->view()->currentWorldTransform() * move - Eigen::Matrix4d::Identity()).norm(),
              1e-9);
}

TEST_F(MergeUsingTransformTools, AnAcceptedBoxClipsAndStaysPutWhileTheGroupMoves) {
    if (!world) return;
    chooseBoth();
    // Once the dialog runs modally: move its box and accept it.
    QTimer timer;
    // trigger() below does not return while the modal dialog is open, so the dialog has to be
    // worked from a timer started beforehand. Each tick does nothing until the dialog is active
    // and has its box.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<EditSceneBoundingBoxDialog*>(QApplication::activeModalWidget());
        if (!d || !d->renderWidget()->boundingBox()) return;
        // Stopped before the edit, so that a further tick cannot shift the box a second time.
        timer.stop();
        BoundingBoxRenderObject* box = d->renderWidget()->boundingBox();
        box->rootNode->setPosition(box->rootNode->getPosition() + Ogre::Vector3(0.5, 0, 0));
        // Setting the node's position only moves the node; the signal announces the end of the
        // drag as a user's drag would.
        emit box->translationFinished();
        d->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    timer.start(20);
    window->editBoundingBoxAction()->trigger();
    EXPECT_TRUE(window->enableBoundingBoxAction()->isEnabled());
    EXPECT_TRUE(window->enableBoundingBoxAction()->isChecked());
    Scene* scene = window->scene();
    ScanRenderObject* moving = object(scan(project.moving, 0));
    ASSERT_NE(moving, nullptr);
    EXPECT_TRUE(moving->clippingEnabled);
    const Ogre::Vector3 centre = clippingConstant(moving, "bbCenter");
    // The shader must clip around the same centre as the scene stores; the tolerance allows for
    // float rounding.
    EXPECT_TRUE(centre.positionEquals(scene->clippingBoxCenter, 1e-4f));

    // A gizmo drag ends: the moving group has moved, the box has not.
    Eigen::Matrix4d own = Eigen::Matrix4d::Identity();
    own.block<3, 1>(0, 3) = Eigen::Vector3d(3, -2, 0);
    gizmo()->setOwnTransform(own);
    emit gizmo()->translationFinished();
    // The group was shifted by (3, -2, 0), yet the centre is compared with the value read before
    // the drag: the box is fixed in the scene and does not travel with the scan.
    EXPECT_TRUE(clippingConstant(moving, "bbCenter").positionEquals(centre, 1e-4f));
    EXPECT_TRUE(scene->clippingBoxCenter.positionEquals(centre, 1e-4f));

    // Unchecking shows the whole scans again and keeps the box.
    window->enableBoundingBoxAction()->setChecked(false);
    EXPECT_FALSE(moving->clippingEnabled);
    EXPECT_FALSE(object(scan(project.fixed, 0))->clippingEnabled);
    EXPECT_TRUE(scene->clippingBoxCenter.positionEquals(centre, 1e-4f));
}
