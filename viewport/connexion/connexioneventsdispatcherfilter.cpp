/*
 * Copies 3D-mouse events seen on a watched object to a second widget, without consuming them.
 */
#include "viewport/connexion/connexioneventsdispatcherfilter.h"

#include "viewport/connexion/connexionevent.h"

#include <QCoreApplication>

ConnexionEventsDispatcherFilter::ConnexionEventsDispatcherFilter(QObject* parent, QWidget* target)
    : QObject(parent), mTarget(target) {}

bool ConnexionEventsDispatcherFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == ConnexionEvent::Motion || event->type() == ConnexionEvent::Button) {
        // The target may have been destroyed, which leaves mTarget null. Skipping the watched
        // object itself avoids sending an event back to where it is already going.
        if (mTarget && mTarget.data() != watched) QCoreApplication::sendEvent(mTarget, event);
        return false;  // the watched window receives it as well
    }
    return QObject::eventFilter(watched, event);
}
