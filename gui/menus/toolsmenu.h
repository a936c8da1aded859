/*
 * Declares a menu whose one action runs the options dialog modally.
 */
#pragma once

#include <QMenu>

class QAction;

// "&Tools": the options dialog.
class ToolsMenu : public QMenu {
    Q_OBJECT

public:
    explicit ToolsMenu(QWidget* parent);

    QAction* optionsAction;

public slots:
    void options();
};
