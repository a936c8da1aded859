/*
 * Checks that the scene's nodes, scan objects and constraint markers keep in step with the
 * workspace document, and that a failed refresh is reported later from the event loop. The tests
 * change the document or provoke a refresh and then look at the scene, without calling the
 * follow-up themselves. The document belongs to the Application and outlives each test, so
 * teardown empties it, while the scene is made anew under the same name. Point clouds come from a
 * table in memory keyed by path, and a failure text set there makes a refresh fail.
 */
#include "app/workspace/constraint.h"
#include "app/workspace/workspacedocument.h"
#include "app/application/application.h"
#include "app/jobs/sceneupdateblocker.h"
#include "gui/mainwindow/mainscenefollowup.h"
#include "tests/support/recordingdialogs.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/abstractrenderobject.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <QCoreApplication>
#include <QWidget>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <memory>

using namespace TolvTest;

namespace {

// The main window's follow-up on the program's real "Main_Scene", driven by the document.
class MainSceneFollowUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = OgreWorld::get();
        if (!world) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        world->clouds.clouds.clear();
        world->clouds.failure.clear();
        scene = new Scene(world->manager->root(), "Main_Scene");
        world->manager->addScene(scene);
        document = Application::instance()->workspaceDocument();
        window = std::make_unique<QWidget>();
        followUp = new MainSceneFollowUp(document, window.get());
    }
    // The order matters. Constraints go before groups because their points hold plain pointers to
    // the scans, and the window takes the follow-up with it before the scene is destroyed.
    void TearDown() override {
        // GoogleTest runs this even when SetUp has skipped, and then the document is still null.
        if (!world) return;
        while (!document->constraints().empty()) document->removeConstraint(0);
        while (!document->groups().empty()) document->removeGroup(0);
        window.reset();
        world->manager->destroyScene("Main_Scene");
    }

    // The path is the key under which the cloud is found. Both transforms start at identity, so
    // whatever a test sets is the whole pose. The caller still has to insert the group into the
    // document.
    std::shared_ptr<TolvOmbrin::ScansGroup> makeGroup(const std::string& path) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>();
        world->clouds.clouds[path] = makeSheet(20000, 0, 1, {255, 0, 0});
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, 0);
        scan->transform = Eigen::Matrix4d::Identity();
        scan->poseTransform = Eigen::Matrix4d::Identity();
        group->addScan(scan);
        return group;
    }

    // Counts the marker objects that exist, hidden ones included, so one constraint with a single
    // placed point gives 2.
    int markers() const {
        int n = 0;
        for (AbstractRenderObject* object : scene->renderObjects())
            if (object->kind == AbstractRenderObject::ConstraintPoint) ++n;
        return n;
    }

    OgreWorld* world = nullptr;
    Scene* scene = nullptr;
    WorkspaceDocument* document = nullptr;
    std::unique_ptr<QWidget> window;
    MainSceneFollowUp* followUp = nullptr;  // owned by the window
};

TEST_F(MainSceneFollowUpTest, GroupsScansTransformsAndMarkersFollowTheDocument) {
    auto group = makeGroup("/p/A.kcl");
    TolvOmbrin::Scan* scan = group->scans.front().get();
    document->insertGroup(0, group);
    Ogre::SceneNode* node = scene->groupNode(group.get());
    ASSERT_NE(node, nullptr);
    // Inserting the group gave it a node only; the scan's render object is added by hand.
    ScanRenderObject* object = scene->addScanRenderObject(node, scan);

    // A moved scan moves its render object, in double precision, far from the origin too.
    Eigen::Affine3d moved = Eigen::Translation3d(412345.125, 5712345.375, 101.5) *
                            Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ());
    document->setScanTransform(0, 0, moved.matrix());
    // The tolerance is relative to the matrix norm of about 5.7e6, which leaves some 6e-9. Floats
    // near 5712345.375 are 0.5 apart and cannot hold that value, so a pass through single
    // precision would fail here.
    EXPECT_TRUE(object->poseTransform().isApprox(moved.matrix(), 1e-15));

    // A constraint point on the scan gets a marker; removing the constraint removes it.
    auto constraint = std::make_shared<Constraint>();
    constraint->color = 0xffff0000u;
    constraint->point(RegistrationRole::FIXED).scan = scan;
    constraint->point(RegistrationRole::FIXED).position = Eigen::Vector3d(0.1, 0.2, 0.0);
    document->insertConstraint(0, constraint);
    EXPECT_EQ(markers(), 2);  // both roles have their object; the unset one stays hidden
    document->removeConstraint(0);
    EXPECT_EQ(markers(), 0);

    // Removing the scan removes its object; removing the group forgets its node.
    document->removeScan(0, 0);
    EXPECT_EQ(scene->findScanRenderObject(scan), nullptr);
    document->removeGroup(0);
    // The local shared pointer keeps the group alive, so its address is still a valid key.
    EXPECT_EQ(scene->groupNodes().count(group.get()), 0u);
}

TEST_F(MainSceneFollowUpTest, AFailedBlockedRefreshIsReportedOnceTheEventLoopRuns) {
    RecordingDialogs dialogs;
    auto group = makeGroup("/p/B.kcl");
    document->insertGroup(0, group);
    scene->addScanRenderObject(scene->groupNode(group.get()), group->scans.front().get());
    // Set after the object is added, so that the refresh is the step that fails.
    world->clouds.failure = "cache too small";
    {
        // The inner braces end the blocker's life, so its destructor has run before the first
        // check below.
        ++scene->updateBlockingCount();
        SceneUpdateBlocker blocker(scene);
    }  // the refresh fails here, inside a destructor
    EXPECT_TRUE(dialogs.shown.empty());  // not from inside the caller's slot
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("cache too small")));
    EXPECT_EQ(scene->takeRefreshError(), "");  // taken by the report
    // The text lives in the world, outside this fixture, and would otherwise stay set for whatever
    // uses the world next.
    world->clouds.failure.clear();
}

}  // namespace
