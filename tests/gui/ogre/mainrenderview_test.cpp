#include "app/application/application.h"
#include "app/settings/settings.h"
#include "gui/mainwindow/mainrenderview.h"
#include "gui/mainwindow/mainwindow.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/widgets/renderwidget.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What a start of the program does with the camera choice: the view is made from the
// settings, and every change the user makes is written back at once.
TEST(MainRenderViewTest, TheCameraChoiceAndProjectionSurviveARestart) {
    REQUIRE_OGRE(world);
    Settings* settings = Application::instance()->settings();
    settings->set("Rendering", "MainWindowCameraControllerType", int(CameraPilot::Orbit));
    settings->set("Rendering", "MainWindowCameraProjectionMode", 0);

    for (int start = 0; start < 2; ++start) {
        auto window = std::make_unique<MainWindow>();
        createMainRenderView(*window);
        auto* view = qobject_cast<RenderWidget*>(window->renderWidget());
        ASSERT_NE(view, nullptr);
        QCoreApplication::processEvents();
        if (start == 0) {
            EXPECT_EQ(view->cameraPilot().controllerType(), CameraPilot::Orbit);
            // The user picks Pivot and the orthographic projection, then quits.
            view->setCameraControllerType(CameraPilot::Pivot);
            view->setCameraProjectionMode(1);
            EXPECT_EQ(settings->getInt("Rendering", "MainWindowCameraControllerType"),
                      int(CameraPilot::Pivot));
            EXPECT_EQ(settings->getInt("Rendering", "MainWindowCameraProjectionMode"), 1);
        } else {
            EXPECT_EQ(view->cameraPilot().controllerType(), CameraPilot::Pivot);
            EXPECT_EQ(settings->getInt("Rendering", "MainWindowCameraProjectionMode"), 1);
        }
        window.reset();
        world->manager->destroyScene("Main_Scene");
    }
}

}  // namespace
