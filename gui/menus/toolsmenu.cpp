/*
 * Provides the single entry that opens the options dialog. The constructor registers the options
 * resources before it loads the entry's icon; options() then runs a new modal dialog each time.
 */
#include "gui/menus/toolsmenu.h"

#include "app/application/application.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/options/optionsdialog.h"
#include "gui/options/optionsform.h"

#include <memory>

ToolsMenu::ToolsMenu(QWidget* parent) : QMenu(parent) {
    registerOptionsResources();
    setObjectName(QStringLiteral("ToolsMenu"));
    setTitle(tr("&Tools"));
    optionsAction =
        new QAction(QIcon(QStringLiteral(":/Icons/828282/Settings.png")), tr("&Options..."), this);
    connect(optionsAction, &QAction::triggered, this, &ToolsMenu::options);
    addAction(optionsAction);
}

void ToolsMenu::options() {
    Application* app = Application::instance();
    // The menu's own parent steps in while there is no application object or main window.
    QWidget* parent = app && app->mainWindow() ? app->mainWindow() : parentWidget();
    // Built for each opening, so that it shows the values in the store.
    auto dialog = std::make_unique<OptionsDialog>(parent);
    dialog->resize(950, 540);
    dialog->exec();
}
