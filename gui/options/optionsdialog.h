#pragma once

#include <QDialog>

class QPushButton;

// The application-wide options: the "General", "Rendering" and "CUDA" tabs and a button that
// restores every setting to its factory default. There is no OK or Cancel: each control
// writes its setting as soon as it changes, and closing the dialog keeps every change. Built
// for each use; every opening reads the store again. GUI thread only.
class OptionsDialog : public QDialog {
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

private:
    void onRestoreSettingsClicked();

    QPushButton* restoreSettingsButton;  // child
};
