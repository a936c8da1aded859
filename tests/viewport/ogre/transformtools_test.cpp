#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/tools/transformsrendertool.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgreSceneManager.h>

#include <QAction>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <memory>

using namespace TolvTest;

namespace {

MouseRay mouseAlong(const Ogre::Ray& ray) {
    MouseRay mouse;
    mouse.ray = ray;
    return mouse;
}

// A ray from 50 units out along `from` straight at the point (scene-local coordinates).
MouseRay mouseAt(const Ogre::Vector3& point, const Ogre::Vector3& from = Ogre::Vector3::UNIT_Z) {
    return mouseAlong(Ogre::Ray(point + from * 50, -from));
}

// A point given in the gizmo's own frame, in the scene's local coordinates.
Ogre::Vector3 onGizmo(const TransformsRenderTool& tool, const Ogre::Vector3& local) {
    tool.pivotNode()->_update(true, true);
    return tool.gizmoNode()->_getFullTransform() * local;
}

// The signals of a gizmo, in emission order.
struct GizmoSignals {
    explicit GizmoSignals(TransformsRenderTool* tool) {
        const std::pair<const char*, void (TransformsRenderTool::*)()> all[] = {
            {"translationStarted", &TransformsRenderTool::translationStarted},
            {"rotationStarted", &TransformsRenderTool::rotationStarted},
            {"scalingStarted", &TransformsRenderTool::scalingStarted},
            {"translationChanged", &TransformsRenderTool::translationChanged},
            {"rotationChanged", &TransformsRenderTool::rotationChanged},
            {"scalingChanged", &TransformsRenderTool::scalingChanged},
            {"translationFinished", &TransformsRenderTool::translationFinished},
            {"rotationFinished", &TransformsRenderTool::rotationFinished},
            {"scalingFinished", &TransformsRenderTool::scalingFinished}};
        for (const auto& entry : all) {
            const std::string name = entry.first;
            QObject::connect(tool, entry.second, [this, name] { seen.push_back(name); });
        }
    }
    std::vector<std::string> seen;
};

class TransformToolTest : public SceneTest {
protected:
    void TearDown() override {
        if (tool) tool->deinitialise();
        tool.reset();
        SceneTest::TearDown();
    }
    void makeTool(const Ogre::Vector3& pivot = Ogre::Vector3::ZERO) {
        tool = std::make_unique<TransformsRenderTool>(node, "TransformTools", pivot);
        tool->initialise(scene->sceneManager());
    }
    std::unique_ptr<TransformsRenderTool> tool;
};

}  // namespace

TEST_F(TransformToolTest, SplicesItsNodesAroundTheGroupAndTakesThemOutAgain) {
    Ogre::SceneNode* child = node->createChildSceneNode("GroupContent");
    node->setPosition(1, 2, 3);
    node->setOrientation(Ogre::Quaternion(Ogre::Degree(30), Ogre::Vector3::UNIT_Z));
    makeTool(Ogre::Vector3(5, 0, 0));
    Ogre::SceneNode* root = scene->sceneManager()->getRootSceneNode();
    EXPECT_EQ(tool->pivotNode()->getParentSceneNode(), root);
    EXPECT_EQ(tool->pivotNode()->getName(), "TransformTools_Pre");
    EXPECT_EQ(node->getParentSceneNode(), tool->pivotNode());
    EXPECT_EQ(child->getParentSceneNode(), tool->childrenNode());
    EXPECT_EQ(tool->childrenNode()->getName(), "TransformTools_Post");
    EXPECT_EQ(tool->gizmoNode()->getName(), "TransformTools");
    EXPECT_FALSE(tool->gizmoNode()->getInheritScale());

    // Names, queues, materials.
    const char* arrows[6] = {"_xpos", "_xneg", "_ypos", "_yneg", "_zpos", "_zneg"};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(tool->arrowObject(j)->getName(),
                  std::string("TransformTools") + arrows[j] + "_manualObject");
        EXPECT_EQ(tool->scaleObject(j)->getName(),
                  std::string("TransformTools_scale") + arrows[j] + "_manualObject");
        EXPECT_EQ(tool->arrowObject(j)->getRenderQueueGroup(), 100);
        EXPECT_EQ(tool->scaleObject(j)->getRenderQueueGroup(), 100);
    }
    EXPECT_EQ(tool->rotationRingName(1), "TransformTools_yRail_manualObject");
    EXPECT_EQ(tool->rotationRingName(3), "");
    EXPECT_EQ(tool->translationArrowName(-1), "");
    EXPECT_EQ(tool->scaleRailsMaterial()->getName(), "TransformTools_ScaleRailsMaterial0");
    {
        // A second gizmo (another view) takes the next free material number.
        TransformsRenderTool other(nullptr, "TransformTools", Ogre::Vector3::ZERO);
        EXPECT_EQ(other.scaleRailsMaterial()->getName(), "TransformTools_ScaleRailsMaterial1");
    }
    EXPECT_FALSE(Ogre::MaterialManager::getSingleton().resourceExists(
        "TransformTools_ScaleRailsMaterial1", "General"));

    // The placement seen by the group's content is T(p) M T(-p), M the node's own transform.
    const Eigen::Matrix4d expected = tool->currentTransformd();
    tool->deinitialise();
    EXPECT_EQ(node->getParentSceneNode(), root);
    EXPECT_EQ(child->getParentSceneNode(), node);
    EXPECT_EQ(node->numChildren(), 1u);
    EXPECT_FALSE(scene->sceneManager()->hasSceneNode("TransformTools_Pre"));
    EXPECT_FALSE(scene->sceneManager()->hasManualObject("TransformTools_xpos_manualObject"));
    root->_update(true, true);
    const Ogre::Vector3 moved = child->_getDerivedPosition();
    EXPECT_NEAR(moved.x, expected(0, 3), 1e-5);
    EXPECT_NEAR(moved.y, expected(1, 3), 1e-5);
    EXPECT_NEAR(moved.z, expected(2, 3), 1e-5);
    tool.reset();
    EXPECT_FALSE(Ogre::MaterialManager::getSingleton().resourceExists(
        "TransformTools_ScaleRailsMaterial0", "General"));
}

TEST_F(TransformToolTest, HoverHighlightsScaleHandleBeforeArrowBeforeRing) {
    makeTool();
    // The +X arrow in the middle, seen from above.
    EXPECT_EQ(tool->hoverPart(mouseAt(onGizmo(*tool, {0.6f, 0, 0}))),
              "TransformTools_xpos_manualObject");
    EXPECT_EQ(tool->highlightedArrowIndex(), 0);
    EXPECT_EQ(tool->highlightedRingIndex(), -1);
    // Looking along the X axis from far out: the +X scale handle, then the arrow behind it.
    EXPECT_EQ(tool->hoverPart(mouseAt(onGizmo(*tool, {1.3f, 0, 0}), Ogre::Vector3::UNIT_X)),
              "TransformTools_scale_xpos_manualObject");
    EXPECT_EQ(tool->highlightedHandleIndex(), 0);
    EXPECT_EQ(tool->highlightedArrowIndex(), -1);
    // A point on the Z ring only (radius 1.1 at 30 degrees).
    EXPECT_EQ(tool->hoverPart(mouseAt(onGizmo(*tool, {0.9526f, 0.55f, 0}))),
              "TransformTools_zRail_manualObject");
    EXPECT_EQ(tool->highlightedRingIndex(), 2);
    EXPECT_EQ(tool->hoverPart(mouseAt(onGizmo(*tool, {3, 3, 0}))), "");
    EXPECT_EQ(tool->highlightedRingIndex(), -1);
    // A disabled axis cannot be picked.
    tool->axisMask = TransformsRenderTool::TranslationY | TransformsRenderTool::RotationX;
    tool->updateRailsVisibility();
    EXPECT_EQ(tool->hoverPart(mouseAt(onGizmo(*tool, {0.6f, 0, 0}))), "");
}

TEST_F(TransformToolTest, AxisMaskAndDragDecideWhichHandlesShow) {
    makeTool();
    tool->axisMask = TransformsRenderTool::TranslationX | TransformsRenderTool::RotationX;
    tool->updateRailsVisibility();
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(tool->arrowObject(j)->getVisible(), j < 2) << j;
        EXPECT_FALSE(tool->scaleObject(j)->getVisible()) << j;
    }
    EXPECT_TRUE(tool->ringObject(0)->getVisible());
    EXPECT_FALSE(tool->ringObject(1)->getVisible());
    EXPECT_FALSE(tool->ringObject(2)->getVisible());

    tool->axisMask = 0xFFFF;
    tool->updateRailsVisibility();
    const MouseRay press = mouseAt(onGizmo(*tool, {0.6f, 0, 0}));
    ASSERT_TRUE(tool->beginDrag(press, tool->hoverPart(press)));
    // Only the two X arrows stay visible during an X translation.
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(tool->arrowObject(j)->getVisible(), j < 2) << j;
        EXPECT_FALSE(tool->scaleObject(j)->getVisible()) << j;
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tool->ringObject(i)->getVisible());
    tool->endDrag();
    for (int j = 0; j < 6; ++j) EXPECT_TRUE(tool->arrowObject(j)->getVisible());
}

TEST_F(TransformToolTest, ArrowDragMovesTheGroupAlongItsOwnAxis) {
    // The group is turned 90 degrees about Z: its own X is the world's +Y.
    node->setOrientation(Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Z));
    makeTool();
    GizmoSignals spy(tool.get());
    const MouseRay press = mouseAt(onGizmo(*tool, {0.6f, 0, 0}));
    const std::string part = tool->hoverPart(press);
    ASSERT_EQ(part, "TransformTools_xpos_manualObject");
    ASSERT_TRUE(tool->beginDrag(press, part));
    // The mouse moves 1.5 world units along world +Y (and a little across, which is ignored).
    const Ogre::Vector3 start = press.ray.getOrigin();
    ASSERT_TRUE(tool->drag(
        mouseAlong(Ogre::Ray(start + Ogre::Vector3(0.3f, 1.5f, 0), press.ray.getDirection()))));
    Eigen::Vector3d position = tool->currentTransformd().block<3, 1>(0, 3);
    EXPECT_NEAR(position.x(), 0.0, 1e-5);
    EXPECT_NEAR(position.y(), 1.5, 1e-5);
    EXPECT_NEAR(position.z(), 0.0, 1e-5);
    // The gizmo moved with the group: the same mouse position moves nothing more.
    ASSERT_TRUE(tool->drag(
        mouseAlong(Ogre::Ray(start + Ogre::Vector3(0.3f, 1.5f, 0), press.ray.getDirection()))));
    position = tool->currentTransformd().block<3, 1>(0, 3);
    EXPECT_NEAR(position.y(), 1.5, 1e-5);
    tool->endDrag();
    EXPECT_EQ(spy.seen, (std::vector<std::string>{"translationStarted", "translationChanged",
                                                  "translationChanged", "translationFinished"}));
    // The rotation is untouched.
    EXPECT_TRUE(tool->currentPlacement().orientation.isApprox(
        Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ())), 1e-6));
}

TEST_F(TransformToolTest, ScalingIsUniformAndBounded) {
    makeTool();
    GizmoSignals spy(tool.get());
    // The +Y scale handle, seen from the front (+Z).
    const MouseRay press = mouseAt(onGizmo(*tool, {0, 1.3f, 0}));
    const std::string part = tool->hoverPart(press);
    ASSERT_EQ(part, "TransformTools_scale_ypos_manualObject");
    ASSERT_TRUE(tool->beginDrag(press, part));
    // Pressed on the handle's centre and moved along it: the first movement changes nothing.
    ASSERT_TRUE(tool->drag(press));
    EXPECT_TRUE(tool->currentPlacement().scale.isApprox(Eigen::Vector3d::Ones(), 1e-6));
    // Outwards by one handle distance: half as big again, on all three axes.
    ASSERT_TRUE(tool->drag(mouseAt(Ogre::Vector3(0, 2.6f, 0))));
    const Eigen::Vector3d s = tool->currentPlacement().scale;
    EXPECT_NEAR(s.x(), 1.5, 1e-4);
    EXPECT_EQ(s.x(), s.y());
    EXPECT_EQ(s.y(), s.z());
    EXPECT_NEAR(tool->currentSizeVector().x, 1.5f, 1e-4f);
    // Far out and far through the centre: 100 and 0.01 at most.
    ASSERT_TRUE(tool->drag(mouseAt(Ogre::Vector3(0, 5000, 0))));
    EXPECT_EQ(tool->currentPlacement().scale, Eigen::Vector3d::Constant(100));
    ASSERT_TRUE(tool->drag(mouseAt(Ogre::Vector3(0, -5000, 0))));
    EXPECT_EQ(tool->currentPlacement().scale, Eigen::Vector3d::Constant(0.01));
    tool->endDrag();
    ASSERT_GE(spy.seen.size(), 3u);
    EXPECT_EQ(spy.seen.front(), "scalingStarted");
    EXPECT_EQ(spy.seen.back(), "scalingFinished");
    for (size_t k = 1; k + 1 < spy.seen.size(); ++k) EXPECT_EQ(spy.seen[k], "scalingChanged");
}

TEST_F(TransformToolTest, RingDragTurnsAboutTheAxisAndPausesAtTheCentre) {
    makeTool(Ogre::Vector3(1, 2, 0));
    const MouseRay press = mouseAt(onGizmo(*tool, {0.9526f, 0.55f, 0}));  // Z ring at 30 deg
    ASSERT_TRUE(tool->beginDrag(press, tool->hoverPart(press)));
    EXPECT_EQ(tool->currentDragMode(), TransformsRenderTool::Rotation);
    EXPECT_TRUE(tool->ringObject(2)->getVisible());
    EXPECT_FALSE(tool->ringObject(0)->getVisible());
    // Through the centre: nothing.
    EXPECT_FALSE(tool->drag(mouseAt(onGizmo(*tool, {0.05f, 0.05f, 0}))));
    // To 120 degrees: a quarter turn about +Z.
    ASSERT_TRUE(tool->drag(mouseAt(onGizmo(*tool, {-0.55f, 0.9526f, 0}))));
    const Eigen::AngleAxisd turn(tool->currentPlacement().orientation);
    EXPECT_NEAR(turn.angle(), M_PI / 2, 1e-3);
    EXPECT_NEAR(std::fabs(turn.axis().z()), 1.0, 1e-6);
    EXPECT_GT(turn.axis().z() * turn.angle(), 0);
    // The pivot stays put.
    const Eigen::Vector4d pivot(1, 2, 0, 1);
    EXPECT_LT((tool->currentTransformd() * pivot - pivot).norm(), 1e-9);
    tool->endDrag();
}

TEST_F(TransformToolTest, SetPivotKeepsTheTransformAndReportsIt) {
    makeTool();
    tool->setOwnTransform(
        (Eigen::Matrix4d() << 0, -2, 0, 3, 2, 0, 0, 4, 0, 0, 2, 5, 0, 0, 0, 1).finished());
    const Eigen::Matrix4d before = tool->currentTransformd();
    GizmoSignals spy(tool.get());
    tool->setPivot(Ogre::Vector3(10, -3, 7));
    EXPECT_TRUE(tool->currentTransformd().isApprox(before, 1e-12));
    EXPECT_EQ(spy.seen, (std::vector<std::string>{"scalingFinished", "translationFinished",
                                                  "rotationFinished"}));
    const Ogre::Matrix4 shown = tool->currentTransform();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(shown[r][c], before(r, c), 1e-5);
}

TEST_F(TransformToolTest, KeepsAboutAnEleventhOfTheViewWhileZooming) {
    makeTool();
    std::vector<double> shares;
    for (double distance : {5.0, 40.0, 300.0}) {
        look(Eigen::Vector3d(0, -distance, 0), Eigen::Vector3d::Zero());
        tool->cameraPreRenderScene(scene->camera());
        // The ring (radius 1.1 gizmo units) across the view's width at the gizmo's depth.
        Ogre::Camera* camera = scene->camera();
        const double fovX = 2 * std::atan(std::tan(camera->getFOVy().valueRadians() / 2) *
                                          camera->getAspectRatio());
        const double viewWidth = 2 * distance * std::tan(fovX / 2);
        shares.push_back(2.2 * tool->gizmoNode()->getScale().x / viewWidth);
        EXPECT_NEAR(tool->scaleNode(0)->getScale().x, 0.1 * tool->gizmoNode()->getScale().x, 1e-5);
    }
    for (double share : shares) EXPECT_NEAR(share, 0.11, 0.01);
    // A camera standing on the gizmo's centre shrinks it instead of dividing by zero.
    look(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1, 0));
    tool->cameraPreRenderScene(scene->camera());
    EXPECT_EQ(tool->gizmoNode()->getScale(), Ogre::Vector3(1e-5f));
    // A centre beside the camera, in its plane (view depth 0), has no place on screen: the
    // gizmo shrinks the same way instead of handing Ogre a scale that is not a number.
    look(Eigen::Vector3d(5, 0, 0), Eigen::Vector3d(5, 1, 0));
    tool->cameraPreRenderScene(scene->camera());
    EXPECT_EQ(tool->gizmoNode()->getScale(), Ogre::Vector3(1e-5f));
    EXPECT_EQ(tool->scaleNode(0)->getScale(), Ogre::Vector3(1e-5f));
}

// Project data that is not a finite number never reaches Ogre, which ends the program on it:
// the group stays where it was last drawn.
TEST_F(TransformToolTest, GroupTransformThatIsNotFiniteLeavesTheGroupWhereItWas) {
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved(0, 3) = 2.0;
    scene->setGroupTransform(group.get(), moved);
    const Ogre::Vector3 position = node->getPosition();
    const Ogre::Vector3 scale = node->getScale();
    const struct {
        int row, column;
        double value;
    } cases[] = {
        {1, 3, std::nan("")}, {0, 0, std::numeric_limits<double>::infinity()}, {2, 3, 1e300}};
    for (const auto& c : cases) {
        Eigen::Matrix4d bad = moved;
        bad(c.row, c.column) = c.value;
        scene->setGroupTransform(group.get(), bad);
        EXPECT_EQ(node->getPosition(), position) << c.value;
        EXPECT_EQ(node->getScale(), scale) << c.value;
    }
}
