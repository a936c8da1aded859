#pragma once

#include "viewport/camera/camerapilot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace TolvTest {

// Input events handed straight to a camera pilot, positions as widget and screen points.
inline void sendMouse(CameraPilot& pilot, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent event(type, at, at, at, button, buttons, modifiers);
    pilot.dispatchEvent(&event);
}

// A press at `from`, moves to `to`, a release there.
inline void drag(CameraPilot& pilot, QPointF from, QPointF to,
                 Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
    sendMouse(pilot, QEvent::MouseButtonPress, from, button, button, modifiers);
    sendMouse(pilot, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    sendMouse(pilot, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

inline void sendWheel(CameraPilot& pilot, int delta) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    pilot.dispatchEvent(&event);
}

inline void sendKey(CameraPilot& pilot, QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    pilot.dispatchEvent(&event);
}

}  // namespace TolvTest
