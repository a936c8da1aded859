#pragma once

#include <QMouseEvent>
#include <QWidget>

// Whether a mouse movement ends the drag of an interactive tool: the mouse left the view, or
// the movement comes without the left button because its release happened outside the window
// and never reached the view.
inline bool movementEndsToolDrag(const QMouseEvent* event, const QWidget* view) {
    const QPoint p = event->pos();
    return p.x() < 0 || p.x() >= view->width() || p.y() < 0 || p.y() >= view->height() ||
           !(event->buttons() & Qt::LeftButton);
}
