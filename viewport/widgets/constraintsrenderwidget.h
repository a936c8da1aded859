#pragma once

#include "viewport/widgets/renderwidget.h"

#include <Eigen/Core>

#include <cstdint>

class QLabel;
class QMenu;
class QTimer;

// The render widget of one side of the constraint-based registration: a click on a scan
// puts the point into the first constraint still lacking this side's point (or starts a new
// one); the context menu picks a point or a refined target centre for a chosen constraint,
// or resets one. Every change is an undo command followed by the project's autosave.
// The 3D mouse does not move this widget's camera.
class ConstraintsRenderWidget : public RenderWidget {
    Q_OBJECT

public:
    ConstraintsRenderWidget(int role, const QString& objectName, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = {});
    ~ConstraintsRenderWidget() override;

    void resetConstraint(int index);
    // The scan point hit by a ray (local coordinates of the scene) nearest to the ray's
    // origin, world position in *position; null when nothing is hit.
    TolvOmbrin::Scan* pickScanPoint(const Ogre::Ray& ray, Eigen::Vector3d* position);
    // The target centre near a scan point: the point projected into the scan's bubble view,
    // refined to the corner there and brought back onto the scan.
    bool pickMarker(TolvOmbrin::Scan* scan, const Eigen::Vector3d& point,
                    Eigen::Vector3d* markerPosition);
    // The context menu for a widget position (the caller runs and deletes it).
    QMenu* createContextMenu(const QPoint& position);
    // The note a click that hit no scan point leaves by the cursor for a few seconds.
    QLabel* nothingPlacedTip() const { return mNothingPlacedTip; }

    // Colours of new constraints, in turn over the whole run of the program.
    static const uint32_t constraintColours[12];
    static uint64_t constraintColourCounter;

    int role = 0;
    bool mouseMoved = false;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Ogre::Ray rayUnder(const QPointF& position) const;
    void setPoint(int index, TolvOmbrin::Scan* scan, const Eigen::Vector3d& position);
    void newConstraint(TolvOmbrin::Scan* scan, const Eigen::Vector3d& position);
    void placePoint(TolvOmbrin::Scan* scan, const Eigen::Vector3d& position);
    void showNothingPlacedTip(const QPoint& position);

    QLabel* mNothingPlacedTip = nullptr;  // child, hidden until a click misses
    QTimer* mTipTimer = nullptr;          // child, hides the tip
};
