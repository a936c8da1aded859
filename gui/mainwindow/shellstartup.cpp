#include "gui/mainwindow/shellstartup.h"

#include "app/progress/progressbar.h"
#include "gui/mainwindow/mainrenderview.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "platform/desktop/chatpresence.h"
#include "platform/desktop/taskbarprogress.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/ogre/renderscheduler.h"

#include <OGRE/OgreRoot.h>

Application::StartupParts shellStartupParts() {
    Application::StartupParts parts;
    parts.createMainWindow = [](Application& app) -> QWidget* {
        MainWindow::setViewInitializer(&createMainRenderView);
        auto* window = new MainWindow();
        app.setMainWindow(window);
        return window;
    };
    parts.createProgressBar = [](Application& app) {
        static GuiProgressWindowHost host;
        app.setProgressBar(new ProgressBar(&host, nullptr, nullptr));
    };
    // Ogre draws into X windows only; without an X display the program runs without 3D.
    parts.createOgreManager = [](Application& app) {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            app.setOgreManager(new OgreManager());
    };
    // A window is drawn when its picture may have changed, not on every pass of the loop.
    parts.renderAllTargets = [] {
        static RenderScheduler* scheduler = new RenderScheduler(qApp);
        if (OgreManager* manager = OgreManager::instance())
            scheduler->renderIfNeeded(manager->root());
    };
    parts.renderInterval = RenderScheduler::displayInterval();
    return parts;
}
