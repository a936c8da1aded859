#include "tests/support/scratchfiles.h"
#include "tests/viewport/ogre/scenefixture.h"
#include "viewport/gizmo/thickline.h"
#include "viewport/maths/bubbleviewimage.h"
#include "viewport/renderobjects/constraintpointrenderobject.h"
#include "viewport/renderobjects/scanrenderobject.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreTechnique.h>

#include <Eigen/Geometry>

#include <filesystem>

using namespace TolvTest;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const std::vector<uint8_t>& pixels, unsigned width, unsigned x, unsigned y) {
    const size_t i = (size_t(y) * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

Eigen::Matrix4d placed(const Eigen::Vector3d& position, double angleAboutX = 0.0) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) =
        Eigen::AngleAxisd(angleAboutX, Eigen::Vector3d::UnitX()).toRotationMatrix();
    m.block<3, 1>(0, 3) = position;
    return m;
}

// Renders a frame and reads the pixel at (dx, dy) from the window's centre.
Rgb renderedPixel(Ogre::RenderWindow* window, int dx = 0, int dy = 0) {
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> pixels = renderAndRead(window, w, h);
    return pixelAt(pixels, w, unsigned(int(w / 2) + dx), unsigned(int(h / 2) + dy));
}

}  // namespace

// Two sheets stand upright across the view, red 1 m nearer than blue; the camera looks
// along world +Y. The red sheet must cover the blue one where they overlap.
TEST_F(SceneTest, ScreenshotShowsColouredPointsAtTheirPoseInDepthOrder) {
    const double upright = M_PI / 2;  // sheet plane z = 0 turned into the plane y = const
    // The far one is added first, so drawing order alone would put it on top.
    ScanRenderObject* blue = scene->addScanRenderObject(
        node, addScan("/p/Blue.kcl", makeSheet(250000, 0, 2.0f, {0, 0, 255}),
                      placed({0, 6, 0}, upright)));
    ScanRenderObject* red = scene->addScanRenderObject(
        node, addScan("/p/Red.kcl", makeSheet(250000, 0, 1.0f, {255, 0, 0}),
                      placed({0.5, 5, 0}, upright)));
    scene->refreshRenderObjects();
    EXPECT_EQ(red->chunkCount(), 3);
    look({0, 0, 0}, {0, 1, 0});
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> pixels = renderAndRead(world->window, w, h);
    const Rgb centre = pixelAt(pixels, w, w / 2 + 10, h / 2);  // red in front of blue
    const Rgb left = pixelAt(pixels, w, w / 2 - 40, h / 2);    // only blue there
    const Rgb corner = pixelAt(pixels, w, 2, 2);               // background
    EXPECT_GT(centre.r, 150);
    EXPECT_LT(centre.b, 60);
    EXPECT_GT(left.b, 150);
    EXPECT_LT(left.r, 60);
    EXPECT_LT(corner.r + corner.g + corner.b, 30);

    // Uniform colouring shows only after updateMaterial.
    red->colourMode = ScanRenderObject::Uniform;
    red->setUniformColour(Ogre::ColourValue(0, 1, 0, 1));
    Rgb again = renderedPixel(world->window, 10);
    EXPECT_GT(again.r, 150);
    red->updateMaterial();
    again = renderedPixel(world->window, 10);
    EXPECT_GT(again.g, 150);
    EXPECT_LT(again.r, 60);
    (void)blue;
}

TEST_F(SceneTest, GeoreferencedScanDrawsAndPicksWithinAMillimetre) {
    const Eigen::Vector3d far(5.0e6, 5.0e6, 250.0);
    const double upright = M_PI / 2;
    TolvOmbrin::Scan* scan = addScan("/p/Geo.kcl", makeSheet(250000, 0, 2.0f, {255, 255, 0}),
                                     placed(far + Eigen::Vector3d(0, 5, 0), upright));
    scene->addScanRenderObject(node, scan);
    scene->refreshRenderObjects();
    look(far, far + Eigen::Vector3d(0, 1, 0));
    const Rgb centre = renderedPixel(world->window);
    EXPECT_GT(centre.r, 150);
    EXPECT_GT(centre.g, 150);

    // The sheet's point nearest to the world point 5 m ahead, 0.3 m right and 0.2 m up.
    const Eigen::Vector3d target = far + Eigen::Vector3d(0.3, 5, 0.2);
    WorldRay ray;
    ray.origin = far;
    ray.direction = target - far;
    const std::vector<PickedPoint> picked = scene->pickPoints(ray);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].scan, scan);
    // Sheet points are 2 m / 500 apart: the pick lands on the grid point next to the target.
    EXPECT_NEAR(picked[0].position.y(), far.y() + 5, 1e-3);
    EXPECT_NEAR(picked[0].position.x(), target.x(), 0.004 / 2 + 1e-3);
    EXPECT_NEAR(picked[0].position.z(), target.z(), 0.004 / 2 + 1e-3);
    const std::vector<PickedPoint> sampled = scene->samplePoints(ray);
    ASSERT_EQ(sampled.size(), 1u);
    EXPECT_NEAR(sampled[0].position.y(), far.y() + 5, 1e-3);
}

// The scene's origin follows the project shown: once the scans of a project near zero are
// gone, a project half a million metres out draws and picks within a millimetre.
TEST_F(SceneTest, AnEmptiedSceneChoosesItsOriginAgain) {
    const double upright = M_PI / 2;
    ScanRenderObject* near = scene->addScanRenderObject(
        node,
        addScan("/p/Near.kcl", makeSheet(1000, 0, 2.0f, {255, 0, 0}), placed({0, 5, 0}, upright)));
    scene->refreshRenderObjects();
    scene->removeRenderObject(near);

    const Eigen::Vector3d far(500000.0, 5000000.0, 250.0);
    TolvOmbrin::Scan* scan = addScan("/p/Far.kcl", makeSheet(250000, 0, 2.0f, {255, 255, 0}),
                                     placed(far + Eigen::Vector3d(0, 5, 0), upright));
    scene->addScanRenderObject(node, scan);
    scene->refreshRenderObjects();
    EXPECT_LT((scene->worldOrigin() - far).norm(), 100.0) << scene->worldOrigin().transpose();
    look(far, far + Eigen::Vector3d(0, 1, 0));
    const Rgb centre = renderedPixel(world->window);
    EXPECT_GT(centre.r, 150);
    EXPECT_GT(centre.g, 150);

    const Eigen::Vector3d target = far + Eigen::Vector3d(0.3, 5, 0.2);
    const std::vector<PickedPoint> picked = scene->pickPoints(centreRay());
    WorldRay ray;
    ray.origin = far;
    ray.direction = target - far;
    const std::vector<PickedPoint> aimed = scene->pickPoints(ray);
    ASSERT_EQ(aimed.size(), 1u);
    EXPECT_NEAR(aimed[0].position.x(), target.x(), 0.004 / 2 + 1e-3);
    EXPECT_NEAR(aimed[0].position.z(), target.z(), 0.004 / 2 + 1e-3);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_NEAR(picked[0].position.y(), far.y() + 5, 1e-3);
}

TEST_F(SceneTest, PicksFollowAGroupMovedByItsNode) {
    TolvOmbrin::Scan* scan =
        addScan("/p/A.kcl", makeSheet(40000, 0, 1.0f, {255, 0, 0}), placed({0, 5, 0}, M_PI / 2));
    scene->addScanRenderObject(node, scan);
    scene->refreshRenderObjects();
    // The gizmo moves the whole group 3 m along +X.
    scene->setGroupTransform(group.get(), placed({3, 0, 0}));
    WorldRay ray;
    ray.direction = Eigen::Vector3d(3, 5, 0);
    std::vector<PickedPoint> picked = scene->pickPoints(ray);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_NEAR(picked[0].position.x(), 3.0, 0.01);
    EXPECT_NEAR(picked[0].position.y(), 5.0, 1e-4);
    // Where the sheet was before the move there is nothing now.
    ray.direction = Eigen::Vector3d(0, 5, 0);
    EXPECT_TRUE(scene->pickPoints(ray).empty());
    EXPECT_TRUE(scene->samplePoints(ray).empty());
}

TEST_F(SceneTest, ConstraintMarkersTakeTheirColourAndHideWhileUnplaced) {
    auto constraint = std::make_shared<Constraint>();
    constraint->color = 0xFFFF0000u;
    Constraint::Point* point = &constraint->point(RegistrationRole::FIXED);
    point->owner = constraint.get();
    scene->updateConstraintRenderObject(point, Scene::Create | Scene::Move | Scene::Refresh);
    ASSERT_EQ(scene->renderObjects().size(), 1u);
    auto* marker = static_cast<ConstraintPointRenderObject*>(*scene->renderObjects().begin());
    EXPECT_FALSE(marker->isVisible());  // NaN position: hidden

    point->position = Eigen::Vector3d(0, 4, 0);
    scene->updateConstraintRenderObject(point, Scene::Move);
    EXPECT_TRUE(marker->isVisible());
    look({0, 0, 0}, {0, 1, 0});
    Rgb centre = renderedPixel(world->window);
    EXPECT_GT(centre.r, 120);
    EXPECT_LT(centre.g + centre.b, 40);

    point->position = Constraint::unsetPosition();
    scene->updateConstraintRenderObject(point, Scene::Move);
    centre = renderedPixel(world->window);
    EXPECT_LT(centre.r + centre.g + centre.b, 30);

    // A clone of a hidden marker is hidden; Remove takes every marker of the point.
    Scene* other = new Scene(world->manager->root(), "Markers_Scene");
    world->manager->addScene(other);
    other->updateConstraintRenderObject(point, Scene::Create);
    ASSERT_EQ(other->renderObjects().size(), 1u);
    EXPECT_FALSE((*other->renderObjects().begin())->isVisible());
    world->manager->destroyScene("Markers_Scene");
    scene->updateConstraintRenderObject(point, Scene::Create);
    EXPECT_EQ(scene->renderObjects().size(), 2u);
    scene->updateConstraintRenderObject(point, Scene::Remove);
    EXPECT_TRUE(scene->renderObjects().empty());
    scene->updateConstraintRenderObject(point, Scene::Move | Scene::Refresh);  // nothing to do
}

TEST_F(SceneTest, BubbleViewThumbnailIsCachedAndPixelsMapToTheWorldAndBack) {
    const std::filesystem::path folder = scratchFolder("bubbleview");
    // The scan: points on a sphere of 10 m around the scanner, so every pixel's ray hits.
    auto* cloud = new TolvOmbrin::StereoPointCloud();
    cloud->transform = Eigen::MatrixXd::Identity(4, 4);
    const int rings = 400, segments = 800;
    cloud->points.resize(3, rings * segments);
    cloud->normals.resize(3, rings * segments);
    cloud->colours.setConstant(3, rings * segments, 128);
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const double theta = M_PI * (i + 0.5) / rings, phi = 2 * M_PI * j / segments;
            const Eigen::Vector3d d(std::sin(theta) * std::cos(phi),
                                    std::sin(theta) * std::sin(phi), std::cos(theta));
            cloud->points.col(i * segments + j) = (10.0 * d).cast<float>();
            cloud->normals.col(i * segments + j) = (-d).cast<float>();
        }
    }
    TolvOmbrin::Scan* scan = addScan("/p/Bubble.kcl", cloud, placed({100, 200, 3}, 0.3));
    // Points lie 0.08 m apart: with an accuracy of 0.1 every pixel's ray finds one.
    world->clouds.projectAccuracy = 0.1;
    // A grey (one-channel) bubble view, as some scanners deliver.
    const std::string bubblePath = (folder / "bubble.qbx").string();
    QuibImage<float> grey(1000, 500, 1, 1, -1.0f);
    for (uint64_t i = 0; i < grey.elementCount(); ++i) grey.data()[i] = float(i % 256);
    ASSERT_TRUE(saveQbxImage(grey, bubblePath));
    scan->bubbleViewFilePath = bubblePath;

    ScanRenderObject* object = scene->addScanRenderObject(node, scan);
    {
        // A scan's first view has no thumbnail yet: it is made without an error line.
        TolvTest::LogCapture log;
        object->loadBubbleViewTexture(ScanRenderObject::Thumbnail);
        EXPECT_FALSE(log.contains("Cannot read")) << log.text();
    }
    const std::string thumbnailPath = bubbleViewThumbnailPath(bubblePath);
    ASSERT_TRUE(std::filesystem::exists(thumbnailPath));
    const QuibImage<float> thumbnail(thumbnailPath);
    EXPECT_TRUE(isValidBubbleViewThumbnail(thumbnail));
    ASSERT_TRUE(object->bubbleViewTextureObject());
    const std::string firstTexture = object->bubbleViewTextureObject()->getName();
    const auto written = std::filesystem::last_write_time(thumbnailPath);

    object->loadBubbleViewTexture(ScanRenderObject::Thumbnail);  // reuses the cache
    EXPECT_EQ(std::filesystem::last_write_time(thumbnailPath), written);
    const std::string secondTexture = object->bubbleViewTextureObject()->getName();
    EXPECT_NE(firstTexture, secondTexture);
    EXPECT_LT(std::stoull(firstTexture.substr(firstTexture.rfind('_') + 1)),
              std::stoull(secondTexture.substr(secondTexture.rfind('_') + 1)));
    object->loadBubbleViewTexture(2);  // no such resolution: nothing changes
    EXPECT_EQ(object->bubbleViewTextureObject()->getName(), secondTexture);
    object->loadBubbleViewTexture(ScanRenderObject::Full);
    EXPECT_EQ(object->bubbleViewTextureObject()->getWidth(), 1000u);

    object->updateFlags = ScanRenderObject::UpdateBubbleView;
    object->update();
    EXPECT_EQ(object->bubbleViewManualObject()->getSections().size(), 1u);
    object->updateFlags = 0;
    object->update();
    EXPECT_TRUE(object->bubbleViewManualObject()->getSections().empty());

    for (const auto& pixel :
         {std::pair<double, double>{100, 100}, {500, 250}, {900, 400}, {20, 300}}) {
        Eigen::Vector3d hit;
        ASSERT_TRUE(scene->bubbleViewPixelToWorld(scan, pixel.first, pixel.second, hit));
        EXPECT_NEAR((hit - Eigen::Vector3d(100, 200, 3)).norm(), 10.0, 0.05);
        double x = 0, y = 0;
        ASSERT_TRUE(scene->worldToBubbleViewPixel(scan, hit, x, y));
        EXPECT_NEAR(x, pixel.first, 1.0);
        EXPECT_NEAR(y, pixel.second, 1.0);
    }
    // Without a readable bubble view, both conversions refuse.
    scan->bubbleViewFilePath = (folder / "missing.qbx").string();
    double x = 0, y = 0;
    EXPECT_FALSE(scene->worldToBubbleViewPixel(scan, Eigen::Vector3d(1, 2, 3), x, y));
}

TEST_F(SceneTest, ThickLinesDrawWithTheLineMaterial) {
    Ogre::ManualObject* lines = scene->sceneManager()->createManualObject();
    scene->sceneManager()->getRootSceneNode()->attachObject(lines);
    ThickLine line(lines);
    EXPECT_EQ(line.style.thickness, 3);  // the "LineWidth" default
    line.style.colour = Ogre::ColourValue(0, 1, 0, 1);
    line.drawSegment(Ogre::Vector3(-1, 4, 0), Ogre::Vector3(1, 4, 0));
    line.drawSegment(Ogre::Vector3(NAN, 4, 0), Ogre::Vector3(1, 4, 0));  // nothing
    VertexList circle = makeCirclePoints(32, 0.5f);
    for (Ogre::Vector3& p : circle) p.y += 8.0f;  // a ring far behind the segment, seen face-on
    line.drawPolyline(circle);
    ASSERT_EQ(lines->getSections().size(), 2u);
    EXPECT_EQ(lines->getSections()[0]->getRenderOperation()->vertexData->vertexCount, 6u);
    EXPECT_EQ(lines->getSections()[1]->getRenderOperation()->vertexData->vertexCount,
              6u * 32 + 6u * 31);
    look({0, 0, 0}, {0, 1, 0});
    const Rgb centre = renderedPixel(world->window);
    EXPECT_GT(centre.g, 150);
    EXPECT_LT(centre.r + centre.b, 60);
}
