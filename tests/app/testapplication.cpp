/*
 * Builds the shared Application on first use and keeps it for the rest of the process; a reset
 * swaps only its document and undo stack.
 */
#include "tests/app/testapplication.h"

#include "app/workspace/workspacedocument.h"

#include <QUndoStack>

Application& testApplication() {
    static int argc = 1;
    static char name[] = "lumarinapp_tests";
    static char* argv[] = {name, nullptr};
    static Application* app = [] {
        // Must be set before the Application is constructed, because Qt reads it when it picks the
        // platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new Application(argc, argv);
        a->setWorkspaceDocument(new WorkspaceDocument);
        a->setUndoStack(new QUndoStack);
        return a;
    }();
    return *app;
}

WorkspaceDocument& resetTestDocument() {
    Application& app = testApplication();
    app.setUndoStack(new QUndoStack);
    app.setWorkspaceDocument(new WorkspaceDocument);
    return *app.workspaceDocument();
}
