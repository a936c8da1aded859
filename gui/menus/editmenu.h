#pragma once

#include <QMenu>

class QAction;

// "&Edit": undo and redo of the application undo stack.
class EditMenu : public QMenu {
    Q_OBJECT

public:
    explicit EditMenu(QWidget* parent);

    QAction* undoAction;
    QAction* redoAction;
};
