#include "app/application/application.h"
#include "gui/mainwindow/shellstartup.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/threads/waitpolicy.h"
#include "tolvcore/utils/log.h"

#include <exception>

int main(int argc, char** argv) {
    // Read while this is the only thread; the launcher's addition leaves the environment.
    TolvCore::processWaitPolicy();
    TolvCore::initList().runAll();
    // OpenGL ES is not asked for: the 3D view draws through desktop OpenGL on Linux.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    int result = 1;
    {
        Application app(argc, argv);
        app.start(shellStartupParts());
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
