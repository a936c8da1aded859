/*
 * Drives the manual alignment tool on a real gizmo view and checks that its editors, modes, gizmo
 * and document agree. Input arrives through spin boxes, check boxes, buttons, connexion events and
 * gizmo signals emitted by hand; results are read from the applied transform, the axis mask, the
 * undo stack and the scans. Applying turns the typed pose into one alignment step on the moving
 * group and sets the editors back to zero. Scans and gizmo have to be chosen before a test reads
 * the gizmo, and each test returns early without a world.
 */
#include "gui/alignment/manualalignmentwidget.h"

#include "gui/widgets/coordinateswidget.h"
#include "tests/gui/ogre/gizmotoolfixture.h"
#include "viewport/connexion/connexionevent.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>
#include <memory>

using namespace TolvTest;

namespace {

class ManualAlignment : public GizmoToolTest {
protected:
    void SetUp() override {
        GizmoToolTest::SetUp();
        if (!world) return;
        tool = std::make_unique<ManualAlignmentWidget>(widget);
    }
    void TearDown() override {
        // The tool was built on the view, so it goes before the base fixture is torn down.
        tool.reset();
        GizmoToolTest::TearDown();
    }
    // The window's set-up: both roles chosen, the gizmo on the moving group at its scanner.
    void chooseScans(const Eigen::Vector3d& pivot = Eigen::Vector3d::Zero()) {
        // Role 0 is the fixed scan and role 1 the moving one, the same indices as a constraint's
        // points.
        tool->setScan(0, scan(project.fixed, 0), {});
        tool->setScan(1, scan(project.moving, 0), {});
        widget->setWorldPivot(pivot);
        widget->createTransformTools(project.moving.get());
    }
    // Which of the six axis boxes are checked, and which are enabled (bits as the mask).
    int checkedAxes() const { return axes(true); }
    int enabledAxes() const { return axes(false); }
    // Bits 0 to 2 stand for x, y and z translation, bits 3 to 5 for rotation. The z rotation box
    // has e = 1 and a = 2, which gives (1 << 2) << 3 = 32.
    int axes(bool checked) const {
        int bits = 0;
        CoordinatesWidget* editors[2] = {tool->translationEditor(), tool->rotationEditor()};
        for (int e = 0; e < 2; ++e)
            for (int a = 0; a < 3; ++a) {
                QCheckBox* box = editors[e]->checkBoxes[a];
                // The enabled state is taken relative to the editor, because a plain isEnabled()
                // would be false for every box while the editor itself is disabled.
                if (checked ? box->isChecked() : box->isEnabledTo(editors[e]))
                    bits |= (1 << a) << (3 * e);
            }
        return bits;
    }
    void connexionButton(int code) {
        std::unique_ptr<ConnexionEvent> event(ConnexionEvent::makeButton(code));
        // sendEvent delivers at once and does not take ownership, so the mode has already changed
        // when this returns and the pointer frees the event.
        QCoreApplication::sendEvent(tool.get(), event.get());
    }
    static void type(CoordinatesWidget* editor, int axis, double value) {
        // Qt signals only a changed value, so typing the number already shown sends nothing to the
        // gizmo.
        editor->spinBoxes[axis]->setValue(value);
    }

    std::unique_ptr<ManualAlignmentWidget> tool;
};

}  // namespace

TEST_F(ManualAlignment, StartsInXYModeWithEditorsWaitingForTheGizmo) {
    if (!world) return;
    EXPECT_EQ(tool->objectName(), "ManualAlignmentWidget");
    EXPECT_EQ(tool->windowTitle(), "Manual Alignment");
    EXPECT_EQ(tool->mode(), ManualAlignmentWidget::XY);
    EXPECT_TRUE(tool->modeButtons()->button(1)->isChecked());
    // x, y translation and z rotation only.
    EXPECT_EQ(checkedAxes(), 1 | 2 | 32);
    EXPECT_EQ(enabledAxes(), 1 | 2 | 32);
    // The mode has set the axis boxes already, but the editors around them stay closed until there
    // is a gizmo to move.
    EXPECT_FALSE(tool->translationEditor()->isEnabled());
    EXPECT_FALSE(tool->rotationEditor()->isEnabled());
    EXPECT_FALSE(tool->applyButton()->isEnabled());
    EXPECT_FALSE(tool->shiftButton()->isEnabled());
    QDoubleSpinBox* x = tool->translationEditor()->spinBoxes[0];
    EXPECT_EQ(x->singleStep(), 0.001);
    EXPECT_EQ(x->suffix(), "m");
    EXPECT_EQ(x->decimals(), 6);
    EXPECT_EQ(tool->rotationEditor()->spinBoxes[2]->suffix(), QString(QChar(0xB0)));

    chooseScans();
    EXPECT_TRUE(tool->translationEditor()->isEnabled());
    EXPECT_TRUE(tool->rotationEditor()->isEnabled());
    // The new gizmo takes the mask of a mode that was set before it existed.
    EXPECT_EQ(widget->transformTools()->axisMask, 1 | 2 | 32);
    EXPECT_TRUE(tool->applyButton()->isEnabled());
    // Removing the gizmo from the view is enough; the tool closes its editors without a call from
    // here.
    widget->destroyTransformTools();
    EXPECT_FALSE(tool->translationEditor()->isEnabled());
}

TEST_F(ManualAlignment, ModesOpenTheirAxesAndTheGizmoFollows) {
    if (!world) return;
    chooseScans();
    QSignalSpy modes(tool.get(), &ManualAlignmentWidget::modeChanged);
    struct Case {
        int buttonCode;
        ManualAlignmentWidget::Mode mode;
        int axes;
    };
    // The order of the rows counts. From the starting XY, each of the first seven codes changes
    // the mode, which makes the seven signals counted below, and the last row expects the XY left
    // by code 7.
    const Case cases[] = {
        {2, ManualAlignmentWidget::FREE, 63},       {4, ManualAlignmentWidget::YZ, 2 | 4 | 8},
        {6, ManualAlignmentWidget::ZX, 1 | 4 | 16}, {3, ManualAlignmentWidget::XY, 1 | 2 | 32},
        {5, ManualAlignmentWidget::YZ, 2 | 4 | 8},  {8, ManualAlignmentWidget::ZX, 1 | 4 | 16},
        {7, ManualAlignmentWidget::XY, 1 | 2 | 32}, {9, ManualAlignmentWidget::XY, 1 | 2 | 32},
    };
    for (const Case& c : cases) {
        connexionButton(c.buttonCode);
        EXPECT_EQ(tool->mode(), c.mode) << c.buttonCode;
        EXPECT_TRUE(tool->modeButtons()->button(int(c.mode))->isChecked()) << c.buttonCode;
        EXPECT_EQ(checkedAxes(), c.axes) << c.buttonCode;
        EXPECT_EQ(enabledAxes(), c.axes) << c.buttonCode;
        EXPECT_EQ(widget->transformTools()->axisMask, c.axes) << c.buttonCode;
    }
    EXPECT_EQ(modes.count(), 7);  // the unknown code 9 changed nothing

    // An open axis may still be locked by hand; the re-clicked current mode changes nothing.
    tool->rotationEditor()->checkBoxes[2]->setChecked(false);
    // Unchecking z rotation takes 32 out of 35 and leaves 3.
    EXPECT_EQ(widget->transformTools()->axisMask, 1 | 2);
    tool->modeButtons()->button(1)->click();
    EXPECT_EQ(modes.count(), 7);
    // A real change of mode opens its axes again, the one locked by hand included: the mask goes
    // from 3 to 63.
    tool->modeButtons()->button(0)->click();
    EXPECT_EQ(tool->mode(), ManualAlignmentWidget::FREE);
    EXPECT_EQ(widget->transformTools()->axisMask, 63);
}

TEST_F(ManualAlignment, TypedValuesMoveTheGizmoAndDragsShowInTheEditors) {
    if (!world) return;
    const Eigen::Vector3d pivot(10, 20, 0);
    chooseScans(pivot);
    CoordinatesWidget* rotation = tool->rotationEditor();
    CoordinatesWidget* shift = tool->translationEditor();

    // 90 typed in z turns the group about the pivot, in double.
    type(rotation, 2, 90.0);
    EXPECT_LT((widget->appliedWorldTransform() - rotationAbout(pivot, Eigen::Vector3d::UnitZ(), 90))
                  .norm(),
              1e-12);
    type(shift, 0, 1.5);
    // The shift is applied after the turn, so 1.5 runs along the world's x although the group is
    // turned. The pivot lands on (11.5, 20, 0); in the other order it would be (10, 21.5, 0).
    const Eigen::Matrix4d expected = translation(Eigen::Vector3d(1.5, 0, 0)) *
                                     rotationAbout(pivot, Eigen::Vector3d::UnitZ(), 90);
    EXPECT_LT((widget->appliedWorldTransform() - expected).norm(), 1e-12);

    // Stepping past 180 wraps to the other end.
    rotation->spinBoxes[2]->setValue(180.0);
    // One step up from 180 gives the lower end of the range, -180, and not -179, the angle equal
    // to 181.
    rotation->spinBoxes[2]->stepBy(1);
    EXPECT_NEAR(rotation->spinBoxes[2]->value(), -180.0, 1e-9);

    // A drag disables the editor of its kind; its end shows the gizmo's pose.
    TransformsRenderTool* gizmo = widget->transformTools();
    // The signals are emitted by hand in place of a mouse drag. Only rotation is being dragged, so
    // the shift can still be typed.
    emit gizmo->rotationStarted();
    EXPECT_FALSE(rotation->isEnabled());
    EXPECT_TRUE(shift->isEnabled());
    Eigen::Matrix4d own = Eigen::Matrix4d::Identity();
    // The editors show angles for this very order, x times y times z. The same three angles
    // multiplied in another order make a different rotation, and the values read below would not
    // match.
    own.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()) *
                                 Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()))
                                    .toRotationMatrix();
    own.block<3, 1>(0, 3) = Eigen::Vector3d(4, -5, 6);
    gizmo->setOwnTransform(own);
    // Both ends are signalled because the pose set above changes rotation and shift alike.
    emit gizmo->rotationFinished();
    emit gizmo->translationFinished();
    EXPECT_TRUE(rotation->isEnabled());
    const double degree = 180.0 / M_PI;
    EXPECT_NEAR(rotation->spinBoxes[0]->value(), 0.3 * degree, 1e-6);
    EXPECT_NEAR(rotation->spinBoxes[1]->value(), -0.2 * degree, 1e-6);
    EXPECT_NEAR(rotation->spinBoxes[2]->value(), 1.1 * degree, 1e-6);
    EXPECT_NEAR(shift->spinBoxes[1]->value(), -5.0, 1e-9);
    // Showing the pose sent nothing back to the gizmo.
    EXPECT_LT((gizmo->currentPlacement().ownTransform() - own).norm(), 1e-12);
}

TEST_F(ManualAlignment, ApplyRecordsOneUndoStepAndMovesOnlyTheMovingGroupsPoints) {
    if (!world) return;
    const Eigen::Vector3d pivot(2, 3, 0);
    const Eigen::Vector3d onMoving(5, 1, 2), onOther(1, 1, 1);
    // The moving point lies on scan 1 while scan 0 is the chosen one: points follow with the whole
    // group, not just with the chosen scan.
    addConstraint(scan(project.fixed, 0), onMoving, scan(project.moving, 1), onMoving);
    addConstraint(scan(project.fixed, 0), onOther, scan(project.other, 0), onOther);
    addConstraint(scan(project.fixed, 1), onOther, scan(project.moving, 0),
                  Eigen::Vector3d(1, std::nan(""), 1));
    // A fixed-role point on the moving group stays: only the moving role follows.
    addConstraint(scan(project.moving, 1), onOther, scan(project.fixed, 1), onOther);
    chooseScans(pivot);

    tool->rotationEditor()->spinBoxes[2]->setValue(90.0);
    tool->translationEditor()->spinBoxes[1]->setValue(-4.0);
    // Built from the typed numbers, since the view's own transform is back at identity after the
    // click.
    const Eigen::Matrix4d applied =
        translation(Eigen::Vector3d(0, -4, 0)) * rotationAbout(pivot, Eigen::Vector3d::UnitZ(), 90);
    tool->applyButton()->click();

    // Scans, constraint points and the recorded operation share one command, so a single undo
    // takes all of them back.
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving aligned (manual) with Fixed");
    for (const auto& s : project.moving->scans) EXPECT_LT((s->transform - applied).norm(), 1e-12);
    for (const auto& s : project.fixed->scans) EXPECT_TRUE(s->transform.isIdentity());
    // Traced for (5, 1, 2): from the pivot it is (3, -2, 2), turned (2, 3, 2), back in the world
    // (4, 6, 2), and shifted (4, 2, 2).
    const Eigen::Vector3d moved =
        applied.topLeftCorner<3, 3>() * onMoving + applied.block<3, 1>(0, 3);
    EXPECT_LT((document->constraint(0)->points[1].position - moved).norm(), 1e-12);
    EXPECT_EQ(document->constraint(1)->points[1].position, onOther);
    EXPECT_TRUE(std::isnan(document->constraint(2)->points[1].position.y()));
    EXPECT_EQ(document->constraint(3)->points[0].position, onOther);
    const AlignmentOperation* op = lastAlignment();
    ASSERT_NE(op, nullptr);
    EXPECT_LT((op->transform - applied).norm(), 1e-12);
    EXPECT_EQ(op->snapshots[0].scan, scan(project.fixed, 0));
    EXPECT_EQ(op->snapshots[1].scan, scan(project.moving, 0));
    EXPECT_TRUE(op->snapshots[1].transform.isIdentity());  // taken before the alignment

    // The editors and the gizmo are back at no change.
    for (CoordinatesWidget* editor : {tool->translationEditor(), tool->rotationEditor()})
        for (QDoubleSpinBox* box : editor->spinBoxes) EXPECT_EQ(box->value(), 0.0);
    EXPECT_LT((widget->appliedWorldTransform() - Eigen::Matrix4d::Identity()).norm(), 1e-12);

    stack->undo();
    for (const auto& s : project.moving->scans)
        EXPECT_LT((s->transform - Eigen::Matrix4d::Identity()).norm(), 1e-12);
    // Compared exactly: undo has to return the stored point, where one computed back through the
    // inverse could differ in its last digits.
    EXPECT_EQ(document->constraint(0)->points[1].position, onMoving);
    EXPECT_EQ(document->operationCount(), 0);
    // Undo leaves the editors at zero and does not bring the typed 90 back.
    EXPECT_EQ(tool->rotationEditor()->spinBoxes[2]->value(), 0.0);
}

TEST_F(ManualAlignment, ShiftPutsTheMovingScannerOnTheFixedOne) {
    if (!world) return;
    const Eigen::Vector3d fixedOrigin(5e6 + 12.25, 4e6 - 3.5, 101.0);
    // One origin is put in the scan's transform and the other in its pose, so the tool has to take
    // both into account.
    scan(project.fixed, 0)->transform = translation(fixedOrigin);
    scan(project.moving, 0)->poseTransform = translation(Eigen::Vector3d(5e6, 4e6, 100.0));
    chooseScans();
    tool->shiftButton()->click();
    // The differences are 5000012.25 - 5000000, 3999996.5 - 4000000 and 101 - 100, all exact in
    // double. Floats near 5e6 are 0.5 apart and would lose the quarter.
    const Eigen::Vector3d shift(12.25, -3.5, 1.0);
    for (int a = 0; a < 3; ++a)
        EXPECT_DOUBLE_EQ(tool->translationEditor()->spinBoxes[a]->value(), shift[a]);
    EXPECT_LT((widget->appliedWorldTransform() - translation(shift)).norm(), 1e-9);

    // Equal origins: no shift.
    scan(project.moving, 0)->poseTransform = translation(fixedOrigin);
    // The scan is not chosen again, so the origins must be read at the click. The result replaces
    // the earlier 12.25 and is not added to it.
    tool->shiftButton()->click();
    for (QDoubleSpinBox* box : tool->translationEditor()->spinBoxes) EXPECT_EQ(box->value(), 0.0);
}

TEST_F(ManualAlignment, ApplyAfterItsGroupLeftTheProjectRecordsNothing) {
    if (!world) return;
    chooseScans();
    tool->rotationEditor()->spinBoxes[2]->setValue(30.0);
    widget->destroyTransformTools();
    // Another tool removes the moving group; its scans are freed while the tool still
    // names one.
    document->removeGroup(1);
    // The fixture holds a reference of its own; as long as it did, the group would stay alive and
    // the case would not arise.
    project.moving.reset();
    // With a gizmo present again, on another group, apply cannot stop merely because there is
    // none.
    widget->createTransformTools(project.fixed.get());
    // Called directly because click() does nothing on a disabled button, which would leave these
    // paths untested.
    tool->apply();
    tool->shiftMovingScanOnFixedScan();
    EXPECT_EQ(stack->count(), 0);
    EXPECT_EQ(document->operationCount(), 0);
    tool->setScan(1, nullptr, {});
    EXPECT_FALSE(tool->applyButton()->isEnabled());
}
