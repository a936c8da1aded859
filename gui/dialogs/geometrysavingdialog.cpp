/*
 * Saves the geometry on hiding as well as on closing, since a dialog can be hidden without ever
 * receiving a close event.
 */
#include "gui/dialogs/geometrysavingdialog.h"

#include "gui/dialogs/dialoggeometry.h"

GeometrySavingDialog::GeometrySavingDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {}

void GeometrySavingDialog::hideEvent(QHideEvent* event) {
    saveDialogGeometry(this);
    QWidget::hideEvent(event);
}

void GeometrySavingDialog::closeEvent(QCloseEvent* event) {
    saveDialogGeometry(this);
    QDialog::closeEvent(event);
}
