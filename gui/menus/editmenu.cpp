/*
 * Builds the Edit menu from the application's undo stack. The stack itself makes both actions, so
 * their enabled state and text follow it and no slots are needed here. Application and its undo
 * stack must exist before the menu is made.
 */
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
    // The platform's redo keys (Ctrl+Shift+Z here) and Ctrl+Y, which users of other
    // programs reach for.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    const QKeySequence ctrlY(Qt::CTRL | Qt::Key_Y);
    // Adds Ctrl+Y only where the platform does not already list it, so that the action never holds
    // the same key twice.
    if (!redoKeys.contains(ctrlY)) redoKeys << ctrlY;
    redoAction->setShortcuts(redoKeys);
    redoAction->setShortcutContext(Qt::ApplicationShortcut);
    redoAction->setIcon(QIcon(QStringLiteral(":/Icons/828282/Redo.png")));
    addAction(undoAction);
    addAction(redoAction);
}
