#include "app/application/application.h"
#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/removegroupcommand.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/coarsealignmentwidget.h"
#include "gui/menus/workflowmenu.h"
#include "gui/registration/mergeusingconstraintsmainwindow.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/widgets/scanselectionwidget.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tests/support/scratchfiles.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/constraintsrenderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneNode.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QUndoStack>
#include <QWheelEvent>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using namespace TolvTest;
using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

constexpr RegistrationRole kFixed = RegistrationRole::FIXED;
constexpr RegistrationRole kMoving = RegistrationRole::MOVING;

// The window on the real Ogre engine: two groups of one 2 m sheet each, their clouds in
// memory.
class MergeUsingConstraintsOgreTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = OgreWorld::get();
        if (!world) GTEST_SKIP() << "no X display (DISPLAY unset): run under xvfb-run";
        app = Application::instance();
        app->undoStack()->clear();
        app->workspaceDocument()->clear();
        world->clouds.clouds.clear();
        fixed = addGroup("Fixed", "/mem/fixed.kcl", {200, 40, 40});
        moving = addGroup("Moving", "/mem/moving.kcl", {40, 200, 40});
    }
    void TearDown() override {
        window.reset();
        if (!app) return;
        app->undoStack()->clear();
        app->workspaceDocument()->clear();
    }

    std::shared_ptr<ScansGroup> addGroup(const std::string& name, const std::string& path,
                                         const Eigen::Vector3i& rgb) {
        world->clouds.clouds[path] = makeSheet(2000, 0, 2.0f, rgb);
        auto group = std::make_shared<ScansGroup>(name);
        auto scan = std::make_shared<Scan>(group.get(), path, 0);
        scan->transform.setIdentity();
        scan->poseTransform.setIdentity();
        // The box conversion stores, which framing goes by.
        scan->smartBoundingBox.center = {0, 0, 0};
        scan->smartBoundingBox.size = {2, 2, 0.1};
        group->addScan(scan);
        WorkspaceDocument& doc = *app->workspaceDocument();
        doc.insertGroup(doc.groupCount(), group);
        return group;
    }

    void openWindow() {
        window = std::make_unique<MergeUsingConstraintsMainWindow>();
        window->setCloudLoader(
            [this](Scan* scan) { return world->clouds.clouds.at(scan->filePath); });
        window->resize(1000, 700);
        window->show();
        settle();
    }
    // Lets the deferred steps (layout, camera fits) run.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    static int count(Scene* scene, AbstractRenderObject::Kind kind) {
        int n = 0;
        for (AbstractRenderObject* o : scene->renderObjects()) n += o->kind == kind;
        return n;
    }
    void choose(RegistrationRole role, const std::shared_ptr<ScansGroup>& group) {
        window->scanSelector(role)->setCurrentGroup(group.get());
        settle();
    }
    void click(ConstraintsRenderWidget* view) {
        const QPoint at(view->width() / 2, view->height() / 2);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at);
    }

    OgreWorld* world = nullptr;
    Application* app = nullptr;
    std::shared_ptr<ScansGroup> fixed, moving;
    std::unique_ptr<MergeUsingConstraintsMainWindow> window;
};

TEST_F(MergeUsingConstraintsOgreTest, EachRoleShowsItsOwnScanWithItsFullBubbleView) {
    openWindow();
    for (RegistrationRole role : {kFixed, kMoving}) {
        Scene* scene = window->scene(role);
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->groupNodes().size(), 2u);
        EXPECT_EQ(scene->pointsLimit, 0u);
        EXPECT_EQ(window->view(role)->scene(), scene);
    }
    choose(kFixed, fixed);
    Scene* fixedScene = window->scene(kFixed);
    ScanRenderObject* shown = fixedScene->findScanRenderObject(fixed->scans[0].get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->updateFlags, int(ScanRenderObject::UpdateBubbleView));
    EXPECT_FALSE(shown->clippingEnabled);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(count(fixedScene, AbstractRenderObject::Scan), 1);
    EXPECT_EQ(count(window->scene(kMoving), AbstractRenderObject::Scan), 0);
    // The moving selector offers the fixed group disabled.
    window->scanSelector(kMoving)->setCurrentGroup(fixed.get());
    EXPECT_EQ(window->scanSelector(kMoving)->currentGroup(), nullptr);
}

// The reviewer's path: a click into each view places the two points of one constraint,
// which the coarse tool's table lists and both scenes mark.
TEST_F(MergeUsingConstraintsOgreTest, ClicksInBothViewsFillTheCoarseTable) {
    // Seen from outside (free look), not from the scanner's place inside its bubble view.
    app->settings()->set("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType", 0);
    openWindow();
    choose(kFixed, fixed);
    choose(kMoving, moving);
    // Each view draws its own sheet, in its own colours, seen from above its side.
    const struct {
        RegistrationRole role;
        int channel;  // red for the fixed sheet, green for the moving one
    } pictures[] = {{kFixed, 0}, {kMoving, 1}};
    for (const auto& p : pictures) {
        unsigned w = 0, h = 0;
        renderAndRead(window->view(p.role)->renderWindow(), w, h);  // the first read is blank
        const std::vector<uint8_t> rgb = renderAndRead(window->view(p.role)->renderWindow(), w, h);
        int sheet = 0, other = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            sheet += rgb[i + size_t(p.channel)] > 120 && rgb[i + size_t(1 - p.channel)] < 80;
            other += rgb[i + size_t(1 - p.channel)] > 120 && rgb[i + size_t(p.channel)] < 80;
        }
        EXPECT_GT(sheet, 200) << int(p.role);
        EXPECT_EQ(other, 0) << int(p.role);
    }
    click(window->view(kFixed));
    click(window->view(kMoving));
    WorkspaceDocument& doc = *app->workspaceDocument();
    ASSERT_EQ(doc.constraintCount(), 1);
    const Constraint& c = *doc.constraint(0);
    EXPECT_EQ(c.points[0].scan, fixed->scans[0].get());
    EXPECT_EQ(c.points[1].scan, moving->scans[0].get());
    EXPECT_TRUE(c.points[0].position.allFinite());
    EXPECT_TRUE(c.points[1].position.allFinite());
    QAbstractItemModel* table = window->coarseTool()->constraintsView()->model();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 1);
    for (RegistrationRole role : {kFixed, kMoving})
        EXPECT_EQ(count(window->scene(role), AbstractRenderObject::ConstraintPoint), 1);
    // Another group in the fixed role: the marker leaves with its group.
    window->swapGroups();
    settle();
    EXPECT_EQ(count(window->scene(kFixed), AbstractRenderObject::ConstraintPoint), 1);
    EXPECT_EQ(doc.constraint(0)->points[0].scan, moving->scans[0].get());
    app->undoStack()->undo();
    EXPECT_EQ(doc.constraint(0)->points[0].scan, fixed->scans[0].get());
}

// A scan another view shows already is cloned (no new palette colour, its points shared); a
// constraint point on another scan of the chosen group is marked too; moving the group
// moves the shown scan.
TEST_F(MergeUsingConstraintsOgreTest, ClonesSharedScansMarksTheGroupsPointsAndFollowsTransforms) {
    Scan* extra = nullptr;
    {
        auto scan = std::make_shared<Scan>(fixed.get(), "/mem/fixed.kcl", 1);
        scan->transform.setIdentity();
        scan->poseTransform.setIdentity();
        extra = scan.get();
        app->workspaceDocument()->insertScan(0, 1, scan);
    }
    {
        auto c = std::make_shared<Constraint>();
        c->points[0].scan = extra;
        c->points[0].position = Eigen::Vector3d(0.5, 0, 0);
        c->points[1].scan = moving->scans[0].get();
        c->points[1].position = Eigen::Vector3d(0.5, 0, 0);
        app->workspaceDocument()->insertConstraint(0, c);
    }
    auto* other = new Scene(world->manager->root(), "OtherView_Scene");
    world->manager->addScene(other);
    other->addScanRenderObject(other->createGroupNode(moving.get()), moving->scans[0].get());
    other->refreshRenderObjects();

    openWindow();
    const uint64_t colours = StandardSceneGroupsTreeModel::scanColourCounter();
    choose(kMoving, moving);
    Scene* scene = window->scene(kMoving);
    ScanRenderObject* clone = scene->findScanRenderObject(moving->scans[0].get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(StandardSceneGroupsTreeModel::scanColourCounter(), colours);
    EXPECT_EQ(clone->colourMode, int(ScanRenderObject::Default));
    EXPECT_EQ(clone->updateFlags, int(ScanRenderObject::UpdateBubbleView));
    EXPECT_EQ(count(scene, AbstractRenderObject::ConstraintPoint), 1);

    // The fixed group shows scan 0; the constraint's fixed point lies on its scan 1.
    window->scanSelector(kFixed)->setCurrentGroup(fixed.get());
    window->scanSelector(kFixed)->setCurrentScan(fixed->scans[0].get());
    settle();
    EXPECT_EQ(count(window->scene(kFixed), AbstractRenderObject::ConstraintPoint), 1);

    const float before = clone->poseSceneNode()->getPosition().x;
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(0, 3) = 3.0;
    app->undoStack()->push(new ApplyTransformToGroupCommand(1, shift));
    settle();
    EXPECT_NEAR(clone->poseSceneNode()->getPosition().x - before, 3.0f, 1e-3f);
    world->manager->destroyScene("OtherView_Scene");
}

// Both views share one controller key; switching to or from the tripod stands the camera
// on the scanner or backs it off again.
TEST_F(MergeUsingConstraintsOgreTest, ControllerChangesAreStoredAndTheTripodRefits) {
    app->settings()->set("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType", 0);
    openWindow();
    choose(kFixed, fixed);
    Scene* scene = window->scene(kFixed);
    ConstraintsRenderWidget* view = window->view(kFixed);
    const auto eye = [scene] {
        Ogre::Root::getSingleton().renderOneFrame();
        return scene->toWorld(scene->camera()->getDerivedPosition());
    };
    EXPECT_GT(eye().norm(), 0.5);  // backed off along (-1, -1, 1)
    view->setCameraControllerType(3);
    EXPECT_LT(eye().norm(), 1e-3);  // on the scanner
    EXPECT_EQ(
        app->settings()->getInt("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType"),
        3);
    window->view(kMoving)->setCameraControllerType(1);
    EXPECT_EQ(
        app->settings()->getInt("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType"),
        1);
}

// A scan seen from its own scanner: a square patch of points facing it, off the level view
// along +Y the scanner's place starts with, stored as converted clouds are (in a scaled frame
// of their own), with a grey panorama.
struct ScannerPatch {
    const char* name;
    Eigen::Vector3d scanner;  // world
    Eigen::Vector3d centre;   // of the patch, from the scanner
    double side;
    double cloudScale;  // cloud units per scan unit
};

TEST_F(MergeUsingConstraintsOgreTest, TheScannersPlaceStartsFacingTheScanAndAClickPlacesAPoint) {
    const std::filesystem::path folder = scratchFolder("scannerpatch");
    const std::string panorama = (folder / "grey.qbx").string();
    QuibImage<float> grey(64, 32, 1, 3, -1.0f);
    grey.fill(90.0f);
    ASSERT_TRUE(saveQbxImage(grey, panorama));
    const ScannerPatch cases[] = {
        // A small object scanned up close: all of it nearer than the usual 0.5 m sphere and
        // than the quarter metre a unit pick ray skips.
        {"near", {2.0, -1.0, 0.5}, {0.2, -0.05, -0.06}, 0.1, 1000.0 / 0.1},
        // A wall 40 m away on one side of a georeferenced station.
        {"far", {1000.0, 2000.0, 30.0}, {-38.0, -12.0, 4.0}, 20.0, 1000.0 / 20.0},
    };
    app->settings()->set("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType", 3);
    for (const ScannerPatch& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::Vector3d normal = -c.centre.normalized();
        const Eigen::Vector3d u = normal.cross(Eigen::Vector3d::UnitZ()).normalized();
        const Eigen::Vector3d v = normal.cross(u);
        const int across = 60;
        auto* cloud = new TolvOmbrin::StereoPointCloud();
        cloud->transform = Eigen::MatrixXd::Identity(4, 4);
        cloud->transform.topLeftCorner(3, 3) *= 1.0 / c.cloudScale;
        cloud->transform.topRightCorner(3, 1) = c.centre;
        cloud->points.resize(3, across * across);
        cloud->normals.resize(3, across * across);
        cloud->colours.resize(3, across * across);
        double nearest = 1e30;
        for (int i = 0; i < across; ++i)
            for (int j = 0; j < across; ++j) {
                const Eigen::Vector3d offset = c.side * ((i + 0.5) / across - 0.5) * u +
                                               c.side * ((j + 0.5) / across - 0.5) * v;
                const int k = i * across + j;
                cloud->points.col(k) = (c.cloudScale * offset).cast<float>();
                cloud->normals.col(k) = normal.cast<float>();
                cloud->colours.col(k) = Eigen::Vector3i(230, 40, 40).cast<uint8_t>();
                nearest = std::min(nearest, (c.centre + offset).norm());
            }
        const std::string path = std::string("/mem/") + c.name + ".kcl";
        world->clouds.clouds[path] = cloud;
        auto group = std::make_shared<ScansGroup>(c.name);
        auto scan = std::make_shared<Scan>(group.get(), path, 0);
        scan->transform.setIdentity();
        scan->transform.block<3, 1>(0, 3) = c.scanner;
        scan->poseTransform.setIdentity();
        scan->bubbleViewFilePath = panorama;
        scan->smartBoundingBox.center = {c.centre.x(), c.centre.y(), c.centre.z()};
        scan->smartBoundingBox.size = {c.side, c.side, c.side};
        group->addScan(scan);
        app->workspaceDocument()->insertGroup(app->workspaceDocument()->groupCount(), group);

        openWindow();
        choose(kFixed, group);
        Scene* scene = window->scene(kFixed);
        ScanRenderObject* shown = scene->findScanRenderObject(scan.get());
        ASSERT_NE(shown, nullptr);
        // The panorama's sphere lies inside the scan's nearest points (and beyond the near
        // clip plane).
        Ogre::Root::getSingleton().renderOneFrame();
        const Ogre::AxisAlignedBox sphere =
            shown->bubbleViewManualObject()->getWorldBoundingBox(true);
        ASSERT_TRUE(sphere.isFinite());
        const double radius = 0.5 * double(sphere.getSize().x);
        EXPECT_LT(radius, nearest);
        EXPECT_GT(radius, 0.002);
        // What the view shows in its middle is the scan, in front of the grey panorama.
        unsigned w = 0, h = 0;
        renderAndRead(window->view(kFixed)->renderWindow(), w, h);  // the first read is blank
        const std::vector<uint8_t> rgb = renderAndRead(window->view(kFixed)->renderWindow(), w, h);
        ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
        const size_t middle = (size_t(h / 2) * w + w / 2) * 3;
        EXPECT_GT(int(rgb[middle]), 150);
        EXPECT_LT(int(rgb[middle + 1]), 100);
        // A click there places a point on the scan.
        click(window->view(kFixed));
        WorkspaceDocument& doc = *app->workspaceDocument();
        EXPECT_EQ(doc.constraintCount(), 1);
        if (doc.constraintCount() == 1) {
            const Constraint::Point& placed = doc.constraint(0)->points[0];
            EXPECT_EQ(placed.scan, scan.get());
            const Eigen::Vector3d fromScanner = placed.position - c.scanner;
            EXPECT_NEAR((fromScanner - c.centre).dot(normal), 0.0, 1e-3 * c.side);
            EXPECT_LT((fromScanner - c.centre).norm(), c.side);
        }

        window.reset();
        app->undoStack()->clear();
        app->workspaceDocument()->clear();
    }
}

// WCAG contrast ratio of two colours (1 to 21).
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) +
               0.0722 * channel(qBlue(c));
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A click that hits no point leaves a note by the cursor, inside the view, that reads in every
// theme and stands out from the panorama behind it; the next press takes it away.
TEST_F(MergeUsingConstraintsOgreTest, AClickOnNothingLeavesANoteThatReadsInEveryTheme) {
    const std::filesystem::path folder = scratchFolder("nothingplaced");
    const struct {
        const char* name;
        float grey;  // of the panorama around the scanner
    } panoramas[] = {{"dark", 40.0f}, {"light", 245.0f}};
    const char* const themes[] = {"Blue", "DarkBlue", "DarkGrey", "Grey", "LightGrey"};
    const QString text = QStringLiteral("No scan point under the cursor: nothing was placed.");
    const QString appStyle = qApp->styleSheet();
    app->settings()->set("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType", 3);
    for (const auto& p : panoramas) {
        const std::string panorama = (folder / (std::string(p.name) + ".qbx")).string();
        QuibImage<float> image(64, 32, 1, 3, -1.0f);
        image.fill(p.grey);
        ASSERT_TRUE(saveQbxImage(image, panorama));
        fixed->scans[0]->bubbleViewFilePath = panorama;
        for (const char* theme : themes) {
            SCOPED_TRACE(std::string(p.name) + " panorama, theme " + theme);
            QFile css(QStringLiteral(":/%1.css").arg(QLatin1String(theme)));
            ASSERT_TRUE(css.open(QIODevice::ReadOnly));
            qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
            openWindow();
            choose(kFixed, fixed);
            ConstraintsRenderWidget* view = window->view(kFixed);
            // The sheet lies level with the scanner: the view's top corner looks above it.
            unsigned w = 0, h = 0;
            renderAndRead(view->renderWindow(), w, h);
            const std::vector<uint8_t> rgb = renderAndRead(view->renderWindow(), w, h);
            ASSERT_GT(w, 40u);
            const QRgb behind = qRgb(rgb[(20 * w + 20) * 3], rgb[(20 * w + 20) * 3 + 1],
                                     rgb[(20 * w + 20) * 3 + 2]);
            const QPoint corner(10, 10);
            QTest::mousePress(view, Qt::LeftButton, {}, corner);
            QTest::mouseRelease(view, Qt::LeftButton, {}, corner);
            QCoreApplication::processEvents();
            EXPECT_EQ(app->workspaceDocument()->constraintCount(), 0);
            QLabel* note = nullptr;
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* label = qobject_cast<QLabel*>(widget))
                    if (label->isVisible() && label->text() == text) note = label;
            ASSERT_NE(note, nullptr);
            // Over the view, by the click.
            EXPECT_TRUE(view->isAncestorOf(note));
            EXPECT_TRUE(view->rect().contains(note->geometry()));
            EXPECT_LT((note->geometry().topLeft() - corner).manhattanLength(), 60);
            // Its text reads on its plate; its plate (or rim) stands out from the panorama.
            const QImage drawn = note->grab().toImage();
            ASSERT_FALSE(drawn.isNull());
            std::map<QRgb, int> counts;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) ++counts[drawn.pixel(x, y) | 0xFF000000u];
            QRgb plate = 0;
            int most = 0;
            for (const auto& c : counts)
                if (c.second > most) {
                    most = c.second;
                    plate = c.first;
                }
            double textContrast = 0;
            for (const auto& c : counts) textContrast = std::max(textContrast, contrast(c.first, plate));
            EXPECT_GE(textContrast, 7.0);
            const QRgb rim = drawn.pixel(0, drawn.height() / 2) | 0xFF000000u;
            EXPECT_GE(std::max(contrast(plate, behind), contrast(rim, behind)), 3.0);
            // The next press takes it away.
            QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 30));
            EXPECT_FALSE(note->isVisible());
            QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(30, 30));
            window.reset();
            settle();
        }
    }
    qApp->setStyleSheet(appStyle);
}

// Another tool removes the moving group while the window shows it.
TEST_F(MergeUsingConstraintsOgreTest, RemovingAShownGroupLeavesNothingOfItInTheScenes) {
    openWindow();
    choose(kFixed, fixed);
    choose(kMoving, moving);
    Scan* gone = moving->scans[0].get();
    moving.reset();
    app->undoStack()->push(new RemoveGroupCommand(1));
    settle();
    for (RegistrationRole role : {kFixed, kMoving})
        EXPECT_EQ(window->scene(role)->findScanRenderObject(gone), nullptr);
    EXPECT_EQ(window->roleScan(kMoving), nullptr);
    EXPECT_EQ(window->coarseTool()->roles()[1].scan, nullptr);
    // Undo brings the group back; choosing it shows it again.
    app->undoStack()->undo();
    settle();
    EXPECT_EQ(window->scene(kMoving)->groupNodes().size(), 2u);
}

// While the menu's window lives the main view draws with its inactive point limit.
TEST_F(MergeUsingConstraintsOgreTest, TheMainSceneIsInactiveWhileTheWindowLives) {
    auto* mainScene = new Scene(world->manager->root(), "Main_Scene");
    world->manager->addScene(mainScene);
    QWidget main;
    WorkflowMenu menu(&main);
    menu.mergeUsingConstraintsAction->trigger();
    QPointer<MergeUsingConstraintsMainWindow> opened;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = qobject_cast<MergeUsingConstraintsMainWindow*>(w)) opened = m;
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mainScene->inactive);
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(mainScene->inactive);
    world->manager->destroyScene("Main_Scene");
}

// Points placed one after another: the view stays where the user put it.
TEST_F(MergeUsingConstraintsOgreTest, PlacingPointsLeavesTheViewWhereTheUserPutIt) {
    app->settings()->set("Rendering", "MergeUsingConstraintsMainWindowCameraControllerType", 1);
    openWindow();
    choose(kFixed, fixed);
    ConstraintsRenderWidget* view = window->view(kFixed);
    Scene* scene = window->scene(kFixed);
    const auto eye = [scene] {
        Ogre::Root::getSingleton().renderOneFrame();
        return Eigen::Vector3d(scene->toWorld(scene->camera()->getDerivedPosition()));
    };
    const Eigen::Vector3d fitted = eye();
    // The user zooms in by two wheel notches.
    const QPoint centre(view->width() / 2, view->height() / 2);
    QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    const Eigen::Vector3d placed = eye();
    ASSERT_GT((placed - fitted).norm(), 0.1);
    for (int i = 1; i <= 3; ++i) {
        click(view);
        settle();
        EXPECT_EQ(app->workspaceDocument()->constraintCount(), i);
        EXPECT_TRUE(eye().isApprox(placed, 1e-6)) << i << ": " << eye().transpose();
    }
}

// The menu's window comes up in front of the main window, with the keyboard.
TEST_F(MergeUsingConstraintsOgreTest, TheMenuOpensTheWindowInFront) {
    QWidget main;
    main.resize(300, 200);
    main.show();
    main.activateWindow();
    WorkflowMenu menu(&main);
    menu.mergeUsingConstraintsAction->trigger();
    QPointer<MergeUsingConstraintsMainWindow> opened;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = qobject_cast<MergeUsingConstraintsMainWindow*>(w)) opened = m;
    ASSERT_TRUE(opened);
    QElapsedTimer waited;
    waited.start();
    while (!opened->isActiveWindow() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    EXPECT_TRUE(opened->isActiveWindow());
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MergeUsingConstraintsOgreTest, ClosingDestroysBothScenesAndReopeningMakesThemAnew) {
    openWindow();
    choose(kFixed, fixed);
    window->close();
    for (RegistrationRole role : {kFixed, kMoving})
        EXPECT_EQ(world->manager->findScene(MergeUsingConstraintsMainWindow::sceneName(role)),
                  nullptr);
    window.reset();
    openWindow();
    for (RegistrationRole role : {kFixed, kMoving}) EXPECT_NE(window->scene(role), nullptr);
}

}  // namespace
