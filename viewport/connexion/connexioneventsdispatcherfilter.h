#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Installed on the main window by a window that wants the 3D mouse too (a registration
// window): 3103 and 3104 events reaching the main window are also sent to the target.
class ConnexionEventsDispatcherFilter : public QObject {
public:
    ConnexionEventsDispatcherFilter(QObject* parent, QWidget* target);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> mTarget;
};
