#include "app/application/application.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

// Services go in this order: the main window first (it uses the others), then the settings
// store (its destructor saves the settings), the document, the cache, the undo stack, the
// progress window, the 3D engine manager and the workflow manager.
Application::~Application() {
    m_mainWindow.reset();
    m_settings.reset();
    m_workspaceDocument.reset();
    m_pointCloudCache.reset();
    m_undoStack.reset();
    m_progressBar.reset();
    m_ogreManager.reset();
    m_workflowManager.reset();
}

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}
