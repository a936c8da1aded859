#include "tests/viewport/ogre/scenefixture.h"
#include "viewport/renderobjects/scanrenderobject.h"

#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneManager.h>

#include <QCoreApplication>
#include <QWidget>

using namespace TolvTest;

TEST(OgreManagerParameters, NativeWindowIdIsWrittenInDecimal) {
    const auto parameters = renderWindowParameters(0x1A2B);
    ASSERT_FALSE(parameters.empty());
    EXPECT_EQ(parameters[0].first, "parentWindowHandle");
    EXPECT_EQ(parameters[0].second, "6699");
}

TEST(OgreManager, StartUpLinesReachTheProgramLogAtLevelZero) {
    REQUIRE_OGRE(world);
    const auto lines = world->startLog.lines();
    ASSERT_FALSE(lines.empty());
    int ogreLines = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, 0) << line.text;
        if (line.text.find("OpenGL") != std::string::npos ||
            line.text.find("GL_") != std::string::npos)
            ++ogreLines;
    }
    EXPECT_GT(ogreLines, 0);
    EXPECT_NE(Ogre::Root::getSingleton().getRenderSystem(), nullptr);
    EXPECT_EQ(Ogre::Root::getSingleton().getRenderSystem()->getName(),
              "OpenGL Rendering Subsystem");
}

TEST(OgreManager, FindsAndDestroysScenesByName) {
    REQUIRE_OGRE(world);
    OgreManager& manager = *world->manager;
    const size_t before = manager.scenes().size();
    Scene* a = new Scene(manager.root(), "ListA");
    Scene* b = new Scene(manager.root(), "ListB");
    Scene* c = new Scene(manager.root(), "ListC");
    for (Scene* s : {a, b, c}) manager.addScene(s);
    EXPECT_EQ(manager.findScene("ListB"), b);
    EXPECT_EQ(manager.findScene("Nobody"), nullptr);

    manager.destroyScene("Nobody");
    EXPECT_EQ(manager.scenes().size(), before + 3);
    // Destroying while walking a copy of the list does not disturb the walk.
    int walked = 0;
    for (Scene* scene : manager.scenes()) {
        ++walked;
        if (scene == b) manager.destroyScene("ListB");
    }
    EXPECT_EQ(walked, int(before + 3));
    const std::vector<Scene*> after = manager.scenes();
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before], a);
    EXPECT_EQ(after[before + 1], c);
    EXPECT_FALSE(manager.root()->hasSceneManager("ListB"));
    manager.destroyScene("ListA");
    manager.destroyScene("ListC");
}

TEST(OgreManager, ClosingASecondaryViewFreesItsSceneAndKeepsThePrimaryWindow) {
    REQUIRE_OGRE(world);
    OgreManager& manager = *world->manager;
    auto* secondary = new QWidget();
    secondary->setObjectName("SecondaryRenderWidget");
    secondary->setAttribute(Qt::WA_NativeWindow);
    secondary->resize(200, 150);
    secondary->show();
    QCoreApplication::processEvents();
    Ogre::RenderWindow* window = manager.createRenderWindow(secondary);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isPrimary());
    Scene* scene = new Scene(manager.root(), "Secondary_Scene");
    manager.addScene(scene);
    window->addViewport(scene->camera());
    Ogre::Root::getSingleton().renderOneFrame();

    window->removeAllViewports();
    manager.destroyScene("Secondary_Scene");
    manager.destroyRenderWindow(secondary);
    delete secondary;
    EXPECT_EQ(manager.findScene("Secondary_Scene"), nullptr);
    EXPECT_FALSE(manager.root()->hasSceneManager("Secondary_Scene"));
    EXPECT_EQ(manager.root()->getRenderTarget("SecondaryRenderWidget"), nullptr);

    // The primary window is never destroyed, and it still draws.
    manager.destroyRenderWindow(world->host);
    EXPECT_EQ(manager.root()->getRenderTarget("PrimaryRenderWidget"), world->window);
    Ogre::Root::getSingleton().renderOneFrame();
}

TEST_F(SceneTest, StartsEmptyWithItsCameraLookingAlongWorldY) {
    EXPECT_TRUE(scene->renderObjects().empty());
    EXPECT_EQ(scene->clippingBoxCenter, Ogre::Vector3(0, 0, 0));
    EXPECT_EQ(scene->clippingBoxSize, Ogre::Vector3(1, 1, 1));
    EXPECT_EQ(scene->clippingBoxOrientation, Ogre::Quaternion(0, 0, 0, 0));
    EXPECT_FALSE(scene->inactive);
    EXPECT_EQ(scene->pointsLimit, 0u);
    EXPECT_EQ(scene->inactivePointsLimit, 0u);
    EXPECT_EQ(scene->updateBlockCount, 0);
    const Ogre::Vector3 direction = scene->camera()->getDerivedDirection();
    EXPECT_NEAR(direction.y, 1.0f, 1e-6f);
    const Ogre::Vector3 up = scene->camera()->getDerivedUp();
    EXPECT_NEAR(up.z, 1.0f, 1e-6f);
    EXPECT_NEAR(scene->camera()->getFOVy().valueDegrees(), 45.0f, 1e-4f);

    // An unknown group has no node, and asking records nothing; a node must still be made.
    TolvOmbrin::ScansGroup other;
    EXPECT_EQ(scene->groupNode(&other), nullptr);
    EXPECT_EQ(scene->groupNodes().count(&other), 0u);
    EXPECT_NE(scene->createGroupNode(&other), nullptr);

    // lookAt turns the camera towards a target in the camera node's frame.
    look({0, 0, 0}, {10, 0, 0});
    EXPECT_NEAR(scene->camera()->getDerivedDirection().x, 1.0f, 1e-6f);
}

// A removed group takes its node along, so that opening a large project again and again
// leaves no empty nodes under the root; also when a project of many groups closes, last group
// first, as the document removes them. A node something else still hangs under (a tool's
// nodes) stays where it is.
TEST_F(SceneTest, RemovedGroupsTakeTheirNodesAlong) {
    // Outlives the scene: a node left behind tells it when the scene goes.
    static struct Destroyed : Ogre::Node::Listener {
        void nodeDestroyed(const Ogre::Node*) override { ++count; }
        int count = 0;
    } destroyed;
    Ogre::SceneNode* root = scene->sceneManager()->getRootSceneNode();
    const auto before = root->numChildren();
    for (const int count : {3, 300}) {
        SCOPED_TRACE(count);
        destroyed.count = 0;
        std::vector<std::shared_ptr<TolvOmbrin::ScansGroup>> groups;
        for (int i = 0; i < count; ++i) {
            groups.push_back(std::make_shared<TolvOmbrin::ScansGroup>("G" + std::to_string(i)));
            scene->createGroupNode(groups.back().get())->setListener(&destroyed);
        }
        ASSERT_EQ(root->numChildren(), before + count);
        for (int i = count - 1; i >= 0; --i) scene->removeGroupNode(groups[size_t(i)].get());
        EXPECT_EQ(destroyed.count, count);
        EXPECT_EQ(root->numChildren(), before);
        EXPECT_EQ(scene->groupNodes().size(), 1u);  // the fixture's
    }

    // The scan's object goes first, as the document's listeners do it.
    destroyed.count = 0;
    node->setListener(&destroyed);
    scene->removeRenderObject(scene->addScanRenderObject(
        node, addScan("/p/A.kcl", makeSheet(100, 0, 1.0f, {255, 0, 0}))));
    scene->removeGroupNode(group.get());
    EXPECT_EQ(destroyed.count, 1);
    EXPECT_EQ(root->numChildren(), before - 1);
    EXPECT_TRUE(scene->groupNodes().empty());
    scene->removeGroupNode(group.get());  // twice: nothing happens

    TolvOmbrin::ScansGroup held;
    Ogre::SceneNode* heldNode = scene->createGroupNode(&held);
    Ogre::SceneNode* child = heldNode->createChildSceneNode();
    scene->removeGroupNode(&held);
    EXPECT_EQ(scene->groupNode(&held), nullptr);
    EXPECT_EQ(child->getParent(), heldNode);
    EXPECT_EQ(heldNode->getParent(), root);
}
