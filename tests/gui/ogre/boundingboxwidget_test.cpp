/*
 * Checks the link between a bounding box editor panel and the box it edits, in both directions.
 * The fixture gives the document an accuracy and a unit, then builds the panel on the render
 * widget it inherits. One test changes the box and emits its signals, then reads the panel's
 * editors; the other sets values in the editors and reads the box's scene nodes. The test bodies
 * do nothing when the fixture has no world.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/widgets/boundingboxwidget.h"
#include "gui/widgets/coordinateswidget.h"
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgreSceneNode.h>

#include <QCheckBox>
#include <QDoubleSpinBox>

#include <gtest/gtest.h>

#include <memory>

using namespace TolvTest;

namespace {

class BoundingBoxWidgetTest : public RenderWidgetTestBase<BoundingBoxRenderWidget> {
protected:
    void SetUp() override {
        RenderWidgetTestBase::SetUp();
        // This return leaves only SetUp, so panel stays null and each test has to repeat the check
        // before using it.
        if (!world) return;
        WorkspaceDocument* document = Application::instance()->workspaceDocument();
        document->setAccuracy(0.005);
        document->setUnitOfMeasurement("m");
        panel = std::make_unique<BoundingBoxWidget>(widget);
    }
    void TearDown() override {
        // The panel was built on the fixture's widget, so it goes before the base class tears
        // down.
        panel.reset();
        if (world) {
            // The document belongs to the application, not to this fixture, so values left here
            // would carry over into later tests.
            Application::instance()->workspaceDocument()->setAccuracy(0);
            Application::instance()->workspaceDocument()->setUnitOfMeasurement(QString());
        }
        RenderWidgetTestBase::TearDown();
    }
    // Reads the spin boxes in x, y, z order and narrows them to Ogre::Real. Exact comparisons
    // therefore suit values such as 4 or 12.5 that a float holds exactly.
    Ogre::Vector3 editorValue(CoordinatesWidget* editor) const {
        return Ogre::Vector3(Ogre::Real(editor->spinBoxes[0]->value()),
                             Ogre::Real(editor->spinBoxes[1]->value()),
                             Ogre::Real(editor->spinBoxes[2]->value()));
    }
    std::unique_ptr<BoundingBoxWidget> panel;
};

}  // namespace

TEST_F(BoundingBoxWidgetTest, ControlsFollowTheBoxAndTheProject) {
    if (!world) return;
    EXPECT_EQ(panel->objectName(), "BoundingBoxWidget");
    EXPECT_EQ(panel->windowTitle(), "Bounding Box");
    EXPECT_EQ(panel->sizeCheckBox->text(), "Size:");
    EXPECT_EQ(panel->rotationWidget->objectName(), "RotationCoordinatesWidget");
    EXPECT_FALSE(panel->centerCheckBox->isEnabled());
    EXPECT_FALSE(panel->sizeWidget->isEnabled());
    EXPECT_EQ(panel->sizeWidget->spinBoxes[0]->minimum(), 0.005);
    EXPECT_EQ(panel->sizeWidget->spinBoxes[0]->singleStep(), 0.005);
    EXPECT_EQ(panel->centerWidget->spinBoxes[2]->suffix(), "m");
    EXPECT_EQ(panel->rotationWidget->spinBoxes[1]->suffix(), QString(QChar(0xB0)));
    // The panel is never shown, so isVisible() would be false for every child; isVisibleTo() tells
    // whether the box would appear once the panel does.
    EXPECT_FALSE(panel->centerWidget->checkBoxes[0]->isVisibleTo(panel.get()));
    // The unbounded centre editor still fits a dialog.
    EXPECT_LT(panel->sizeHint().width(), 900);

    // Checking "Size:" without a box changes nothing; the next box gets the size tool.
    panel->sizeCheckBox->setChecked(true);
    // The mask is a set of bits: 2 is size and 4 is rotation, so both together give 6 further
    // down.
    EXPECT_EQ(panel->interactionMask(), 2);
    widget->createBoundingBox(Ogre::Vector3(1, 2, 3), Ogre::Vector3(4, 6, 8));
    BoundingBoxRenderObject* box = widget->boundingBox();
    EXPECT_EQ(box->enabledTools, 2);
    EXPECT_TRUE(panel->sizeWidget->isEnabled());
    EXPECT_TRUE(panel->centerCheckBox->isEnabled());
    EXPECT_FALSE(panel->centerWidget->isEnabled());
    EXPECT_EQ(editorValue(panel->centerWidget), Ogre::Vector3(1, 2, 3));
    EXPECT_EQ(editorValue(panel->sizeWidget), Ogre::Vector3(4, 6, 8));

    // A drag of its kind locks the row until it finishes.
    emit box->rescalingStarted();
    EXPECT_FALSE(panel->sizeCheckBox->isEnabled());
    // The node's scale is half the size, so (3, 3, 4) must read back as (6, 6, 8). Setting it
    // emits no signal; the finished signal comes after it so that the panel can read the new
    // scale.
    box->boxNode->setScale(3, 3, 4);
    emit box->rescalingFinished();
    EXPECT_TRUE(panel->sizeCheckBox->isEnabled());
    EXPECT_EQ(editorValue(panel->sizeWidget), Ogre::Vector3(6, 6, 8));

    panel->rotationCheckBox->setChecked(true);
    EXPECT_EQ(box->enabledTools, 6);
    widget->destroyBoundingBox();
    EXPECT_FALSE(panel->sizeCheckBox->isEnabled());
    EXPECT_FALSE(panel->sizeWidget->isEnabled());
}

TEST_F(BoundingBoxWidgetTest, TypedValuesMoveTheBox) {
    if (!world) return;
    // setChecked() works on a disabled check box, where a click would not, so the tools can be
    // chosen before a box exists.
    panel->centerCheckBox->setChecked(true);
    panel->sizeCheckBox->setChecked(true);
    panel->rotationCheckBox->setChecked(true);
    widget->createBoundingBox(Ogre::Vector3::ZERO, Ogre::Vector3(1, 1, 1));
    BoundingBoxRenderObject* box = widget->boundingBox();

    // Size (2, 4, 6) is a half size, the scale node's, of (1, 2, 3).
    panel->sizeWidget->spinBoxes[0]->setValue(2);
    panel->sizeWidget->spinBoxes[1]->setValue(4);
    panel->sizeWidget->spinBoxes[2]->setValue(6);
    EXPECT_EQ(box->boxNode->getScale(), Ogre::Vector3(1, 2, 3));
    EXPECT_EQ(editorValue(panel->sizeWidget), Ogre::Vector3(2, 4, 6));
    // This handle sits at the half size along x, 1 for a size of 2, so a typed size must move the
    // handles as well as scale the box.
    EXPECT_EQ(box->handleNodes[0]->getPosition(), Ogre::Vector3(1, 0, 0));
    // Not below the project's accuracy.
    panel->sizeWidget->spinBoxes[0]->setValue(0);
    // The editor clamps 0 to its minimum of 0.005, and half of that is 0.0025.
    EXPECT_FLOAT_EQ(box->boxNode->getScale().x, 0.0025f);

    panel->centerWidget->spinBoxes[0]->setValue(-12.5);
    EXPECT_EQ(box->rootNode->getPosition(), Ogre::Vector3(-12.5f, 0, 0));

    // Rotation (0, 0, 90) comes back as (0, 0, 90).
    panel->rotationWidget->spinBoxes[2]->setValue(90);
    const Ogre::Quaternion expected(Ogre::Degree(90), Ogre::Vector3::UNIT_Z);
    EXPECT_TRUE(box->rootNode->getOrientation().equals(expected, Ogre::Degree(1e-3f)));
    const Ogre::Vector3 shown = editorValue(panel->rotationWidget);
    EXPECT_NEAR(shown.x, 0, 1e-4);
    EXPECT_NEAR(shown.y, 0, 1e-4);
    EXPECT_NEAR(shown.z, 90, 1e-4);

    // 190 degrees cannot be typed; stepping past 180 wraps to -180. (The editor then shows
    // the box's angle read back, within float rounding.)
    QDoubleSpinBox* x = panel->rotationWidget->spinBoxes[0];
    x->setValue(190);
    // setValue() clamps to the maximum even when wrapping is on; only stepping wraps.
    EXPECT_NEAR(x->value(), 180, 1e-3);
    EXPECT_TRUE(x->wrapping());
    const QSignalBlocker block(x);  // the editor alone, without the box's read-back
    x->setValue(180);
    // A step wraps only when it starts exactly on the maximum. From slightly below it would stop
    // at 180, hence the exact value set just before.
    x->stepBy(1);
    EXPECT_EQ(x->value(), -180);
}
