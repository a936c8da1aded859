#pragma once

#include <QMetaObject>
#include <QWidget>

class BoundingBoxRenderWidget;
class CoordinatesWidget;
class QCheckBox;

// The numeric editor beside a BoundingBoxRenderWidget: rows for the box's centre, size and
// rotation (degrees, X-Y-Z Euler angles), each with a check box that allows that kind of
// interaction on the box in 3D. Typed values move the box at once; when a drag in 3D ends,
// the editors take the box's new values. Without a box every control is disabled. The
// editors' ranges, steps and unit come from the project open at construction. GUI thread
// only.
class BoundingBoxWidget : public QWidget {
    Q_OBJECT

public:
    explicit BoundingBoxWidget(BoundingBoxRenderWidget* renderWidget, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = {});
    ~BoundingBoxWidget() override;

    // Tools the check boxes allow: 1 translation (centre), 2 rescaling (size), 4 rotation.
    int interactionMask() const;

    QCheckBox* centerCheckBox = nullptr;
    CoordinatesWidget* centerWidget = nullptr;
    QCheckBox* sizeCheckBox = nullptr;
    CoordinatesWidget* sizeWidget = nullptr;
    QCheckBox* rotationCheckBox = nullptr;
    CoordinatesWidget* rotationWidget = nullptr;

private:
    void onBoxCreated();
    void onBoxDestroyed();
    void onMaskChanged();
    void onCenterEdited();
    void onSizeEdited();
    void onRotationEdited();
    void showCenter();
    void showSize();
    void showRotation();
    void setRowEnabled(QCheckBox* checkBox, CoordinatesWidget* editor, bool enabled);
    void disconnectBox();

    BoundingBoxRenderWidget* renderWidget;  // not owned
    QMetaObject::Connection boxConnections[6];
};
