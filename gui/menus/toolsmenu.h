#pragma once

#include <QMenu>

class QAction;

// "&Tools": the options. The options dialog comes with the project dialogs; until then the
// entry is disabled.
class ToolsMenu : public QMenu {
    Q_OBJECT

public:
    explicit ToolsMenu(QWidget* parent);

    QAction* optionsAction;

public slots:
    void options();
};
