/*
 * Builds artificial point clouds, starts the one Ogre engine that the tests of a process share,
 * and turns a rendered frame into bytes a test can check. The engine is made on the first request
 * and then stays, so its window, materials and in-memory clouds are shared state that one test can
 * leave changed for the next. Reading a frame needs that engine, because it draws through the Ogre
 * root first.
 */
#include "tests/viewport/ogre/ogretestworld.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "viewport/ogre/ogremanager.h"

#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreRoot.h>

#include <QImage>
#include <QUndoStack>
#include <QWidget>

#include <cstdlib>

namespace TolvTest {

// Places stored and dense points on one grid of cell centres, row by row, so that the dense ones
// go on where the stored ones stop. With 150000 stored and 250000 dense points the grid has 633
// columns, and index 150000 is the first dense point. The caller takes over the new cloud.
TolvOmbrin::StereoPointCloud* makeSheet(uint32_t stored, uint32_t dense, float side,
                                        const Eigen::Vector3i& rgb) {
    auto* cloud = new TolvOmbrin::StereoPointCloud();
    cloud->transform = Eigen::MatrixXd::Identity(4, 4);
    const uint32_t total = stored + dense;
    const uint32_t perRow = std::max<uint32_t>(1, uint32_t(std::ceil(std::sqrt(double(total)))));
    auto place = [&](uint32_t k) {
        const float u = (float(k % perRow) + 0.5f) / float(perRow) - 0.5f;
        const float v = (float(k / perRow) + 0.5f) / float(perRow) - 0.5f;
        return Eigen::Vector3f(u * side, v * side, 0.0f);
    };
    cloud->points.resize(3, stored);
    cloud->normals.resize(3, stored);
    cloud->colours.resize(3, stored);
    for (uint32_t k = 0; k < stored; ++k) {
        cloud->points.col(k) = place(k);
        cloud->normals.col(k) = Eigen::Vector3f(0, 0, 1);
        cloud->colours.col(k) = rgb.cast<uint8_t>();
    }
    cloud->densePoints.resize(3, dense);
    cloud->denseColours.resize(3, dense);
    cloud->denseParents.resize(dense);
    for (uint32_t k = 0; k < dense; ++k) {
        cloud->densePoints.col(k) = place(stored + k);
        cloud->denseColours.col(k) = rgb.cast<uint8_t>();
        // Without stored points the remainder would divide by zero, so the parent is then 0.
        cloud->denseParents[k] = stored ? k % stored : 0;
    }
    return cloud;
}

OgreWorld* OgreWorld::get() {
    // Runs once per process; a null result is kept too, so setting DISPLAY later changes nothing.
    static OgreWorld* world = []() -> OgreWorld* {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return nullptr;
        // Static, because a Qt application object goes on referring to argc and argv after its
        // constructor.
        static int argc = 1;
        static char name[] = "lumarinviewport_ogre_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        auto* app = new Application(argc, argv);
        app->setSettings(new Settings(false, true));
        app->setWorkspaceDocument(new WorkspaceDocument);
        app->setUndoStack(new QUndoStack);
        // Made before the manager, so that startLog already listens while the engine starts.
        auto* w = new OgreWorld;
        ViewportServices::install(&w->clouds);
        w->manager = new OgreManager();
        app->setOgreManager(w->manager);
        w->host = new QWidget();
        w->host->setObjectName("PrimaryRenderWidget");
        w->host->setAttribute(Qt::WA_NativeWindow);
        w->host->setAttribute(Qt::WA_PaintOnScreen);
        w->host->setAttribute(Qt::WA_NoSystemBackground);
        w->host->resize(400, 300);
        w->host->show();
        QCoreApplication::processEvents();
        w->window = w->manager->createRenderWindow(w->host);
        OgreManager::createMaterials();
        return w;
    }();
    return world;
}

std::vector<uint8_t> renderAndRead(Ogre::RenderWindow* window, unsigned& width, unsigned& height) {
    Ogre::Root::getSingleton().renderOneFrame();
    width = window->getWidth();
    height = window->getHeight();
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    Ogre::PixelBox box(width, height, 1, Ogre::PF_BYTE_RGB, pixels.data());
    window->copyContentsToMemory(box, box, Ogre::RenderTarget::FB_AUTO);
    // TOLV_VIEWPORT_FRAMES=<folder> keeps every frame read back as a PNG, to look at.
    if (const char* folder = std::getenv("TOLV_VIEWPORT_FRAMES")) {
        static int frame = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // QImage uses the buffer without copying it, and needs the row length because these rows
        // are not padded to four bytes.
        const QImage image(pixels.data(), int(width), int(height), int(width) * 3,
                           QImage::Format_RGB888);
        image.save(QString::fromStdString(std::string(folder) + "/" +
                                          (test ? test->name() : "frame") + "_" +
                                          std::to_string(frame++) + ".png"));
    }
    return pixels;
}

}  // namespace TolvTest
