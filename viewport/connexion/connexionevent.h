#pragma once

#include <QEvent>

// A 3D-mouse event: type 3103 carries the six axes (raw counts / 350), type 3104 a view
// command in buttonCode with all axes zero.
class ConnexionEvent : public QEvent {
public:
    static constexpr QEvent::Type Motion = QEvent::Type(3103);
    static constexpr QEvent::Type Button = QEvent::Type(3104);
    static constexpr float kCountsPerUnit = 350.0f;

    // A motion event from six raw counts.
    ConnexionEvent(int tx, int ty, int tz, int rx, int ry, int rz, bool hasTranslation,
                   bool hasRotation);
    // A button event with a view command.
    static ConnexionEvent* makeButton(int buttonCode);

    float tx = 0, ty = 0, tz = 0;
    float rx = 0, ry = 0, rz = 0;
    int buttonCode = 0;
    bool hasTranslation = false;
    bool hasRotation = false;
};
