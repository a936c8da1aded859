#pragma once

#include <QWidget>

class QDockWidget;
class QLabel;
class QPushButton;

// The compact title bar of a dock: its title (as set when the bar is built) and a close
// button that hides the dock.
class DockWidgetTitleBar : public QWidget {
    Q_OBJECT

public:
    explicit DockWidgetTitleBar(QDockWidget* dock, Qt::WindowFlags flags = {});

private:
    QLabel* titleLabel;
    QPushButton* closeButton;
};
