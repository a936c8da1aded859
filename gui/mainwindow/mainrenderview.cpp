/*
 * Swaps the main window's current view for a RenderWidget and gives it a render window, a new
 * scene and the stored camera choices. The steps build on each other: widget in the layout, render
 * window, materials, scene, then the view's camera settings. When it serves as the window's view
 * initializer, MainWindow sees that the view has changed and leaves out its own simpler one.
 */
#include "gui/mainwindow/mainrenderview.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "gui/mainwindow/mainwindow.h"
#include "viewport/connexion/connexioncontroller.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/renderwidget.h"

#include <QMessageLogger>

void createMainRenderView(MainWindow& window) {
    OgreManager* manager = OgreManager::instance();
    Application* app = Application::instance();
    // A second call finds the RenderWidget in place and changes nothing.
    if (!manager || !app || qobject_cast<RenderWidget*>(window.renderWidget())) return;
    QWidget* placeholder = window.renderWidget();
    auto* view = new RenderWidget(QStringLiteral("MWRenderWidget"),
                                  placeholder ? placeholder->parentWidget() : nullptr);
    // setRenderWidget() deletes the placeholder, so its parent is read before this and the pointer
    // must not be used after it.
    window.setRenderWidget(view);
    view->show();
    try {
        view->createRenderWindow();
    } catch (const std::exception& e) {
        // Without a render window the program cannot show a project.
        QMessageLogger().fatal("%s", e.what());
    }
    // fatal() ends the program, so from here on there is a render window, which Ogre needs before
    // it can load GPU resources.
    OgreManager::createMaterials();
    auto* scene = new Scene(manager->root(), "Main_Scene");
    manager->addScene(scene);
    Settings* settings = app->settings();
    scene->pointsLimit = uint32_t(settings->getInt("Rendering", "RenderWidgetPointsLimit"));
    scene->inactivePointsLimit =
        uint32_t(settings->getInt("Rendering", "RenderWidgetInactivePointsLimit"));
    view->setScene(scene);
    view->setCameraControllerType(settings->getInt("Rendering", "MainWindowCameraControllerType"));
    view->setCameraProjectionMode(settings->getInt("Rendering", "MainWindowCameraProjectionMode"));
    // Connected after the stored values were applied, so that applying them does not write them
    // back to the settings.
    QObject::connect(view, &RenderWidget::cameraControllerTypeChanged, view,
                     [](CameraPilot::ControllerType type) {
                         if (Application* a = Application::instance())
                             a->settings()->set("Rendering", "MainWindowCameraControllerType",
                                                int(type));
                     });
    QObject::connect(view, &RenderWidget::cameraProjectionModeChanged, view,
                     [](CameraPilot::ProjectionMode mode) {
                         if (Application* a = Application::instance())
                             a->settings()->set("Rendering", "MainWindowCameraProjectionMode",
                                                int(mode));
                     });
    ConnexionController::instance()->initialize(&window);
}
