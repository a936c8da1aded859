#pragma once

#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreViewport.h>

#include <memory>

namespace TolvTest {

// One scene on the primary window per test, with a group node and helpers to add scans
// whose clouds live in memory.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = OgreWorld::get();
        if (!world)
            GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run to start Ogre";
        world->clouds.clouds.clear();
        world->clouds.loads.clear();
        world->clouds.failure.clear();
        world->clouds.projectAccuracy = 0.02;
        scene = new Scene(world->manager->root(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        world->manager->addScene(scene);
        group = std::make_shared<TolvOmbrin::ScansGroup>();
        node = scene->createGroupNode(group.get());
        world->window->removeAllViewports();
        Ogre::Viewport* viewport = world->window->addViewport(scene->camera());
        viewport->setBackgroundColour(Ogre::ColourValue::Black);
        scene->camera()->setAspectRatio(Ogre::Real(viewport->getActualWidth()) /
                                        Ogre::Real(viewport->getActualHeight()));
    }
    void TearDown() override {
        if (!world) return;
        world->window->removeAllViewports();
        world->manager->destroyScene(scene->name());
    }

    // A scan whose cloud (owned by the memory cache) is at the path.
    TolvOmbrin::Scan* addScan(const std::string& path, TolvOmbrin::StereoPointCloud* cloud,
                              const Eigen::Matrix4d& transform = Eigen::Matrix4d::Identity()) {
        world->clouds.clouds[path] = cloud;
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, int(group->scans.size()));
        scan->transform = transform;
        scan->poseTransform = Eigen::Matrix4d::Identity();
        group->addScan(scan);
        return scan.get();
    }

    // Puts the camera at a world position looking at a world target.
    void look(const Eigen::Vector3d& from, const Eigen::Vector3d& at) {
        // "CameraNode" maps its x, y, z onto world X, Z, -Y.
        auto toNode = [this](const Eigen::Vector3d& w) {
            const Ogre::Vector3 local = scene->toLocal(w);
            return Ogre::Vector3(local.x, local.z, -local.y);
        };
        scene->camera()->getParentSceneNode()->setPosition(toNode(from));
        Scene::lookAt(scene->camera(), toNode(at));
    }

    // The world ray of the pixel at the centre of the window.
    WorldRay centreRay() const {
        return scene->toWorld(scene->camera()->getCameraToViewportRay(0.5f, 0.5f));
    }

    OgreWorld* world = nullptr;
    Scene* scene = nullptr;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
    Ogre::SceneNode* node = nullptr;
};

}  // namespace TolvTest
