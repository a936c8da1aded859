#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreSceneManager.h>

#include <QAction>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolButton>

using namespace TolvTest;

namespace {

class TransformToolsWidgetTest : public RenderWidgetTestBase<TransformToolsRenderWidget> {
protected:
    Eigen::Vector3d groupPosition() const {
        const Eigen::Matrix4d t = widget->currentWorldTransform();
        return t.block<3, 1>(0, 3);
    }
};

}  // namespace

TEST_F(TransformToolsWidgetTest, HidesPerspectiveChoiceAndFraming) {
    if (!world) return;
    auto* perspective = widget->findChild<QAction*>("ProjectionModePerspectiveAction");
    ASSERT_NE(perspective, nullptr);
    EXPECT_FALSE(perspective->isVisible());
    EXPECT_TRUE(widget->findChild<QAction*>("ProjectionModeOrthographicAction")->isVisible());
    EXPECT_FALSE(widget->findChild<QAction*>("EnsureVisibleAction")->isVisible());
}

TEST_F(TransformToolsWidgetTest, CreatingAndDestroyingKeepTheGroupWhereItWas) {
    if (!world) return;
    Ogre::SceneNode* content = node->createChildSceneNode();
    node->setPosition(4, -2, 1);
    node->setOrientation(
        Ogre::Quaternion(Ogre::Degree(35), Ogre::Vector3(1, 1, 0).normalisedCopy()));
    scene->sceneManager()->getRootSceneNode()->_update(true, true);
    const Ogre::Affine3 before = content->_getFullTransform();

    widget->setPivot(Ogre::Vector3(3, 0, 5));
    std::vector<std::string> seen;
    QObject::connect(widget, &TransformToolsRenderWidget::transformToolsCreated, [&] {
        seen.push_back("created");
        TransformsRenderTool* tool = widget->transformTools();
        for (auto signal :
             {&TransformsRenderTool::translationFinished, &TransformsRenderTool::scalingFinished,
              &TransformsRenderTool::rotationFinished})
            QObject::connect(tool, signal, [&, tool] {
                seen.push_back("finished");
                // Every receiver reads the complete starting transform.
                const Eigen::Vector3d position = tool->currentTransformd().block<3, 1>(0, 3);
                EXPECT_TRUE(position.isApprox(Eigen::Vector3d(4, -2, 1), 1e-6));
            });
    });
    widget->createTransformTools(group.get());
    ASSERT_NE(widget->transformTools(), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"created", "finished", "finished", "finished"}));
    scene->sceneManager()->getRootSceneNode()->_update(true, true);
    const Ogre::Affine3 during = content->_getFullTransform();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(during[r][c], before[r][c], 1e-5) << r << c;
    EXPECT_TRUE(widget->appliedWorldTransform().isApprox(Eigen::Matrix4d::Identity(), 1e-12));

    QSignalSpy destroyed(widget, &TransformToolsRenderWidget::transformToolsDestroyed);
    widget->destroyTransformTools();
    EXPECT_EQ(destroyed.count(), 1);
    scene->sceneManager()->getRootSceneNode()->_update(true, true);
    const Ogre::Affine3 after = content->_getFullTransform();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(after[r][c], before[r][c], 1e-5) << r << c;
    widget->destroyTransformTools();
    EXPECT_EQ(destroyed.count(), 1);

    // A change of scene removes the gizmo.
    widget->createTransformTools(group.get());
    widget->setScene(nullptr);
    EXPECT_EQ(destroyed.count(), 2);
    EXPECT_EQ(widget->transformTools(), nullptr);
}

TEST_F(TransformToolsWidgetTest, ArrowDragGoesToTheGizmoAndLeavingTheViewEndsIt) {
    if (!world) return;
    look(Eigen::Vector3d(0, -6, 0), Eigen::Vector3d::Zero());
    widget->createTransformTools(group.get());
    TransformsRenderTool* tool = widget->transformTools();
    QSignalSpy started(tool, &TransformsRenderTool::translationStarted);
    QSignalSpy changed(tool, &TransformsRenderTool::translationChanged);
    QSignalSpy finished(tool, &TransformsRenderTool::translationFinished);
    const Ogre::Vector3 eyeBefore = scene->camera()->getDerivedPosition();

    // Hovering the +X arrow lights it up.
    sendMouse(QEvent::MouseMove, pixelOf(Ogre::Vector3(0.6f, 0, 0)), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tool->highlightedArrowIndex(), 0);
    sendMouse(QEvent::MouseButtonPress, pixelOf(Ogre::Vector3(0.6f, 0, 0)), Qt::LeftButton,
              Qt::LeftButton);
    ASSERT_TRUE(widget->isDragging());
    EXPECT_EQ(started.count(), 1);
    sendMouse(QEvent::MouseMove, pixelOf(Ogre::Vector3(1.6f, 0, 0)), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NEAR(groupPosition().x(), 1.0, 0.03);
    EXPECT_NEAR(groupPosition().y(), 0.0, 1e-6);
    EXPECT_NEAR(groupPosition().z(), 0.0, 1e-6);
    EXPECT_EQ(scene->camera()->getDerivedPosition(), eyeBefore);

    // Out of the view: the drag ends at once; the later release goes to the camera.
    sendMouse(QEvent::MouseMove, QPoint(-5, 100), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(finished.count(), 1);
    sendMouse(QEvent::MouseButtonRelease, QPoint(-5, 100), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(tool->currentDragMode(), TransformsRenderTool::None);
}

TEST_F(TransformToolsWidgetTest, ReleaseOutsideTheWindowStillEndsTheDrag) {
    if (!world) return;
    look(Eigen::Vector3d(0, -6, 0), Eigen::Vector3d::Zero());
    widget->createTransformTools(group.get());
    TransformsRenderTool* tool = widget->transformTools();
    QSignalSpy finished(tool, &TransformsRenderTool::translationFinished);
    sendMouse(QEvent::MouseButtonPress, pixelOf(Ogre::Vector3(0.6f, 0, 0)), Qt::LeftButton,
              Qt::LeftButton);
    ASSERT_TRUE(widget->isDragging());
    // The release happened outside and never arrived: the next movement has no button.
    sendMouse(QEvent::MouseMove, pixelOf(Ogre::Vector3(1.0f, 0, 0)), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(tool->isDragging());
    // A release delivered outside the view (Qt's grab) ends it the same way.
    sendMouse(QEvent::MouseButtonPress, pixelOf(Ogre::Vector3(0.6f, 0, 0)), Qt::LeftButton,
              Qt::LeftButton);
    ASSERT_TRUE(widget->isDragging());
    sendMouse(QEvent::MouseButtonRelease, QPoint(900, -40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(finished.count(), 2);

    // A press on empty space starts nothing.
    sendMouse(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(widget->isDragging());
    sendMouse(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
}

TEST_F(TransformToolsWidgetTest, FarGroupTurnedAQuarterRecordsAnExactTransform) {
    if (!world) return;
    // The group lies five thousand kilometres out; the scene's origin is near it.
    const Eigen::Vector3d origin(5e6, 5e6, 0);
    scene->setWorldOrigin(origin);
    const Eigen::Vector3d pivot = origin + Eigen::Vector3d(1.25, 2.5, 3);
    widget->setWorldPivot(pivot);
    EXPECT_TRUE(widget->worldPivot().isApprox(pivot, 1e-15));
    widget->createTransformTools(group.get());
    TransformsRenderTool* tool = widget->transformTools();
    ASSERT_NE(tool, nullptr);
    tool->pivotNode()->_update(true, true);
    const auto onRing = [&](float degrees) {
        const float a = degrees * float(M_PI) / 180;
        const Ogre::Vector3 p = tool->gizmoNode()->_getFullTransform() *
                                Ogre::Vector3(1.1f * std::cos(a), 1.1f * std::sin(a), 0);
        MouseRay mouse;
        mouse.ray = Ogre::Ray(p + Ogre::Vector3(0, 0, 50), Ogre::Vector3(0, 0, -1));
        return mouse;
    };
    const MouseRay press = onRing(30);
    ASSERT_EQ(tool->hoverPart(press), "TransformTools_zRail_manualObject");
    ASSERT_TRUE(tool->beginDrag(press, "TransformTools_zRail_manualObject"));
    ASSERT_TRUE(tool->drag(onRing(120)));
    tool->endDrag();

    const Eigen::Matrix4d applied = widget->appliedWorldTransform();
    const Eigen::Matrix3d r = applied.block<3, 3>(0, 0);
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-14));
    EXPECT_NEAR(r.determinant(), 1.0, 1e-14);
    EXPECT_NEAR(Eigen::AngleAxisd(r).angle(), M_PI / 2, 1e-3);
    // The exact transform of that rotation about the pivot, in double.
    const Eigen::Vector3d exactTranslation = pivot - r * pivot;
    const double error = (applied.block<3, 1>(0, 3) - exactTranslation).norm() / pivot.norm();
    EXPECT_LT(error, 1e-9);
    const Eigen::Vector3d fixed = (applied * pivot.homogeneous()).head<3>();
    EXPECT_LT((fixed - pivot).norm() / pivot.norm(), 1e-9);
    EXPECT_EQ(applied.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

// What the user sees: the gizmo drawn at about 11% of the view's width whatever the zoom, and
// the hovered arrow in light grey instead of its axis colour.
TEST_F(TransformToolsWidgetTest, OnScreenTheGizmoKeepsItsSizeAndTheHoveredArrowTurnsGrey) {
    if (!world) return;
    widget->createTransformTools(group.get());
    TransformsRenderTool* tool = widget->transformTools();
    const auto isGreen = [](const uint8_t* p) {
        return p[1] > 120 && p[1] > p[0] + 60 && p[1] > p[2] + 40;
    };
    for (double distance : {6.0, 30.0}) {
        look(Eigen::Vector3d(0, -distance, 0), Eigen::Vector3d::Zero());
        unsigned w = 0, h = 0;
        const std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
        // The Y ring (green) faces the camera: its width on screen.
        int left = int(w), right = -1;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                if (isGreen(&pixels[(size_t(y) * w + x) * 3])) {
                    left = std::min(left, int(x));
                    right = std::max(right, int(x));
                }
        ASSERT_GE(right, left) << "no ring drawn at distance " << distance;
        EXPECT_NEAR(double(right - left + 1) / w, 0.11, 0.02) << distance;
    }

    // The +X arrow's middle, in its axis colour, then light grey while hovered; seen from
    // aside, where no ring crosses it on screen.
    look(Eigen::Vector3d(-3, -8, 4), Eigen::Vector3d::Zero());
    unsigned w0 = 0, h0 = 0;
    renderAndRead(widget->renderWindow(), w0, h0);  // the gizmo takes its size for this view
    tool->pivotNode()->_update(true, true);
    const Ogre::Vector3 middle =
        tool->gizmoNode()->_getFullTransform() * Ogre::Vector3(0.45f, 0, 0);
    const QPoint at = pixelOf(middle);
    const auto colourNear = [&](bool wantGrey) {
        unsigned w = 0, h = 0;
        const std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* p = &pixels[(size_t(at.y() + dy) * w + size_t(at.x() + dx)) * 3];
                const bool grey =
                    p[0] > 180 && std::abs(p[0] - p[1]) < 20 && std::abs(p[1] - p[2]) < 20;
                const bool axis = p[0] > 120 && p[0] > p[1] + 60 && p[0] > p[2] + 60;
                if (wantGrey ? grey : axis) return true;
            }
        return false;
    };
    EXPECT_TRUE(colourNear(false));
    EXPECT_FALSE(colourNear(true));
    MouseRay mouse;
    mouse.ray = Ogre::Ray(middle + Ogre::Vector3(0, 0, 50), Ogre::Vector3(0, 0, -1));
    ASSERT_EQ(tool->hoverPart(mouse), "TransformTools_xpos_manualObject");
    EXPECT_TRUE(colourNear(true));
}

// While the gizmo holds a group, the group's scans hang under the gizmo's extra nodes: the
// picks, the scanners' mean, the framing and the orthographic window all follow where the
// scans are drawn.
TEST_F(TransformToolsWidgetTest, UnderTheGizmoPickingAndFramingFollowWhatIsDrawn) {
    if (!world) return;
    const auto isRed = [](const std::vector<uint8_t>& pixels, unsigned width, unsigned x,
                          unsigned y) {
        const size_t i = (size_t(y) * width + x) * 3;
        return pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
    };
    // A 1 m sheet at (4, 0, 0) with its scanner 1.5 m above it; a quarter turn clockwise
    // about (2, -2, 0) brings both to x = 4, y = -4.
    TolvOmbrin::Scan* scan = addSheet({4, 0, 0}, 1.0f, {0, 0, 0}, {1, 1, 0.1}, {0, 0, 1.5});
    widget->setWorldPivot(Eigen::Vector3d(2, -2, 0));
    widget->createTransformTools(group.get());
    Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
    turn.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    widget->transformTools()->setOwnTransform(turn);
    const Eigen::Vector3d drawn(4, -4, 0);

    EXPECT_TRUE(widget->meanScanPosition({scan}).isApprox(Eigen::Vector3d(4, -4, 1.5), 1e-6))
        << widget->meanScanPosition({scan}).transpose();

    look(drawn + Eigen::Vector3d(0, 0.01, 10), drawn);
    unsigned w = 0, h = 0;
    std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
    ASSERT_TRUE(isRed(pixels, w, w / 2, h / 2)) << "the sheet is not drawn at (4, -4, 0)";
    for (const std::vector<PickedPoint>& hits :
         {scene->samplePoints(centreRay()), scene->pickPoints(centreRay())}) {
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_LT((hits[0].position - drawn).norm(), 0.05) << hits[0].position.transpose();
    }

    // Framed from above, from somewhere else: the drawn sheet fills the middle, and the
    // orthographic window is as high as the camera stands above it (field of view 45°).
    look(Eigen::Vector3d(30, 30, 5), Eigen::Vector3d(30, 31, 0));
    widget->viewFrom({scan}, Ogre::Vector3(0, 0, 1));
    pixels = renderAndRead(widget->renderWindow(), w, h);
    EXPECT_TRUE(isRed(pixels, w, w / 2, h / 2)) << eye().transpose();
    widget->updateOrthoWindow();
    EXPECT_NEAR(scene->camera()->getOrthoWindowHeight(), 1.5 + 0.5 * std::sqrt(2.01), 0.02);
}
