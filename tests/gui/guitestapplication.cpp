/*
 * Creates the process's single Application on the first call, and swaps in a new undo stack,
 * document and settings on request.
 */
#include "tests/gui/guitestapplication.h"

#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"

#include <QUndoStack>

Application& guiTestApplication() {
    static int argc = 1;
    static char name[] = "lumaringui_tests";
    static char* argv[] = {name, nullptr};
    static Application* app = [] {
        // Qt picks its platform plugin while the application object is constructed, so the
        // variable must be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new Application(argc, argv);
        a->setApplicationName(QStringLiteral("TVK Lumarin"));
        a->setApplicationVersion(QStringLiteral("5.003"));
        registerWorkspaceMetaTypes();
        return a;
    }();
    return *app;
}

void resetGuiTestApplication() {
    Application& app = guiTestApplication();
    app.setUndoStack(new QUndoStack);
    app.setWorkspaceDocument(new WorkspaceDocument);
    app.setSettings(new Settings(false, true));
}
