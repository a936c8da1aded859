/*
 * Maps a mode number to the gizmo axes and camera direction it stands for, and moves poses between
 * the gizmo tool and the number editors. Mode lookups go through one table, which also feeds the
 * mode buttons. Angles are in degrees at the interface, turned about X, Y and Z in the order Rx *
 * Ry * Rz. Writes to the tool or to an editor are made with signals blocked, so a refresh does not
 * come back as an edit.
 */
#include "gui/alignment/gizmomodes.h"

#include "gui/dialogs/iconbutton.h"
#include "gui/widgets/coordinateswidget.h"
#include "viewport/tools/transformsrendertool.h"

#include <Eigen/Geometry>

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include <cmath>

namespace GizmoModes {

namespace {

// The axis masks use bit 1 for X, 2 for Y and 4 for Z. A plane mode turns only about the axis it
// does not move along: XY has translation 3 and rotation 4.
struct ModeRow {
    int translation;
    int rotation;
    Ogre::Vector3 direction;
    const char* icon;
    const char* toolTip;
};

// The index is the mode number, the button id and the value modeForConnexionButton returns, so
// reordering rows changes all three.
const ModeRow kModes[kModeCount] = {
    {7, 7, Ogre::Vector3(-1, -1, 1), ":/Icons/828282/FreeMode.png",
     QT_TRANSLATE_NOOP("GizmoModes", "Free mode")},
    {1 | 2, 4, Ogre::Vector3(0, 0, 1), ":/Icons/828282/XYMode.png",
     QT_TRANSLATE_NOOP("GizmoModes", "XY mode")},
    {2 | 4, 1, Ogre::Vector3(-1, 0, 0), ":/Icons/828282/YZMode.png",
     QT_TRANSLATE_NOOP("GizmoModes", "YZ mode")},
    {1 | 4, 2, Ogre::Vector3(0, -1, 0), ":/Icons/828282/ZXMode.png",
     QT_TRANSLATE_NOOP("GizmoModes", "ZX mode")},
};

const ModeRow* row(int mode) {
    return mode >= 0 && mode < kModeCount ? &kModes[mode] : nullptr;
}

constexpr double kDegree = M_PI / 180.0;

}  // namespace

int translationAxes(int mode) {
    const ModeRow* r = row(mode);
    return r ? r->translation : 0;
}

int rotationAxes(int mode) {
    const ModeRow* r = row(mode);
    return r ? r->rotation : 0;
}

// An unknown mode falls back to the free direction, while the axis lookups give 0. The vector is
// not normalised: free mode has length sqrt(3).
Ogre::Vector3 viewDirection(int mode) {
    const ModeRow* r = row(mode);
    return r ? r->direction : kModes[0].direction;
}

// Opposite views share a mode, since both look at the same plane. An unmapped code gives -1, for
// which the axis lookups return 0.
int modeForConnexionButton(int buttonCode) {
    switch (buttonCode) {
        case 2:
            return 0;  // fit
        case 3:
        case 7:
            return 1;  // top, bottom
        case 4:
        case 5:
            return 2;  // left, right
        case 6:
        case 8:
            return 3;  // front, back
        default:
            return -1;
    }
}

// The buttons belong to the parent, but the returned layout has none until the caller installs it.
// No button is checked here.
QHBoxLayout* createModeButtons(QWidget* parent, QButtonGroup* group) {
    auto* layout = new QHBoxLayout();
    layout->addStretch();
    const int side = parent->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, parent);
    for (int id = 0; id < kModeCount; ++id) {
        auto* button = new QPushButton(parent);
        const QString name = QApplication::translate("GizmoModes", kModes[id].toolTip);
        // Without its picture a mode button shows its name, so the four stay apart.
        setButtonIcon(button, QLatin1String(kModes[id].icon), name);
        button->setIconSize(QSize(side, side));
        button->setToolTip(name);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        group->addButton(button, id);
        layout->addWidget(button);
    }
    group->setExclusive(true);
    layout->addStretch();
    return layout;
}

void configureRotationEditor(CoordinatesWidget* editor) {
    for (QDoubleSpinBox* box : editor->spinBoxes) {
        box->setRange(-180.0, 180.0);
        box->setWrapping(true);
        box->setSingleStep(0.1);
        box->setDecimals(6);
        box->setSuffix(QString(QChar(0x00B0)));
    }
}

Eigen::Matrix3d rotationFromDegrees(const Eigen::Vector3d& angles) {
    return (Eigen::AngleAxisd(angles.x() * kDegree, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(angles.y() * kDegree, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(angles.z() * kDegree, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

// Returns x and z within +-180 and y within +-90, so other triples come back as an equivalent: (0,
// 120, 0) reads as y = 60 with x and z half a turn.
Eigen::Vector3d degreesFromRotation(const Eigen::Matrix3d& m) {
    // R = Rx * Ry * Rz has sin(y) in row 0, column 2; the rest follows from rows 0 and 1.
    const double s = std::max(-1.0, std::min(1.0, m(0, 2)));
    double y = std::asin(s);
    double x = 0.0, z = 0.0;
    // Within rounding of +-90 degrees the entries that separate x from z are noise: such a
    // pose is read as gimbal-locked.
    if (std::abs(s) < 1.0 - 1e-12) {
        x = std::atan2(-m(1, 2), m(2, 2));
        z = std::atan2(-m(0, 1), m(0, 0));
    } else {
        // Gimbal lock: only x + z (or x - z) is defined; z takes 0.
        const double turn = std::atan2(m(1, 0), m(1, 1));
        // At y = 90 turn is x + z, at y = -90 it is z - x. So (30, 90, 20) reads back as (50, 90,
        // 0), and (30, -90, 20) as (10, -90, 0).
        x = s > 0 ? turn : -turn;
        y = s > 0 ? M_PI / 2 : -M_PI / 2;
    }
    return Eigen::Vector3d(x, y, z) / kDegree;
}

namespace {

void setOwn(TransformsRenderTool* tool, const Eigen::Vector3d& position,
            const Eigen::Matrix3d& rotation) {
    if (!tool) return;
    const GizmoPlacement& placement = tool->currentPlacement();
    Eigen::Matrix4d own = Eigen::Matrix4d::Identity();
    // Scale is applied before rotation, along the gizmo's own axes, so replacing position or
    // orientation keeps the current scale.
    own.block<3, 3>(0, 0) = rotation * placement.scale.asDiagonal();
    own.block<3, 1>(0, 3) = position;
    const QSignalBlocker block(tool);
    tool->setOwnTransform(own);
}

}  // namespace

void setGizmoPosition(TransformsRenderTool* tool, const Eigen::Vector3d& position) {
    if (tool) setOwn(tool, position, tool->currentPlacement().orientation.toRotationMatrix());
}

void setGizmoOrientation(TransformsRenderTool* tool, const Eigen::Matrix3d& rotation) {
    if (tool) setOwn(tool, tool->currentPlacement().position, rotation);
}

Eigen::Vector3d gizmoPosition(const TransformsRenderTool* tool) {
    return tool ? tool->currentPlacement().position : Eigen::Vector3d::Zero();
}

Eigen::Vector3d gizmoAngles(const TransformsRenderTool* tool) {
    if (!tool) return Eigen::Vector3d::Zero();
    return degreesFromRotation(tool->currentPlacement().orientation.toRotationMatrix());
}

// Expresses the inverse of the pending move in a frame whose origin is newPivot. A pure shift by
// (1, 0, 0) gives (-1, 0, 0) for any pivot; a rotation also yields an offset that depends on the
// pivot. pendingMove must be invertible.
Eigen::Matrix4d swappedOwnTransform(const Eigen::Matrix4d& pendingMove,
                                    const Eigen::Vector3d& newPivot) {
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift.block<3, 1>(0, 3) = newPivot;
    return shift.inverse() * pendingMove.inverse() * shift;
}

Eigen::Vector3d editorValue(const CoordinatesWidget* editor) {
    return Eigen::Vector3d(editor->spinBoxes[0]->value(), editor->spinBoxes[1]->value(),
                           editor->spinBoxes[2]->value());
}

void showInEditor(CoordinatesWidget* editor, const Eigen::Vector3d& value) {
    for (int i = 0; i < 3; ++i) {
        // Without the block, a listener could read the editor while only some of its boxes hold
        // the new value.
        const QSignalBlocker block(editor->spinBoxes[i]);
        editor->spinBoxes[i]->setValue(value[i]);
    }
}

}  // namespace GizmoModes
