/*
 * Builds the full-screen switch and the dock toggles. The docks are looked up once, in the
 * constructor, so the main window must have created and named them before it makes this menu.
 */
#include "gui/menus/viewmenu.h"

#include <QDockWidget>

ViewMenu::ViewMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("ViewMenu"));
    setTitle(tr("&View"));
    fullScreenAction = new QAction(tr("&Full Screen"), this);
    fullScreenAction->setCheckable(true);
    fullScreenAction->setShortcut(QKeySequence::FullScreen);
    connect(fullScreenAction, &QAction::toggled, this, [parent](bool on) {
        // Only the full-screen bit changes, so a maximized window is maximized again afterwards.
        parent->setWindowState(on ? parent->windowState() | Qt::WindowFullScreen
                                  : parent->windowState() & ~Qt::WindowFullScreen);
    });
    addAction(fullScreenAction);
    addSeparator();
    for (const char* name :
         {"LogDock", "WorkspaceDock", "WorkspacePropertiesDock", "CommandHistoryDock"}) {
        auto* dock =
            parent->findChild<QDockWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        // A dock that is not found simply gets no entry.
        if (dock) addAction(dock->toggleViewAction());
    }
}
