/*
 * Turns the spin boxes of the rendering options tab and checks what reaches live scenes, the
 * shared marker material and the stored settings. Two scenes with one scan each are registered
 * with the Ogre manager, one of them under the name "Main_Scene", to tell options that act on that
 * scene alone from those that act on every scan. Settings and the marker material outlive a single
 * test, so the fixture puts known values back at the end.
 */
#include "app/application/application.h"
#include "app/settings/settings.h"
#include "gui/options/optionsdialogrenderingtab.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/connexion/connexioncontroller.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreGpuProgramParams.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreResourceGroupManager.h>
#include <OGRE/OgreTechnique.h>

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

using namespace TolvTest;

namespace {

// The rendering options on the program's real scenes: "Main_Scene" and a dialog's view.
class RenderingOptionsOnScenesTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = OgreWorld::get();
        // The skip leaves SetUp and the test body is not run, but googletest still calls TearDown,
        // which therefore checks world again.
        if (!world) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        // Stored before any scene or tab exists, so that values left by an earlier test cannot
        // leak into them.
        storeShippedValues();
        // No 3D-mouse paths: the device list does not depend on the machine.
        ConnexionController::instance()->setBackends(nullptr, nullptr);
        main = addSceneWithScan("Main_Scene", "/p/Main.kcl");
        dialog = addSceneWithScan("DialogScene", "/p/Dialog.kcl");
    }
    void TearDown() override {
        if (!world) return;
        // Scenes are destroyed by name; main and dialog must not be used after this.
        world->manager->destroyScene("Main_Scene");
        world->manager->destroyScene("DialogScene");
        // Later tests start from the shipped values.
        storeShippedValues();
        // The material keeps its own copy of the scale, so it is reset separately, to the same
        // 0.01 as the stored key.
        setScaleConstant(0.01f);
    }

    static void storeShippedValues() {
        Settings* settings = Application::instance()->settings();
        settings->set("Rendering", "RenderWidgetPointsLimit", 20000000);
        settings->set("Rendering", "RenderWidgetInactivePointsLimit", 10000000);
        settings->set("Rendering", "PointCloudPointsSize", 1);
        settings->set("Rendering", "ConstraintPointsScale", 0.01);
    }

    Scene* addSceneWithScan(const std::string& name, const std::string& path) {
        auto* scene = new Scene(world->manager->root(), name);
        world->manager->addScene(scene);
        // The cloud is put under the scan's path before the render object is made for that scan.
        world->clouds.clouds[path] = makeSheet(1000, 0, 1, {0, 255, 0});
        auto group = std::make_shared<TolvOmbrin::ScansGroup>();
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, 0);
        scan->transform = Eigen::Matrix4d::Identity();
        scan->poseTransform = Eigen::Matrix4d::Identity();
        group->addScan(scan);
        // The scene receives raw pointers to the group and scan. This list keeps them alive until
        // after TearDown has destroyed the scenes.
        groups.push_back(group);
        scene->addScanRenderObject(scene->createGroupNode(group.get()), scan.get());
        return scene;
    }
    // Returns the first scan object, or null if there is none; the kind tag is checked before the
    // unchecked cast.
    static ScanRenderObject* scanObject(Scene* scene) {
        for (AbstractRenderObject* object : scene->renderObjects())
            if (object->kind == AbstractRenderObject::Scan)
                return static_cast<ScanRenderObject*>(object);
        return nullptr;
    }
    static Ogre::Pass* constraintPass() {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
            "ConstraintPoint", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        return material ? material->getTechnique(0)->getPass(0) : nullptr;
    }
    // Reads the value back from the vertex program's float buffer at the constant's physical
    // index. The pass must exist, so callers assert constraintPass() first.
    static float scaleConstant() {
        Ogre::GpuProgramParametersSharedPtr params = constraintPass()->getVertexProgramParameters();
        const Ogre::GpuConstantDefinition* scale = params->_findNamedConstantDefinition("scale");
        return *params->getFloatPointer(scale->physicalIndex);
    }
    static void setScaleConstant(float value) {
        // A missing material is passed over here, because TearDown calls this whatever the test
        // found.
        if (Ogre::Pass* pass = constraintPass())
            pass->getVertexProgramParameters()->setNamedConstant("scale", value);
    }

    OgreWorld* world = nullptr;
    Scene* main = nullptr;
    Scene* dialog = nullptr;
    std::vector<std::shared_ptr<TolvOmbrin::ScansGroup>> groups;
};

TEST_F(RenderingOptionsOnScenesTest, LimitsReachTheMainSceneOnlyAndPointSizeEveryScan) {
    // Marker values that match neither the shipped settings nor the new ones, so both a change and
    // the lack of one can be seen.
    main->pointsLimit = 1;
    main->inactivePointsLimit = 1;
    dialog->pointsLimit = 7;
    OptionsDialogRenderingTab tab;
    // The boxes are found by position: 0 is the points limit, 1 the inactive limit, 2 the point
    // size. Reordering them in the tab breaks this test.
    auto spins = tab.findChildren<QSpinBox*>();
    // Qt signals a change only when the value differs, so each new number must differ from the
    // shipped one: 25000000 against 20000000 here.
    spins.at(0)->setValue(25000000);
    spins.at(1)->setValue(15000000);
    EXPECT_EQ(main->pointsLimit, 25000000u);
    EXPECT_EQ(main->inactivePointsLimit, 15000000u);
    EXPECT_EQ(dialog->pointsLimit, 7u);  // dialogs read the keys when they are made

    spins.at(2)->setValue(4);
    for (Scene* scene : {main, dialog}) {
        ScanRenderObject* object = scanObject(scene);
        ASSERT_NE(object, nullptr);
        EXPECT_FLOAT_EQ(object->activeMaterial()->getTechnique(0)->getPass(0)->getPointSize(),
                        4.0f);
    }
}

TEST_F(RenderingOptionsOnScenesTest, ConstraintScaleResizesTheSharedMarkerMaterial) {
    ASSERT_NE(constraintPass(), nullptr);
    OptionsDialogRenderingTab tab;
    // The box must allow at least three decimals: with Qt's default of two, 0.015 would be rounded
    // and both checks below would fail.
    tab.findChildren<QDoubleSpinBox*>().at(0)->setValue(0.015);
    EXPECT_FLOAT_EQ(scaleConstant(), 0.015f);
    EXPECT_DOUBLE_EQ(
        Application::instance()->settings()->getDouble("Rendering", "ConstraintPointsScale"),
        0.015);
}

}  // namespace
