#pragma once

#include <Eigen/Core>
#include <OGRE/OgreVector.h>

class CoordinatesWidget;
class QButtonGroup;
class QHBoxLayout;
class QWidget;
class TransformsRenderTool;

// What the windows that turn or move a group by hand share about their gizmo: the four
// modes (by mode-button id: 0 free, 1 XY, 2 YZ, 3 ZX), the 3D-mouse view buttons that pick
// them, the rotation editor in degrees and the gizmo's pose read and written in double.
namespace GizmoModes {

constexpr int kModeCount = 4;

// Axes a mode leaves open, one bit per axis (x 1, y 2, z 4). A plane mode moves within its
// plane and turns about the plane's normal.
int translationAxes(int mode);
int rotationAxes(int mode);
// Where the view is taken from in a mode, looking at the scans.
Ogre::Vector3 viewDirection(int mode);
// The mode a 3D-mouse view button selects (2 fit, 3 top, 4 left, 5 right, 6 front, 7 bottom,
// 8 back), -1 for any other code.
int modeForConnexionButton(int buttonCode);

// Adds the four checkable mode buttons (ids 0 to 3) to the group and returns the row that
// centres them.
QHBoxLayout* createModeButtons(QWidget* parent, QButtonGroup* group);
// -180 to 180 degrees with wrapping, steps of 0.1, six decimals, suffix "°".
void configureRotationEditor(CoordinatesWidget* editor);

// R = Rx(x) * Ry(y) * Rz(z) for angles in degrees, and back (the y angle in [-90, 90]; at
// +-90 the z angle is 0 and x carries the rest of the turn).
Eigen::Matrix3d rotationFromDegrees(const Eigen::Vector3d& angles);
Eigen::Vector3d degreesFromRotation(const Eigen::Matrix3d& rotation);

// The gizmo's own position and orientation (the group node's, applied about the pivot), set
// in double with the gizmo's signals blocked, so no receiver hears of it.
void setGizmoPosition(TransformsRenderTool* tool, const Eigen::Vector3d& position);
void setGizmoOrientation(TransformsRenderTool* tool, const Eigen::Matrix3d& rotation);
Eigen::Vector3d gizmoPosition(const TransformsRenderTool* tool);
Eigen::Vector3d gizmoAngles(const TransformsRenderTool* tool);

// The gizmo's own transform that undoes a pending move after Swap: `pendingMove` is what
// the gizmo applied to the old moving group about its pivot (T(p1) * N * T(-p1)); the new
// moving group (the old fixed one) gets its inverse about the new pivot p2, so the two
// groups keep their relative placement: T(-p2) * pendingMove^-1 * T(p2).
Eigen::Matrix4d swappedOwnTransform(const Eigen::Matrix4d& pendingMove,
                                    const Eigen::Vector3d& newPivot);

// The editor's three values, read in double (the editor's own signal carries floats).
Eigen::Vector3d editorValue(const CoordinatesWidget* editor);
// Writes the values without the editor's signals.
void showInEditor(CoordinatesWidget* editor, const Eigen::Vector3d& value);

}  // namespace GizmoModes
