#pragma once

#include <QDialog>

// A dialog that stores its geometry when hidden or closed; a subclass restores it from its
// showEvent (QDialog::showEvent, then restoreDialogGeometry).
class GeometrySavingDialog : public QDialog {
    Q_OBJECT

public:
    explicit GeometrySavingDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
