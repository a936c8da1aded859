/*
 * Exercises a dialog that shows two groups of scans with a clipping box around them, using
 * generated sheets in place of scan files. The fixture registers the clouds and places the scans
 * before it builds the dialog, and the tests then pass groups to setGroups(), which creates the
 * box and enables Ok. Edits are made on the box's nodes and announced with a finished signal,
 * after which the scans' clipping constants are read. Running the dialog modally shows what Ok and
 * Cancel leave in the scene's own clipping box.
 */
#include "gui/dialogs/editsceneboundingboxdialog.h"

#include "gui/widgets/boundingboxwidget.h"
#include "tests/gui/ogre/gizmotoolfixture.h"
#include "viewport/tools/boundingboxrenderobject.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgrePass.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreTechnique.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace TolvTest;

namespace {

class EditSceneBoundingBox : public GizmoToolTest {
protected:
    void SetUp() override {
        GizmoToolTest::SetUp();
        if (!world) return;
        // 2 m sheets (z = 0 plane) with their scanners where the scan transforms put them.
        const Eigen::Vector3d places[] = {{0, 0, 0}, {3, 0, 0}, {0, 4, 1}, {1, 5, 1}, {50, 50, 0}};
        // Runs on across the three groups instead of restarting, so fixed takes the first two
        // places, moving the next two and other the last. A scan added to the project needs a
        // place of its own here.
        int k = 0;
        for (const auto& g : {project.fixed, project.moving, project.other})
            for (const auto& s : g->scans) {
                // Clouds are keyed by file path, so the path must match the scan's exactly.
                world->clouds.clouds[s->filePath] = makeSheet(4000, 100, 2, {255, 255, 255});
                s->transform = translation(places[k++]);
            }
        dialog = std::make_unique<EditSceneBoundingBoxDialog>();
    }
    void TearDown() override {
        // Destroying the dialog also removes its scene from the world's manager, so it must happen
        // while the world still exists.
        dialog.reset();
        GizmoToolTest::TearDown();
    }
    QPushButton* ok() const { return dialog->buttonBox()->button(QDialogButtonBox::Ok); }
    // Gives null for a scan the dialog does not show, which the tests use to check that a group
    // was dropped.
    ScanRenderObject* object(TolvOmbrin::Scan* s) const {
        return dialog->scene()->findScanRenderObject(s);
    }
    std::unique_ptr<EditSceneBoundingBoxDialog> dialog;
};

}  // namespace

TEST_F(EditSceneBoundingBox, OkWaitsForTheGroupsAndTheBoxIsMovedAndResizedOnly) {
    if (!world) return;
    EXPECT_EQ(dialog->objectName(), "EditSceneBoundingBoxDialog");
    EXPECT_EQ(dialog->windowTitle(), "Edit Scene Bounding Box");
    EXPECT_EQ(dialog->renderWidget()->objectName(), "ESBRenderWidget");
    EXPECT_NE(world->manager->findScene("EditSceneBoundingBox_Scene"), nullptr);
    EXPECT_FALSE(ok()->isEnabled());
    EXPECT_TRUE(dialog->buttonBox()->button(QDialogButtonBox::Cancel)->isEnabled());
    // Bit 1 is the centre and 2 the size. Rotation, bit 4, stays off until its check box is set.
    EXPECT_EQ(dialog->boxEditor()->interactionMask(), 1 | 2);

    dialog->setGroups(project.fixed.get(), project.moving.get());
    EXPECT_TRUE(ok()->isEnabled());
    ASSERT_NE(dialog->renderWidget()->boundingBox(), nullptr);
    EXPECT_EQ(dialog->renderWidget()->boundingBox()->enabledTools, 1 | 2);

    // TearDown resets the pointer again, which does nothing once it is empty.
    dialog.reset();
    EXPECT_EQ(world->manager->findScene("EditSceneBoundingBox_Scene"), nullptr);
}

TEST_F(EditSceneBoundingBox, ShowsTheTwoGroupsInTheirColoursInsideANewBox) {
    if (!world) return;
    dialog->setGroups(project.fixed.get(), project.other.get());
    EXPECT_NE(object(scan(project.other, 0)), nullptr);
    // A second call reuses the scans it still shows and drops the others.
    ScanRenderObject* kept = object(scan(project.fixed, 1));
    dialog->setGroups(project.fixed.get(), project.moving.get());
    EXPECT_EQ(object(scan(project.fixed, 1)), kept);
    // The other group's scan lies at (50, 50, 0); if it still counted, the box would reach far
    // beyond the extents checked below.
    EXPECT_EQ(object(scan(project.other, 0)), nullptr);
    EXPECT_EQ(dialog->scene()->visibleScans().size(), 4u);

    struct Expect {
        TolvOmbrin::Scan* scan;
        Ogre::ColourValue colour;
    };
    // The colours are compared exactly, alpha of 0 included, so these literals must equal the
    // dialog's values as floats.
    const Ogre::ColourValue orange(0.917647f, 0.584314f, 0.0f, 0.0f);
    const Ogre::ColourValue blue(0.243137f, 0.0f, 0.917647f, 0.0f);
    for (const Expect& e :
         {Expect{scan(project.fixed, 0), orange}, Expect{scan(project.fixed, 1), orange},
          Expect{scan(project.moving, 0), blue}, Expect{scan(project.moving, 1), blue}}) {
        ScanRenderObject* o = object(e.scan);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->uniformColour(), e.colour);
        EXPECT_TRUE(o->clippingEnabled);
        EXPECT_FALSE(o->useDensePoints);
        EXPECT_EQ(o->colourMode, ScanRenderObject::Uniform);
    }

    // The box spans the four sheets: x from -1 to 4, y from -1 to 6, z from 0 to 1, in the
    // scene's own frame (the sheets' outermost points lie a grid step inside their edges).
    BoundingBoxRenderObject* box = dialog->renderWidget()->boundingBox();
    ASSERT_NE(box, nullptr);
    // Node positions are in the scene's own frame, while the expected centre is in world
    // coordinates.
    const Eigen::Vector3d centre = dialog->scene()->toWorld(box->rootNode->getPosition());
    const Ogre::Vector3 size = box->boxNode->getScale() * 2;
    // Sheets centred at x = 0 and 3 reach 1 m to each side, giving -1 to 4: centre 1.5, size 5. In
    // the same way y runs from -1 to 6, giving 2.5 and 7.
    EXPECT_LT((centre - Eigen::Vector3d(1.5, 2.5, 0.5)).norm(), 0.05);
    EXPECT_TRUE(size.positionEquals(Ogre::Vector3(5, 7, 1), 0.1f)) << size;
    // Height can be checked tightly because the sheets are flat, at z = 0 and z = 1, and lose no
    // grid step in that direction.
    EXPECT_FLOAT_EQ(size.z, 1.0f);
    // The preview already clips by it.
    const Ogre::Vector3 local = box->rootNode->getPosition();
    EXPECT_TRUE(
        clippingConstant(object(scan(project.moving, 1)), "bbCenter").positionEquals(local, 1e-4f));
    // The clipping constant holds the full size, not the node's half size.
    EXPECT_TRUE(
        clippingConstant(object(scan(project.fixed, 0)), "bbSize").positionEquals(size, 1e-4f));
}

TEST_F(EditSceneBoundingBox, AcceptLeavesTheBoxInTheSceneAndCancelLeavesNothing) {
    if (!world) return;
    dialog->setGroups(project.fixed.get(), project.moving.get());
    Scene* scene = dialog->scene();
    const Ogre::Vector3 before = scene->clippingBoxCenter;
    BoundingBoxRenderObject* box = dialog->renderWidget()->boundingBox();

    // A resize that has not finished leaves the preview alone; its end updates it.
    box->boxNode->setScale(0.5f, 1.0f, 2.0f);
    EXPECT_FALSE(clippingConstant(object(scan(project.fixed, 0)), "bbSize")
                     .positionEquals(Ogre::Vector3(1, 2, 4)));
    // The scale (0.5, 1, 2) is a half size, so the preview must now clip with (1, 2, 4).
    emit box->rescalingFinished();
    EXPECT_TRUE(clippingConstant(object(scan(project.fixed, 0)), "bbSize")
                    .positionEquals(Ogre::Vector3(1, 2, 4)));

    // Cancel: the scene's box is what it was.
    QTimer::singleShot(0, dialog.get(), [this] { dialog->reject(); });
    // exec() blocks in its own event loop, so the answer has to be queued beforehand; the zero
    // timer fires once that loop runs.
    EXPECT_EQ(dialog->exec(), int(QDialog::Rejected));
    EXPECT_EQ(scene->clippingBoxCenter, before);

    // With "Rotation:" checked the box turns, and Ok keeps the turn.
    dialog->boxEditor()->rotationCheckBox->setChecked(true);
    EXPECT_EQ(box->enabledTools, 1 | 2 | 4);
    const Ogre::Quaternion turn(Ogre::Degree(30), Ogre::Vector3::UNIT_Z);
    box->rootNode->setOrientation(turn);
    box->rootNode->setPosition(Ogre::Vector3(1, 2, 3));
    // The nodes were set by hand, so this signal stands for the end of a drag and announces both
    // the turn and the new position.
    emit box->rotationFinished();
    QTimer::singleShot(0, dialog.get(), [this] { ok()->click(); });
    // click() does nothing on a disabled button, so exec() would not return if Ok were disabled
    // here.
    EXPECT_EQ(dialog->exec(), int(QDialog::Accepted));
    EXPECT_EQ(scene->clippingBoxCenter, Ogre::Vector3(1, 2, 3));
    // Still the size from the resize before Cancel: rejecting the dialog did not reset its box,
    // and the second run continues with it.
    EXPECT_EQ(scene->clippingBoxSize, Ogre::Vector3(1, 2, 4));
    EXPECT_TRUE(scene->clippingBoxOrientation.equals(turn, Ogre::Degree(1e-3f)));
}

TEST_F(EditSceneBoundingBox, WithoutAnyPointsTheBoxHasNoSize) {
    if (!world) return;
    auto empty = std::make_shared<TolvOmbrin::ScansGroup>("Empty");
    document->insertGroup(document->groupCount(), empty);  // followed while open
    dialog->setGroups(empty.get(), nullptr);
    ASSERT_NE(dialog->renderWidget()->boundingBox(), nullptr);
    // With no points there are no extents, yet a box must exist, with a scale of exactly zero.
    EXPECT_EQ(dialog->renderWidget()->boundingBox()->boxNode->getScale(), Ogre::Vector3::ZERO);
    // Ok depends on groups having been set, not on their holding points; the second group may even
    // be null.
    EXPECT_TRUE(ok()->isEnabled());
}
