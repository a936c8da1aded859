#pragma once

class QWidget;

// A dialog's position and size under "Interface" / <object name> + "Geometry", as Base64
// text of QWidget::saveGeometry.
void saveDialogGeometry(QWidget* dialog);
// Restores it when the settings hold a stored value; otherwise the window system places it.
void restoreDialogGeometry(QWidget* dialog);
