/*
 * Gives the undo commands the current document, looked up anew on each call, and their translated
 * texts.
 */
#include "app/commands/commandcontext.h"

#include "app/application/application.h"

#include <QCoreApplication>

#include <stdexcept>

namespace CommandContext {

WorkspaceDocument& document() {
    Application* app = Application::instance();
    // Stops a command before it could use a null document.
    if (!app || !app->workspaceDocument())
        throw std::logic_error("Undo command without the Application's workspace document");
    return *app->workspaceDocument();
}

QString tr(const char* text) {
    return QCoreApplication::translate("QCoreApplication", text);
}

}  // namespace CommandContext
