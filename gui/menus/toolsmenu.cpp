#include "gui/menus/toolsmenu.h"

ToolsMenu::ToolsMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("ToolsMenu"));
    setTitle(tr("&Tools"));
    optionsAction =
        new QAction(QIcon(QStringLiteral(":/Icons/828282/Settings.png")), tr("&Options..."), this);
    optionsAction->setEnabled(false);  // the options dialog is not part of this build yet
    connect(optionsAction, &QAction::triggered, this, &ToolsMenu::options);
    addAction(optionsAction);
}

void ToolsMenu::options() {}
