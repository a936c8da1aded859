#include "app/application/application.h"
#include "gui/mainwindow/mainwindow.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/utils/log.h"

#include <exception>

namespace {

Application::StartupParts startupParts() {
    Application::StartupParts parts;
    parts.createMainWindow = [](Application& app) -> QWidget* {
        auto* window = new MainWindow();
        app.setMainWindow(window);
        return window;
    };
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    TolvCore::initList().runAll();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // OpenGL ES is not asked for: the 3D view draws through desktop OpenGL on Linux.
    int result = 1;
    {
        Application app(argc, argv);
        app.start(startupParts());
        try {
            result = QApplication::exec();
        } catch (const std::exception& e) {
            TOLV_LOG(0, "Unhandled error: " << e.what());
            result = 1;
        } catch (...) {
            TOLV_LOG(0, "Unknown error");
            result = 1;
        }
    }
    TolvCore::termList().runAll();
    return result;
}
