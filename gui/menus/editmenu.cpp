#include "gui/menus/editmenu.h"

#include "app/application/application.h"

#include <QUndoStack>

EditMenu::EditMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("EditMenu"));
    setTitle(tr("&Edit"));
    QUndoStack* stack = Application::instance()->undoStack();
    undoAction = stack->createUndoAction(this, tr("&Undo"));
    undoAction->setShortcut(QKeySequence::Undo);
    undoAction->setShortcutContext(Qt::ApplicationShortcut);
    undoAction->setIcon(QIcon(QStringLiteral(":/Icons/828282/Undo.png")));
    redoAction = stack->createRedoAction(this, tr("&Redo"));
    redoAction->setShortcut(QKeySequence::Redo);
    redoAction->setShortcutContext(Qt::ApplicationShortcut);
    redoAction->setIcon(QIcon(QStringLiteral(":/Icons/828282/Redo.png")));
    addAction(undoAction);
    addAction(redoAction);
}
