/*
 * Connects the progress window to the application and builds the widgets and dialogs it asks for.
 * No parent is passed to them here, so whoever receives them has to take them over.
 */
#include "gui/progress/guiprogresswindowhost.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "gui/dialogs/timedconfirmdialog.h"
#include "gui/dialogs/tooldialog.h"
#include "gui/log/logwidget.h"
#include "gui/plots/systeminfowidget.h"

#include <QLabel>

// Null before there is an Application; settings() keeps to the same rule.
QWidget* GuiProgressWindowHost::mainWindow() {
    Application* app = Application::instance();
    return app ? app->mainWidget() : nullptr;
}

TolvCore::Settings* GuiProgressWindowHost::settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

QWidget* GuiProgressWindowHost::createLogView() {
    auto* log = new LogWidget(100, 1);
    log->applyMonospacedFont();
    return log;
}

QWidget* GuiProgressWindowHost::createSystemInfoView() {
    return new SystemInfoWidget();
}

QDialog* GuiProgressWindowHost::createToolDialog(QWidget* content) {
    return new ToolDialog(content);
}

QDialog* GuiProgressWindowHost::createConfirmation(const QString& message, int seconds) {
    auto* dialog = new TimedConfirmDialog();
    // Message and timeout are filled in before the dialog is handed out, so the caller only has to
    // run it.
    dialog->messageLabel->setText(message);
    dialog->timeout = seconds;
    return dialog;
}
