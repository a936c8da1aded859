#include "gui/mainwindow/shellstartup.h"

#include "app/progress/progressbar.h"
#include "gui/mainwindow/mainrenderview.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "platform/desktop/launcherentryprogress.h"
#include "platform/desktop/localipcpresence.h"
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
        // The task-bar entry's progress over D-Bus (nothing is sent without a session bus);
        // the chat presence starts only when the user allows it in the settings.
        app.setProgressBar(new ProgressBar(
            &host, std::make_unique<LauncherEntryProgress>(QStringLiteral("tvklumarin.desktop")),
            std::make_unique<LocalIpcPresence>()));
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
