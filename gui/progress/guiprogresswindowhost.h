#pragma once

#include "app/progress/progresswindowhost.h"

// What the progress window takes from the main window's toolkit: the secondary log view,
// the system-information plots, the tool dialogs and the timed abort question.
class GuiProgressWindowHost : public ProgressWindowHost {
public:
    QWidget* mainWindow() override;
    TolvCore::Settings* settings() override;
    QWidget* createLogView() override;
    QWidget* createSystemInfoView() override;
    QDialog* createToolDialog(QWidget* content) override;
    QDialog* createConfirmation(const QString& message, int seconds) override;
};
