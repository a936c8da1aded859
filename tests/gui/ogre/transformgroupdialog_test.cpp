/*
 * Drives the group transform dialog through its own widgets and compares the result with matrices
 * worked out by hand. The usual path is to pick a scan, pick a rotation mode, type angles and
 * press apply; the tests then read the scan transforms, the constraint points and the undo stack.
 * World, project, document and stack come from the base fixture and are shared with the dialog, so
 * a change made directly on the document must also show in the dialog. Point clouds are looked up
 * by file path and have to be registered before a scan is chosen. Without a 3D world each test
 * returns at once.
 */
#include "gui/dialogs/transformgroupdialog.h"

#include "gui/menus/workflowmenu.h"
#include "gui/widgets/coordinateswidget.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tests/gui/ogre/gizmotoolfixture.h"
#include "tests/support/recordingdialogs.h"
#include "viewport/connexion/connexionevent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <memory>

using namespace TolvTest;

namespace {

// Keeps one open dialog per test on top of the base fixture's project. The helpers go through the
// selection widget and the mode buttons, so the dialog's own signal handling runs as it would for
// a user.
class TransformGroup : public GizmoToolTest {
protected:
    void SetUp() override {
        GizmoToolTest::SetUp();
        // With no world the dialog is not created and stays null, which is why each test checks
        // the world before touching it.
        if (!world) return;
        // Gives each scan of the three groups a small cloud under its own path. A chosen scan
        // whose path has no cloud leads to the question about locating the file, which would get
        // in the way of the other tests.
        for (const auto& g : {project.fixed, project.moving, project.other})
            for (const auto& s : g->scans)
                world->clouds.clouds[s->filePath] = makeSheet(2000, 0, 2, {0, 200, 0});
        dialog = std::make_unique<TransformGroupDialog>();
        dialog->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The dialog goes first, while the world and the project it works on still exist.
        // Resetting is harmless when it was never created.
        dialog.reset();
        GizmoToolTest::TearDown();
    }
    // The owning group is set before the scan, so that the scan is picked from the list of its own
    // group.
    void choose(TolvOmbrin::Scan* s) {
        dialog->scanSelection()->setCurrentGroup(s->owner);
        dialog->scanSelection()->setCurrentScan(s);
    }
    void chooseMode(int id) { dialog->modeButtons()->button(id)->click(); }
    // Packs the ticked axes into the same bits the gizmo's axis mask uses: X is 8, Y is 16, Z is
    // 32. With only Y ticked, a = 1 gives 8 << 1 = 16.
    int checkedAxes() const {
        int bits = 0;
        for (int a = 0; a < 3; ++a)
            if (dialog->rotationEditor()->checkBoxes[a]->isChecked()) bits |= 8 << a;
        return bits;
    }
    std::vector<TolvOmbrin::Scan*> shownScans() const { return dialog->scene()->visibleScans(); }
    TransformToolsRenderWidget* view() const { return dialog->renderWidget(); }
    bool hasGizmo() const { return view()->transformTools() != nullptr; }
    static Eigen::Vector3d scanner(const TolvOmbrin::Scan* s) {
        return (s->transform * s->poseTransform).block<3, 1>(0, 3);
    }

    std::unique_ptr<TransformGroupDialog> dialog;
};

}  // namespace

TEST_F(TransformGroup, StartsInZXModeWithNothingToApply) {
    if (!world) return;
    EXPECT_EQ(dialog->objectName(), "TransformGroupDialog");
    EXPECT_EQ(dialog->windowTitle(), "Transform Group");
    EXPECT_EQ(view()->objectName(), "TGDRenderWidget");
    EXPECT_NE(world->manager->findScene("TransformGroup_Scene"), nullptr);
    EXPECT_EQ(dialog->modeButtons()->checkedId(), int(TransformGroupDialog::ZX));
    // Turning in the ZX plane means turning about its normal, Y, hence 16.
    EXPECT_EQ(checkedAxes(), 16);
    EXPECT_FALSE(dialog->rotationEditor()->checkBoxes[0]->isEnabled());
    EXPECT_FALSE(dialog->rotationEditor()->isEnabled());
    EXPECT_FALSE(dialog->applyButton()->isEnabled());
    EXPECT_EQ(view()->cameraPilot().controllerType(), int(CameraPilot::Tripod));
    QDoubleSpinBox* y = dialog->rotationEditor()->spinBoxes[1];
    EXPECT_EQ(y->minimum(), -180.0);
    // With wrapping, a step past one end of the range comes out at the other end, so an angle can
    // be turned on without stopping.
    EXPECT_TRUE(y->wrapping());
    EXPECT_EQ(y->decimals(), 6);

    // A plane mode opens the normal's axis alone, free mode all three; the gizmo follows.
    choose(scan(project.moving, 0));
    // Each pair is a button id and the axis bits it must leave. Free mode gives 8 + 16 + 32 = 56,
    // while id 1 leaves Z alone, 8 << 2 = 32. The check boxes, the dialog's mask and the gizmo's
    // mask must agree after each click.
    const std::pair<int, int> modes[] = {{0, 8 | 16 | 32}, {1, 32}, {2, 8}, {3, 16}};
    for (const auto& m : modes) {
        chooseMode(m.first);
        EXPECT_EQ(checkedAxes(), m.second) << m.first;
        EXPECT_EQ(dialog->rotationAxesMask(), m.second) << m.first;
        EXPECT_EQ(view()->transformTools()->axisMask, m.second) << m.first;
    }
}

TEST_F(TransformGroup, ChoosingAScanShowsItAloneWithTheGizmoOnItsScanner) {
    if (!world) return;
    // The scanner stands at the translation of transform times pose, here (7, 8, 9) + (1, 0, 0) =
    // (8, 8, 9). A nonzero pose shows that the pivot takes both matrices into account.
    scan(project.moving, 1)->transform = translation(Eigen::Vector3d(7, 8, 9));
    scan(project.moving, 1)->poseTransform = translation(Eigen::Vector3d(1, 0, 0));
    choose(scan(project.moving, 0));
    choose(scan(project.moving, 1));
    // Scan 0 was chosen just before, so a list holding scan 1 alone also shows that the earlier
    // scan left the view.
    EXPECT_EQ(shownScans(), std::vector<TolvOmbrin::Scan*>{scan(project.moving, 1)});
    ASSERT_TRUE(hasGizmo());
    EXPECT_LT((view()->worldPivot() - Eigen::Vector3d(8, 8, 9)).norm(), 1e-12);
    EXPECT_TRUE(dialog->rotationEditor()->isEnabled());
    EXPECT_TRUE(dialog->applyButton()->isEnabled());

    // Clearing the choice clears the view.
    dialog->scanSelection()->setCurrentScan(nullptr);
    EXPECT_FALSE(hasGizmo());
    EXPECT_TRUE(shownScans().empty());
    EXPECT_FALSE(dialog->applyButton()->isEnabled());
    EXPECT_FALSE(dialog->rotationEditor()->isEnabled());
}

TEST_F(TransformGroup, ApplyTurnsTheGroupAndOnlyItsConstraintPointsAsOneStep) {
    if (!world) return;
    const Eigen::Vector3d a(5, 1, 2), b(1, 1, 1), c(-3, 4, 0);
    // Constraints are numbered in the order they are added, and points[0] belongs to the first
    // scan given, points[1] to the second. The moving group is put on either side in turn, so both
    // positions are covered.
    addConstraint(scan(project.fixed, 0), b, scan(project.moving, 1), a);  // moving role
    addConstraint(scan(project.moving, 0), c, scan(project.other, 0), b);  // fixed role
    addConstraint(scan(project.fixed, 1), b, scan(project.other, 0), c);   // elsewhere
    addConstraint(scan(project.moving, 1), Eigen::Vector3d(1, std::nan(""), 0),
                  scan(project.fixed, 0), b);
    // Only scan 0 is shifted. Its scanner at (2, 3, 0) becomes the pivot, which differs from the
    // origin, so a turn about the wrong point would be noticed.
    scan(project.moving, 0)->transform = translation(Eigen::Vector3d(2, 3, 0));
    choose(scan(project.moving, 0));
    chooseMode(TransformGroupDialog::XY);
    dialog->rotationEditor()->spinBoxes[2]->setValue(90.0);
    // The expected turn keeps (2, 3, 0) in place. The origin, for example, lies at (-2, -3) from
    // the pivot, turns to (3, -2) and lands at (5, 1, 0).
    const Eigen::Matrix4d turn =
        rotationAbout(Eigen::Vector3d(2, 3, 0), Eigen::Vector3d::UnitZ(), 90);
    dialog->applyButton()->click();

    // Both scans and their constraint points change together, yet one undo step must cover them
    // all.
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving transformed");
    EXPECT_LT(
        (scan(project.moving, 0)->transform - turn * translation(Eigen::Vector3d(2, 3, 0))).norm(),
        1e-12);
    // This scan started at identity, so its new transform is the turn itself: the whole group
    // moves, not just the chosen scan.
    EXPECT_LT((scan(project.moving, 1)->transform - turn).norm(), 1e-12);
    EXPECT_TRUE(scan(project.fixed, 0)->transform.isIdentity());
    auto moved = [&](const Eigen::Vector3d& p) -> Eigen::Vector3d {
        return turn.topLeftCorner<3, 3>() * p + turn.block<3, 1>(0, 3);
    };
    // Point a = (5, 1, 2) is (3, -2, 2) from the pivot, turns to (2, 3, 2) and ends at (4, 6, 2).
    // Points on scans outside the group are compared exactly, since they must not be touched at
    // all.
    EXPECT_LT((document->constraint(0)->points[1].position - moved(a)).norm(), 1e-12);
    EXPECT_EQ(document->constraint(0)->points[0].position, b);
    EXPECT_LT((document->constraint(1)->points[0].position - moved(c)).norm(), 1e-12);
    EXPECT_EQ(document->constraint(1)->points[1].position, b);
    EXPECT_EQ(document->constraint(2)->points[0].position, b);
    EXPECT_EQ(document->constraint(2)->points[1].position, c);
    // Any product or sum with NaN is NaN again, so an unset coordinate must not turn into a number
    // through the turn.
    EXPECT_TRUE(std::isnan(document->constraint(3)->points[0].position.y()));
    const AlignmentOperation* op = lastAlignment();
    ASSERT_NE(op, nullptr);
    // The operation records the turn applied from the left, not the resulting scan transform; its
    // snapshots carry the transform from before the turn.
    EXPECT_LT((op->transform - turn).norm(), 1e-12);
    for (const ScanSnapshot& s : op->snapshots) {
        EXPECT_EQ(s.scan, scan(project.moving, 0));
        EXPECT_EQ(s.transform, translation(Eigen::Vector3d(2, 3, 0)));
    }
    // The fields read 0 and the gizmo stands on the scanner again, with nothing pending.
    for (QDoubleSpinBox* box : dialog->rotationEditor()->spinBoxes) EXPECT_EQ(box->value(), 0.0);
    ASSERT_TRUE(hasGizmo());
    EXPECT_LT((view()->currentWorldTransform() - Eigen::Matrix4d::Identity()).norm(), 1e-9);
    EXPECT_LT((view()->worldPivot() - Eigen::Vector3d(2, 3, 0)).norm(), 1e-9);
    EXPECT_TRUE(dialog->applyButton()->isEnabled());

    // A second turn builds on the first.
    dialog->rotationEditor()->spinBoxes[2]->setValue(90.0);
    dialog->applyButton()->click();
    // The pivot maps to itself, so the second turn uses the same matrix and the two add up to 180
    // degrees about (2, 3, 0).
    EXPECT_LT((scan(project.moving, 1)->transform - turn * turn).norm(), 1e-12);

    // Two applies made two steps, so two undos must bring back the starting state, including the
    // exact constraint positions and an empty operation list.
    stack->undo();
    stack->undo();
    EXPECT_TRUE(scan(project.moving, 1)->transform.isApprox(Eigen::Matrix4d::Identity(), 1e-12));
    EXPECT_EQ(document->constraint(0)->points[1].position, a);
    EXPECT_EQ(document->constraint(1)->points[0].position, c);
    EXPECT_EQ(document->operationCount(), 0);
}

TEST_F(TransformGroup, AGroupFarFromTheOriginKeepsItsPrecision) {
    if (!world) return;
    // Near 5e6 a 32-bit float moves in steps of 0.5, a double in steps of about 1e-9. The 1e-6
    // limits below can therefore only be met if positions stay in double precision.
    const Eigen::Vector3d far(5e6 + 0.123456789, 4e6 - 0.987654321, 312.5);
    for (const auto& s : project.moving->scans) s->transform = translation(far);
    scan(project.moving, 1)->transform = translation(far + Eigen::Vector3d(40, -25, 1));
    choose(scan(project.moving, 0));
    // X and Z are both turned here, which needs the mode that opens all three axes.
    chooseMode(TransformGroupDialog::FREE);
    dialog->rotationEditor()->spinBoxes[0]->setValue(1.5);
    dialog->rotationEditor()->spinBoxes[2]->setValue(-33.25);
    dialog->applyButton()->click();

    // The rightmost factor acts first: Z by -33.25 degrees, then X by 1.5. Swapping them would
    // give a different matrix.
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(1.5 * M_PI / 180, Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(-33.25 * M_PI / 180, Eigen::Vector3d::UnitZ()))
                                  .toRotationMatrix();
    // The other scan turned about the first one's scanner, which stayed where it was.
    const Eigen::Vector3d expected = far + r * Eigen::Vector3d(40, -25, 1);
    const Eigen::Vector3d got = scan(project.moving, 1)->transform.block<3, 1>(0, 3);
    // Relative to a distance of about 6.4e6 this allows some 0.0064 units; the absolute limit on
    // the next line is much tighter.
    EXPECT_LT((got - expected).norm() / far.norm(), 1e-9) << (got - expected).transpose();
    EXPECT_LT((got - expected).norm(), 1e-6);
    EXPECT_LT((scan(project.moving, 0)->transform.block<3, 1>(0, 3) - far).norm(), 1e-6);
    EXPECT_LT((scan(project.moving, 1)->transform.topLeftCorner<3, 3>() - r).norm(), 1e-12);
}

TEST_F(TransformGroup, AMissingScanFileIsOfferedForLocating) {
    if (!world) return;
    TolvOmbrin::Scan* lost = scan(project.moving, 1);
    world->clouds.clouds.erase(lost->filePath);
    const std::string found = "/elsewhere/new place/Moving1.kcl";
    world->clouds.clouds[found] = makeSheet(2000, 0, 2, {0, 0, 200});
    // From this clean mark on, isClean() tells whether locating the file was recorded as a change
    // to the project.
    stack->setClean();

    struct Case {
        const char* name;
        bool yes;
        QString file;  // empty: the file dialog is cancelled
    };
    // The located case has to come last, because it changes the lost scan's path and the file
    // would no longer be missing for a later case.
    for (const Case& c : {Case{"no", false, {}}, Case{"cancelled", true, {}},
                          Case{"located", true, QString::fromStdString(found)}}) {
        SCOPED_TRACE(c.name);
        RecordingDialogs dialogs;
        dialogs.answer(c.yes ? QMessageBox::Yes : QMessageBox::No);
        if (!c.file.isEmpty()) dialogs.answerFile(c.file);
        // Choosing the good scan first makes the next choice a real change of selection in each
        // round.
        choose(scan(project.moving, 0));
        choose(lost);
        ASSERT_GE(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text,
                  "Could not find 'Moving1.kcl'.\nDo you want to locate it now?");
        if (c.file.isEmpty()) {
            EXPECT_EQ(dialog->scanSelection()->currentScan(), nullptr);
            EXPECT_FALSE(hasGizmo());
            EXPECT_FALSE(dialog->applyButton()->isEnabled());
            EXPECT_TRUE(stack->isClean());
        } else {
            EXPECT_EQ(dialogs.shown[1].title, "Locate 'Moving1.kcl'");
            EXPECT_EQ(lost->filePath, found);  // kept as chosen
            // The bubble view path follows the new cloud path: same folder and base name, with the
            // extension .qbx.
            EXPECT_EQ(lost->bubbleViewFilePath, "/elsewhere/new place/Moving1.qbx");
            EXPECT_FALSE(stack->isClean());
            EXPECT_EQ(shownScans(), std::vector<TolvOmbrin::Scan*>{lost});
            EXPECT_TRUE(hasGizmo());
        }
    }
}

TEST_F(TransformGroup, FollowsTheProjectWhileOpen) {
    if (!world) return;
    choose(scan(project.moving, 0));
    // An undo elsewhere moves the shown scan: the gizmo is rebuilt on its new scanner.
    document->setScanTransform(1, 0, translation(Eigen::Vector3d(0, 0, 12)));
    ASSERT_TRUE(hasGizmo());
    EXPECT_LT((view()->worldPivot() - Eigen::Vector3d(0, 0, 12)).norm(), 1e-9);

    // Another tool removes the chosen group: its scan and gizmo leave the view, and the
    // dialog goes on with whatever the selection shows next, never the removed group.
    const TolvOmbrin::ScansGroup* removed = project.moving.get();
    const TolvOmbrin::Scan* removedScan = scan(project.moving, 0);
    document->removeGroup(1);
    // Drops the fixture's own reference as well. From here on the two raw pointers serve only for
    // comparing addresses and must not be dereferenced.
    project.moving.reset();
    EXPECT_NE(dialog->scanSelection()->currentGroup(), removed);
    for (TolvOmbrin::Scan* shown : shownScans()) {
        EXPECT_NE(shown, removedScan);
    }
    // A gizmo is present only if the selection moved on to another scan; it must then handle the
    // node of that scan's group.
    if (TransformsRenderTool* gizmo = view()->transformTools()) {
        EXPECT_EQ(gizmo->manipulatedNode(),
                  dialog->scene()->groupNode(dialog->scanSelection()->currentGroup()));
    }
    dialog->apply();
    // The texts are searched instead of counting steps, since other changes may have put steps of
    // their own on the stack.
    for (int i = 0; i < stack->count(); ++i) EXPECT_NE(stack->text(i), "Moving transformed");
}

TEST_F(TransformGroup, ThreeDMouseActsOnlyWhileTheDialogIsActive) {
    if (!world) return;
    choose(scan(project.moving, 0));
    auto send = [&](int code) {
        // The factory hands over a raw pointer and sendEvent does not take ownership, so the
        // unique_ptr frees the event after delivery.
        std::unique_ptr<ConnexionEvent> e(ConnexionEvent::makeButton(code));
        return QCoreApplication::sendEvent(dialog.get(), e.get());
    };
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QCoreApplication::processEvents();
    EXPECT_TRUE(send(2));  // swallowed
    EXPECT_EQ(dialog->modeButtons()->checkedId(), int(TransformGroupDialog::ZX));

    QApplication::setActiveWindow(dialog.get());
    QCoreApplication::processEvents();
    // Activation is up to the window manager, so the rest is skipped where it does not grant it.
    if (!dialog->isActiveWindow()) GTEST_SKIP() << "the window manager kept another window active";
    // Pairs of button code and expected mode id. Down to {6, 3} each pair expects another mode
    // than the one before it, so an ignored code would show.
    const std::pair<int, int> codes[] = {{2, 0}, {4, 2}, {3, 1}, {8, 3},
                                         {5, 2}, {7, 1}, {6, 3}, {9, 3}};
    for (const auto& c : codes) {
        EXPECT_TRUE(send(c.first));
        EXPECT_EQ(dialog->modeButtons()->checkedId(), c.second) << c.first;
    }
}

TEST_F(TransformGroup, TheMenuOpensOneDialogAndClosingItFreesItsScene) {
    if (!world) return;
    dialog.reset();  // one dialog at a time owns "TransformGroup_Scene"
    QWidget mainWindow;
    WorkflowMenu menu(&mainWindow);
    ASSERT_TRUE(menu.transformGroupAction->isEnabled());
    menu.transformGroupAction->trigger();
    TransformGroupDialog* opened = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TransformGroupDialog*>(w)) opened = d;
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(opened->size(), QSize(960, 540));
    for (QAction* a : {menu.transformGroupAction, menu.mergeUsingConstraintsAction,
                       menu.mergeUsingTransformToolsAction})
        EXPECT_FALSE(a->isEnabled());
    menu.onGroupsChanged();  // a project change while it is open keeps them disabled
    EXPECT_FALSE(menu.transformGroupAction->isEnabled());

    // A QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching the freed dialog.
    QPointer<TransformGroupDialog> guard(opened);
    opened->close();
    // Delete-on-close only posts a deferred delete, which processEvents() does not carry out here,
    // so it is delivered explicitly before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(world->manager->findScene("TransformGroup_Scene"), nullptr);
    EXPECT_TRUE(menu.transformGroupAction->isEnabled());

    // Opening it again makes a fresh scene.
    dialog = std::make_unique<TransformGroupDialog>();
    EXPECT_NE(world->manager->findScene("TransformGroup_Scene"), nullptr);
}
