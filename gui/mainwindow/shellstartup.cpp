#include "gui/mainwindow/shellstartup.h"

#include "app/progress/progressbar.h"
#include "gui/mainwindow/mainrenderview.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "platform/desktop/chatpresence.h"
#include "platform/desktop/taskbarprogress.h"
#include "viewport/ogre/ogremanager.h"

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
    parts.renderAllTargets = [] {
        if (OgreManager* manager = OgreManager::instance())
            manager->root()->_updateAllRenderTargets();
    };
    return parts;
}
