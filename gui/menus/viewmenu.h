#pragma once

#include <QMenu>

class QAction;

// "&View": full screen and the show/hide toggles of the main window's four docks.
class ViewMenu : public QMenu {
    Q_OBJECT

public:
    explicit ViewMenu(QWidget* parent);

    QAction* fullScreenAction;
};
