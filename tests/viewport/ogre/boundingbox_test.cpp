/*
 * Checks a bounding box that the user can move, resize and turn in a render widget, from its scene
 * nodes and materials to the pixels on screen. Some tests drive the box directly: a ray goes to
 * partUnderRay, and the part name it returns is handed to updateHover or beginDrag, followed by
 * drag and endDrag. The leave-the-view test sends mouse events through the widget instead, so that
 * the widget itself decides when a drag starts and ends. The box's signals are appended to one
 * shared list, which lets a test compare both their number and their order.
 */
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgreSceneManager.h>

#include <QMouseEvent>
#include <QSignalSpy>

#include <cmath>

using namespace TolvTest;

namespace {

// A ray from 50 units out along `from` straight at the point (scene-local coordinates).
Ogre::Ray rayAt(const Ogre::Vector3& point, Ogre::Vector3 from) {
    // The direction must have length 1 before it is scaled, otherwise the origin would not be 50
    // units from the point. A caller may therefore pass something like (1, 0, 1) as it is.
    from.normalise();
    return Ogre::Ray(point + from * 50, -from);
}

// Fixture that adds a box with a chosen set of tools and a log of its signals to the render
// widget's test base.
class BoundingBoxTest : public RenderWidgetTestBase<BoundingBoxRenderWidget> {
protected:
    // The size is the full edge length, so the default of 2 gives a box from -1 to 1 around its
    // centre and a boxNode scale of 1. The tools are set after creation, so resetHandles has to
    // follow for the handles and rails to match them. The creation signals have already gone out
    // when this returns, so a record() call made afterwards logs only what the test itself causes.
    BoundingBoxRenderObject* makeBox(int tools, const Ogre::Vector3& centre = Ogre::Vector3::ZERO,
                                     const Ogre::Vector3& size = Ogre::Vector3(2, 2, 2)) {
        widget->createBoundingBox(centre, size);
        BoundingBoxRenderObject* box = widget->boundingBox();
        box->enabledTools = tools;
        box->resetHandles();
        box->update(true);
        return box;
    }
    // The box's six signals, in emission order.
    std::vector<std::string> seen;
    // Connects each signal to a lambda that appends its name to the log. Calling it twice for one
    // box would log every signal twice.
    void record(BoundingBoxRenderObject* box) {
        const std::pair<const char*, void (BoundingBoxRenderObject::*)()> all[] = {
            {"translationStarted", &BoundingBoxRenderObject::translationStarted},
            {"translationFinished", &BoundingBoxRenderObject::translationFinished},
            {"rescalingStarted", &BoundingBoxRenderObject::rescalingStarted},
            {"rescalingFinished", &BoundingBoxRenderObject::rescalingFinished},
            {"rotationStarted", &BoundingBoxRenderObject::rotationStarted},
            {"rotationFinished", &BoundingBoxRenderObject::rotationFinished}};
        for (const auto& entry : all) {
            const std::string name = entry.first;
            QObject::connect(box, entry.second, [this, name] { seen.push_back(name); });
        }
    }
};

}  // namespace

// Making a box reports "created" first and then the three finished signals, with no started signal
// before them. Everything made under a fixed name must go away with the box, or a second box could
// not take the same names.
TEST_F(BoundingBoxTest, CreationPlacesNamesAndReportsTheBox) {
    // Without a world the test ends here and counts as passed, not as skipped.
    if (!world) return;
    // Connected before the box is made, and record() is called inside the handler, because the
    // finished signals follow while createBoundingBox is still running. Connecting after it
    // returned would miss them.
    QObject::connect(widget, &BoundingBoxRenderWidget::boundingBoxCreated, [this] {
        seen.push_back("created");
        record(widget->boundingBox());
    });
    widget->createBoundingBox(Ogre::Vector3(1, 2, 3), Ogre::Vector3(4, 6, 8));
    BoundingBoxRenderObject* box = widget->boundingBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"created", "translationFinished", "rescalingFinished",
                                              "rotationFinished"}));
    EXPECT_EQ(box->rootNode->getPosition(), Ogre::Vector3(1, 2, 3));
    // The node's scale is half the size: (4, 6, 8) becomes (2, 3, 4).
    EXPECT_EQ(box->boxNode->getScale(), Ogre::Vector3(2, 3, 4));
    EXPECT_EQ(box->rootNode->getOrientation(), Ogre::Quaternion::IDENTITY);
    EXPECT_NEAR(box->faceColour.r, 130 / 255.0, 1e-6);
    EXPECT_FLOAT_EQ(box->faceColour.a, 0.3f);
    EXPECT_NEAR(box->borderColour.g, 56 / 255.0, 1e-6);

    Ogre::SceneManager* manager = scene->sceneManager();
    EXPECT_EQ(box->rootNode->getName(), "SceneNode_Bounding Box");
    EXPECT_EQ(box->boxObject->getName(), "ManualObject_Bounding Box");
    // Ogre draws lower render queue groups first, so the box in 99 comes before the handles in
    // 100.
    EXPECT_EQ(box->boxObject->getRenderQueueGroup(), 99);
    EXPECT_EQ(box->handleNodes[3]->getName(), "TranslationRail3");
    EXPECT_EQ(box->handleObjects[1]->getName(), "ManualObject_Bounding Box_xneg");
    EXPECT_EQ(box->handleObjects[1]->getRenderQueueGroup(), 100);
    EXPECT_EQ(box->railObjects[2]->getName(), "ManualObject_Bounding Box_zRail");
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    for (const char* name :
         {"BoundingBoxMaterial_", "BorderBoundingBoxMaterial_",
          "BorderBoundingBoxMaterial_RotationRails", "BorderBoundingBoxMaterial_TRanslationRails"})
        EXPECT_TRUE(materials.resourceExists(name, "General")) << name;

    // Destroyed and made again in the same scene: every name is free again.
    QSignalSpy destroyed(widget, &BoundingBoxRenderWidget::boundingBoxDestroyed);
    widget->destroyBoundingBox();
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_FALSE(manager->hasSceneNode("SceneNode_Bounding Box"));
    EXPECT_FALSE(manager->hasManualObject("ManualObject_Bounding Box_zRail"));
    EXPECT_FALSE(materials.resourceExists("BorderBoundingBoxMaterial_TRanslationRails", "General"));
    widget->createBoundingBox(Ogre::Vector3::ZERO, Ogre::Vector3(1, 1, 1));
    ASSERT_NE(widget->boundingBox(), nullptr);
    // A change of scene removes it.
    widget->setScene(nullptr);
    // One signal came from destroyBoundingBox and the second from the scene change.
    EXPECT_EQ(destroyed.count(), 2);
    EXPECT_EQ(widget->boundingBox(), nullptr);
    EXPECT_FALSE(manager->hasSceneNode("SceneNode_Bounding Box"));
}

// Covers where the handles stand, how large they are, and which of them are shown for a given tool
// set, camera and drag state.
TEST_F(BoundingBoxTest, HandlesStandOnTheFacesAndFaceTheCamera) {
    if (!world) return;
    BoundingBoxRenderObject* box = makeBox(0);
    box->boxNode->setScale(2, 1, 1);
    // The scale was changed on the node directly, so the handles have to be placed again by hand.
    box->updateHandles();
    // Half the diagonal of a box with half sizes (2, 1, 1): the root of 4 + 1 + 1, about 2.45. A
    // handle is scaled to this length and to a fifth of it, about 0.49, across.
    const float c = std::sqrt(6.0f);
    // Handles are numbered in pairs per axis, plus before minus: 0 and 1 for X, up to 5 for -Z.
    EXPECT_EQ(box->handleNodes[0]->getPosition(), Ogre::Vector3(2, 0, 0));
    EXPECT_EQ(box->handleNodes[1]->getPosition(), Ogre::Vector3(-2, 0, 0));
    EXPECT_EQ(box->handleNodes[5]->getPosition(), Ogre::Vector3(0, 0, -1));
    EXPECT_TRUE(box->handleNodes[4]->getScale().positionEquals(Ogre::Vector3(0.2f * c, c, 0.2f * c),
                                                               1e-5f));

    // Nothing enabled: no handle, no rail, nothing to pick.
    look(Eigen::Vector3d(10, 0, 0), Eigen::Vector3d::Zero());
    // Visibility is brought up to date in this callback, so it is called again after each change
    // of tools or drag mode before the flags are read.
    box->cameraPreRenderScene(scene->camera());
    for (auto* handle : box->handleObjects) EXPECT_FALSE(handle->getVisible());
    for (auto* rail : box->railObjects) EXPECT_FALSE(rail->getVisible());
    EXPECT_EQ(box->partUnderRay(rayAt(Ogre::Vector3(2, 0, 0), Ogre::Vector3::UNIT_X)), "");

    // Translation enabled, camera on the +X axis: only the +X handle shows.
    box->enabledTools = BoundingBoxRenderObject::TranslationTool;
    box->resetHandles();
    box->cameraPreRenderScene(scene->camera());
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box->handleObjects[k]->getVisible(), k == 0) << k;
    // None during a drag.
    box->dragMode = BoundingBoxRenderObject::Translating;
    box->cameraPreRenderScene(scene->camera());
    for (auto* handle : box->handleObjects) EXPECT_FALSE(handle->getVisible());
    box->dragMode = BoundingBoxRenderObject::NoDrag;
}

// Resizing by a face moves that face alone: half size and centre change together, so the opposite
// face keeps its place.
TEST_F(BoundingBoxTest, DraggingThePlusXFaceGrowsTheBoxTowardsPlusXOnly) {
    if (!world) return;
    BoundingBoxRenderObject* box = makeBox(BoundingBoxRenderObject::RescalingTool);
    record(box);
    // The ray comes in at 45 degrees to the +X face. Looking straight along a face's normal picks
    // no face, so a ray along +X would not do here.
    const Ogre::Vector3 from(1, 0, 1);
    const Ogre::Ray press = rayAt(Ogre::Vector3(1, 0.2f, 0.3f), from);
    const std::string part = box->partUnderRay(press);
    ASSERT_EQ(part, "ManualObject_Bounding Box");
    box->updateHover(press, part);
    EXPECT_EQ(box->hoveredFace, BoxFacePosX);
    box->beginDrag(press, part);
    EXPECT_EQ(box->activeFace, BoxFacePosX);
    // The first movement changes nothing.
    box->drag(press);
    EXPECT_EQ(box->boxNode->getScale(), Ogre::Vector3(1, 1, 1));
    EXPECT_EQ(box->rootNode->getPosition(), Ogre::Vector3::ZERO);
    // One unit further out along +X: the +X face follows, the -X face stays at -1.
    box->drag(rayAt(Ogre::Vector3(2, 0.2f, 0.3f), from));
    // The mouse moved 1 unit, so the half size and the centre each change by 0.5. The faces are
    // then at 0.5 + 1.5 = 2 and 0.5 - 1.5 = -1.
    EXPECT_TRUE(box->boxNode->getScale().positionEquals(Ogre::Vector3(1.5f, 1, 1), 1e-4f))
        << box->boxNode->getScale();
    EXPECT_TRUE(box->rootNode->getPosition().positionEquals(Ogre::Vector3(0.5f, 0, 0), 1e-4f));
    // Far inwards: never thinner than one unit of half size.
    box->drag(rayAt(Ogre::Vector3(-20, 0.2f, 0.3f), from));
    EXPECT_NEAR(box->boxNode->getScale().x, 1.0f, 1e-5f);
    EXPECT_NEAR(box->rootNode->getPosition().x - box->boxNode->getScale().x, -1.0f, 1e-4f);
    box->endDrag();
    // Three drag steps still give a single started and finished pair.
    EXPECT_EQ(seen, (std::vector<std::string>{"rescalingStarted", "rescalingFinished"}));
}

// With both tools enabled, the picked part decides between moving and turning. The two drags run
// one after the other on the same box, so the second starts from the moved position.
TEST_F(BoundingBoxTest, HandleMovesAndRailTurnsTheBox) {
    if (!world) return;
    BoundingBoxRenderObject* box =
        makeBox(BoundingBoxRenderObject::TranslationTool | BoundingBoxRenderObject::RotationTool);
    record(box);
    // The +X handle stands on the +X face, along +X.
    const Ogre::Ray onHandle = rayAt(Ogre::Vector3(1.5f, 0, 0), Ogre::Vector3::UNIT_Z);
    ASSERT_EQ(box->partUnderRay(onHandle), "TranslationRail0");
    box->beginDrag(onHandle, "TranslationRail0");
    EXPECT_EQ(box->dragMode, BoundingBoxRenderObject::Translating);
    box->drag(onHandle);
    EXPECT_EQ(box->rootNode->getPosition(), Ogre::Vector3::ZERO);
    // The mouse went 2 units along X, from 1.5 to 3.5, and 0.4 along Y. Only the part along the
    // handle's axis counts, so the box ends at (2, 0, 0).
    box->drag(rayAt(Ogre::Vector3(3.5f, 0.4f, 0), Ogre::Vector3::UNIT_Z));
    EXPECT_TRUE(box->rootNode->getPosition().positionEquals(Ogre::Vector3(2, 0, 0), 1e-4f));
    box->endDrag();

    // The Z rail (radius 1.01 x half diagonal) at 30 degrees, turned to 120 degrees.
    const float r = 1.01f * std::sqrt(3.0f);
    // Gives a ray onto the rail at an angle around Z. The 2 in x is the box's centre after the
    // move above, and r is about 1.75.
    const auto onRail = [&](float degrees) {
        const float a = degrees * float(M_PI) / 180;
        return rayAt(Ogre::Vector3(2 + r * std::cos(a), r * std::sin(a), 0), Ogre::Vector3::UNIT_Z);
    };
    ASSERT_EQ(box->partUnderRay(onRail(30)), "ManualObject_Bounding Box_zRail");
    box->beginDrag(onRail(30), "ManualObject_Bounding Box_zRail");
    EXPECT_EQ(box->dragMode, BoundingBoxRenderObject::Rotating);
    // From 30 to 120 degrees makes a turn of 90. Unlike the move above, the turn takes effect on
    // the first step after beginDrag.
    box->drag(onRail(120));
    const Ogre::Quaternion expected(Ogre::Degree(90), Ogre::Vector3::UNIT_Z);
    EXPECT_TRUE(box->rootNode->getOrientation().equals(expected, Ogre::Degree(0.1f)));
    box->endDrag();
    EXPECT_EQ(seen, (std::vector<std::string>{"translationStarted", "translationFinished",
                                              "rotationStarted", "rotationFinished"}));
}

// Uses real mouse events to check that a drag ends once, with its finished signal, even when no
// release arrives over the view.
TEST_F(BoundingBoxTest, LeavingTheViewEndsTheDragAndTheReleaseGoesToTheCamera) {
    if (!world) return;
    look(Eigen::Vector3d(5, -5, 4), Eigen::Vector3d::Zero());
    BoundingBoxRenderObject* box = makeBox(BoundingBoxRenderObject::RescalingTool);
    record(box);
    const QPoint onFace = pixelOf(Ogre::Vector3(1, -0.3f, 0.2f));
    sendMouse(QEvent::MouseButtonPress, onFace, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(widget->isDragging());
    sendMouse(QEvent::MouseMove, onFace + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    // Three pixels beyond the right edge with the button still down: this movement alone ends the
    // drag.
    sendMouse(QEvent::MouseMove, QPoint(widget->width() + 3, onFace.y()), Qt::NoButton,
              Qt::LeftButton);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(seen, (std::vector<std::string>{"rescalingStarted", "rescalingFinished"}));
    sendMouse(QEvent::MouseButtonRelease, QPoint(widget->width() + 3, onFace.y()), Qt::LeftButton,
              Qt::NoButton);
    // The late release adds no second finished signal.
    EXPECT_EQ(seen.size(), 2u);
    // A lost release (the next movement has no button) ends a drag as well.
    sendMouse(QEvent::MouseButtonPress, onFace, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(widget->isDragging());
    // The movement stays on the face, so the empty button state is the only thing that can end
    // this drag.
    sendMouse(QEvent::MouseMove, onFace, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(seen.size(), 4u);
}

// What the user sees: the translucent grey box, and the face under the mouse drawn white.
TEST_F(BoundingBoxTest, OnScreenTheHoveredFaceLightsUp) {
    if (!world) return;
    look(Eigen::Vector3d(6, -5, 4), Eigen::Vector3d::Zero());
    // The translation tool is left out: its +X handle would stand at the very point whose pixel is
    // read below.
    BoundingBoxRenderObject* box =
        makeBox(BoundingBoxRenderObject::RescalingTool | BoundingBoxRenderObject::RotationTool);
    const QPoint centre = pixelOf(Ogre::Vector3(1, 0, 0));  // the +X face's centre
    // Renders a new frame on each call and returns red + green + blue of the centre pixel, from 0
    // to 765. Pixels are 3 bytes each, row after row.
    const auto brightness = [&] {
        unsigned w = 0, h = 0;
        const std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
        const uint8_t* p = &pixels[(size_t(centre.y()) * w + size_t(centre.x())) * 3];
        return int(p[0]) + int(p[1]) + int(p[2]);
    };
    const int plain = brightness();
    EXPECT_GT(plain, 0);  // grey 130 at alpha 0.3, and the back face behind it
    // Comes from the camera's side, so the ray meets the same face that the pixel shows.
    const Ogre::Ray ray = rayAt(Ogre::Vector3(1, 0, 0), Ogre::Vector3(6, -5, 4));
    box->updateHover(ray, box->partUnderRay(ray));
    ASSERT_EQ(box->hoveredFace, BoxFacePosX);
    // The margin is on the sum of the three channels, so it means about 50 per channel.
    EXPECT_GT(brightness(), plain + 150);
}
