#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/mainwindow/mainscenefollowup.h"
#include "gui/scenetree/projecttree.h"
#include "gui/scenetree/scenetreedisplay.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/camera/camerastylecontroller.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/renderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>

#include <QCoreApplication>
#include <QUndoStack>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace TolvTest;

namespace {

// The project tree of a main window whose 3D view turns the camera with the Pivot or Orbit
// controller: the tree's camera commands must last beyond the next frame, which the
// controller draws from its own state.
class ProjectTreeCameraTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        world = OgreWorld::get();
        if (!world) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        Application::instance()->undoStack()->clear();
        document = Application::instance()->workspaceDocument();
        document->clear();
        world->clouds.clouds.clear();
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        tree = createProjectTree(window.get());
        new MainSceneFollowUp(document, window.get());
        view = new RenderWidget(QStringLiteral("MWRenderWidget"), window.get());
        view->resize(400, 300);
        window->show();
        QCoreApplication::processEvents();
        view->createRenderWindow();
        scene = new Scene(world->manager->root(), "Main_Scene");
        world->manager->addScene(scene);
        view->setScene(scene);
        view->setCameraControllerType(GetParam());
        QCoreApplication::processEvents();
        display = static_cast<StandardSceneGroupsTreeModel*>(tree->model())->display();
    }
    void TearDown() override {
        if (!world) return;
        window.reset();
        world->manager->destroyScene("Main_Scene");
        Application::instance()->undoStack()->clear();
        document->clear();
    }

    // A red 2 m sheet at (x, y, 0) in a group of the project, shown in the view.
    TolvOmbrin::Scan* addSheet(double x, double y) {
        const std::string path = "/tree/Sheet" + std::to_string(document->groupCount()) + ".kcl";
        world->clouds.clouds[path] = makeSheet(40000, 0, 2.0f, {255, 0, 0});
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, 0);
        scan->transform.setIdentity();
        scan->transform.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, 0);
        scan->poseTransform.setIdentity();
        scan->smartBoundingBox.center = {0, 0, 0};
        scan->smartBoundingBox.size = {2, 2, 0.1};
        group->addScan(scan);
        document->insertGroup(document->groupCount(), group);
        Ogre::SceneNode* node = scene->groupNode(group.get());
        if (!node) node = scene->createGroupNode(group.get());
        scene->addScanRenderObject(node, scan.get());
        scene->refreshRenderObjects();
        return scan.get();
    }
    Eigen::Vector3d eye() const { return scene->toWorld(scene->camera()->getDerivedPosition()); }
    Eigen::Vector3d viewDirection() const {
        const Ogre::Vector3 d = scene->camera()->getDerivedDirection();
        return Eigen::Vector3d(d.x, d.y, d.z);
    }
    // Draws a few frames, in which the controller moves the camera as it sees fit, and tells
    // whether the middle of the picture is red.
    bool middleIsRedAfterFrames() {
        unsigned w = 0, h = 0;
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 3; ++frame) pixels = renderAndRead(view->renderWindow(), w, h);
        // The sheet's points, a few pixels apart, cover the middle of the picture.
        int red = 0;
        for (unsigned y = h / 2 - 10; y < h / 2 + 10; ++y)
            for (unsigned x = w / 2 - 10; x < w / 2 + 10; ++x) {
                const size_t i = (size_t(y) * w + x) * 3;
                red += pixels[i] > 120 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
            }
        return red > 20;
    }

    OgreWorld* world = nullptr;
    WorkspaceDocument* document = nullptr;
    std::unique_ptr<QWidget> window;
    StandardSceneGroupsTreeView* tree = nullptr;  // owned by the window
    RenderWidget* view = nullptr;                 // owned by the window
    Scene* scene = nullptr;
    SceneTreeDisplay* display = nullptr;
};

TEST_P(ProjectTreeCameraTest, ViewFromAndFramingLastBeyondTheNextFrame) {
    TolvOmbrin::Scan* left = addSheet(0, 0);
    TolvOmbrin::Scan* right = addSheet(20, 0);

    // "View from the... Top" on the right sheet.
    display->viewFrom({right}, Eigen::Vector3d(0, 0, 1));
    EXPECT_TRUE(middleIsRedAfterFrames()) << eye().transpose();
    EXPECT_NEAR(eye().x(), 20, 1e-3);
    EXPECT_NEAR(eye().y(), 0, 1e-3);
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 0, -1), 1e-4));

    // "View from the... Front" on the left one.
    display->viewFrom({left}, Eigen::Vector3d(0, -1, 0));
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 1, 0), 1e-4));
    EXPECT_NEAR(eye().x(), 0, 1e-3);
    EXPECT_LT(eye().y(), -0.5);
    unsigned w = 0, h = 0;
    renderAndRead(view->renderWindow(), w, h);
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 1, 0), 1e-4))
        << viewDirection().transpose();
    EXPECT_NEAR(eye().x(), 0, 1e-3);

    // The first showing of scans in a fresh view frames them all and marks the view placed.
    ASSERT_TRUE(view->isClean());
    ASSERT_TRUE(display->isClean());
    display->frameShownScans();
    EXPECT_FALSE(view->isClean());
    EXPECT_FALSE(display->isClean());
    middleIsRedAfterFrames();
    const Eigen::Vector3d mean(10, 0, 0);
    EXPECT_TRUE((eye() - mean).normalized().isApprox(Eigen::Vector3d(-1, -1, 1).normalized(), 1e-3))
        << eye().transpose();

    // The view is fresh again once the project's last group has gone.
    document->removeGroup(1);
    EXPECT_FALSE(view->isClean());
    document->removeGroup(0);
    EXPECT_TRUE(view->isClean());
    EXPECT_TRUE(display->isClean());
}

INSTANTIATE_TEST_SUITE_P(Controllers, ProjectTreeCameraTest,
                         ::testing::Values(int(CameraPilot::Pivot), int(CameraPilot::Orbit),
                                           int(CameraPilot::FreeLook)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == CameraPilot::Pivot   ? "Pivot"
                                                : info.param == CameraPilot::Orbit ? "Orbit"
                                                                                   : "FreeLook");
                         });

}  // namespace
