#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace TolvCore {
class Settings;
}

// What the progress window needs of the rest of the program: the main window, the settings
// store and the shared widgets of the main window's toolkit. The application shell gives the
// real ones; tests give their own. Every call is made on the GUI thread.
class ProgressWindowHost {
public:
    virtual ~ProgressWindowHost();

    // The program's main window, or null before it exists.
    virtual QWidget* mainWindow() = 0;
    // The settings store, or null (then the stored values read as their defaults and
    // nothing is written).
    virtual TolvCore::Settings* settings() = 0;
    // A live log view (at most 100 lines, with its start banner and its font setting
    // applied), or null when there is none.
    virtual QWidget* createLogView() = 0;
    // The system-information plots, or null when there are none.
    virtual QWidget* createSystemInfoView() = 0;
    // A parentless tool dialog that owns `content` and keeps its geometry under
    // Interface/<objectName>Geometry.
    virtual QDialog* createToolDialog(QWidget* content) = 0;
    // A timed confirmation: slot "ask()" shows it; signal "confirmed()" answers Yes. It
    // counts down `seconds` on the answer No.
    virtual QDialog* createConfirmation(const QString& message, int seconds) = 0;
};
