/*
 * Keeps three rows of numeric editors in step with the box shown by a render widget. A typed value
 * goes from a CoordinatesWidget to an edit handler, which writes the box's scene node and emits
 * the box's own "finished" signal. That signal, just like the end of a drag, runs the matching
 * show method, which reads the node back into the editor with the editor's signals blocked, and
 * there the round ends. Boxes come and go during the widget's life, so the current one is fetched
 * from the render widget at each use, and the connections to it are stored so that they can be
 * dropped.
 */
#include "gui/widgets/boundingboxwidget.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/widgets/coordinateswidget.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgreMatrix3.h>
#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreSceneNode.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>

#include <cfloat>

namespace {

void configure(CoordinatesWidget* editor, double minimum, double maximum, double step,
               const QString& suffix, bool wrapping) {
    for (int i = 0; i < 3; ++i) {
        QDoubleSpinBox* box = editor->spinBoxes[i];
        // Narrowing the range can move the current value, for example from 0 up to the smallest
        // size, and that must not be reported as an edit.
        const QSignalBlocker block(box);
        // The decimals come before the range because a spin box rounds its limits to the decimals
        // it has at that moment: with the default of two, a minimum of 0.001 would become 0.
        box->setDecimals(6);
        box->setRange(minimum, maximum);
        box->setSingleStep(step);
        box->setSuffix(suffix);
        box->setWrapping(wrapping);
        // The row's single check box takes the place of these. They stay ticked, so the spin boxes
        // beside them are not disabled by them.
        editor->checkBoxes[i]->hide();
    }
}

}  // namespace

BoundingBoxWidget::BoundingBoxWidget(BoundingBoxRenderWidget* renderWidget, QWidget* parent,
                                     Qt::WindowFlags flags)
    : QWidget(parent, flags), renderWidget(renderWidget) {
    const WorkspaceDocument* document =
        Application::instance() ? Application::instance()->workspaceDocument() : nullptr;
    // Without a document the accuracy is 0, so the smallest size and the steps of centre and size
    // are 0, and no unit is shown.
    const double accuracy = document ? document->accuracy() : 0.0;
    const QString unit = document ? document->unitOfMeasurement() : QString();

    centerCheckBox = new QCheckBox(tr("Center:"), this);
    centerCheckBox->setObjectName(QStringLiteral("CenterCoordinatesEnabledCheckBox"));
    centerWidget = new CoordinatesWidget(this);
    centerWidget->setObjectName(QStringLiteral("CenterCoordinatesWidget"));
    sizeCheckBox = new QCheckBox(tr("Size:"), this);
    sizeCheckBox->setObjectName(QStringLiteral("SizeCoordinatesEnabledCheckBox"));
    sizeWidget = new CoordinatesWidget(this);
    sizeWidget->setObjectName(QStringLiteral("SizeCoordinatesWidget"));
    rotationCheckBox = new QCheckBox(tr("Rotation:"), this);
    rotationCheckBox->setObjectName(QStringLiteral("RotationCoordinatesEnabledCheckBox"));
    rotationWidget = new CoordinatesWidget(this);
    rotationWidget->setObjectName(QStringLiteral("RotationCoordinatesWidget"));

    configure(centerWidget, -DBL_MAX, DBL_MAX, accuracy, unit, false);
    configure(sizeWidget, accuracy, DBL_MAX, accuracy, unit, false);
    // Wrapping joins the two ends of the circle: a step up from 180 continues at -180.
    configure(rotationWidget, -180, 180, 0.1, QString(QChar(0xB0)), true);
    for (QWidget* control :
         std::initializer_list<QWidget*>{centerCheckBox, centerWidget, sizeCheckBox, sizeWidget,
                                         rotationCheckBox, rotationWidget})
        control->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(centerCheckBox, 0, 0);
    layout->addWidget(centerWidget, 0, 1);
    layout->addWidget(sizeCheckBox, 1, 0);
    layout->addWidget(sizeWidget, 1, 1);
    layout->addWidget(rotationCheckBox, 2, 0);
    layout->addWidget(rotationWidget, 2, 1);
    setObjectName(QStringLiteral("BoundingBoxWidget"));
    setWindowTitle(tr("Bounding Box"));

    if (renderWidget) {
        connect(renderWidget, &BoundingBoxRenderWidget::boundingBoxCreated, this,
                &BoundingBoxWidget::onBoxCreated);
        connect(renderWidget, &BoundingBoxRenderWidget::boundingBoxDestroyed, this,
                &BoundingBoxWidget::onBoxDestroyed);
    }
    // The handlers are connected after the editors have been configured, so nothing done during
    // set-up reaches them.
    for (QCheckBox* checkBox : {centerCheckBox, sizeCheckBox, rotationCheckBox})
        connect(checkBox, &QCheckBox::toggled, this, &BoundingBoxWidget::onMaskChanged);
    connect(centerWidget, &CoordinatesWidget::valueChanged, this,
            &BoundingBoxWidget::onCenterEdited);
    connect(sizeWidget, &CoordinatesWidget::valueChanged, this, &BoundingBoxWidget::onSizeEdited);
    connect(rotationWidget, &CoordinatesWidget::valueChanged, this,
            &BoundingBoxWidget::onRotationEdited);
}

BoundingBoxWidget::~BoundingBoxWidget() {
    // The lambdas connected to the box use the row widgets, which are deleted with the QWidget
    // base; dropping the connections here comes before that.
    disconnectBox();
}

// Combines the ticked rows as bits, so centre and rotation without size give 1 | 4 = 5. Only the
// ticks count, not whether a row is enabled at the moment.
int BoundingBoxWidget::interactionMask() const {
    return (centerCheckBox->isChecked() ? 1 : 0) | (sizeCheckBox->isChecked() ? 2 : 0) |
           (rotationCheckBox->isChecked() ? 4 : 0);
}

// The editor needs both the row enabled and its check box ticked, so enabling a row whose box is
// unticked leaves its editor disabled.
void BoundingBoxWidget::setRowEnabled(QCheckBox* checkBox, CoordinatesWidget* editor,
                                      bool enabled) {
    checkBox->setEnabled(enabled);
    editor->setEnabled(enabled && checkBox->isChecked());
}

void BoundingBoxWidget::disconnectBox() {
    for (QMetaObject::Connection& connection : boxConnections) {
        disconnect(connection);
        // The emptied handle makes a repeated call do nothing, which matters because both the
        // creation and the destruction of a box come through here.
        connection = QMetaObject::Connection();
    }
}

void BoundingBoxWidget::onBoxCreated() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box) return;
    // If connections to an earlier box remained, overwriting their handles below would leave them
    // in place with no way to remove them.
    disconnectBox();
    setRowEnabled(centerCheckBox, centerWidget, true);
    setRowEnabled(sizeCheckBox, sizeWidget, true);
    setRowEnabled(rotationCheckBox, rotationWidget, true);
    // Passes the present ticks, perhaps set while there was no box, on to the new box.
    onMaskChanged();
    // For each tool, the start of a drag locks its row so that typing cannot compete with the
    // mouse, and the end refreshes the editor before unlocking it. The "finished" handlers also
    // run after a typed edit, since the edit handlers emit the same signals.
    boxConnections[0] = connect(box, &BoundingBoxRenderObject::translationStarted, this,
                                [this] { setRowEnabled(centerCheckBox, centerWidget, false); });
    boxConnections[1] = connect(box, &BoundingBoxRenderObject::translationFinished, this, [this] {
        showCenter();
        setRowEnabled(centerCheckBox, centerWidget, true);
    });
    boxConnections[2] = connect(box, &BoundingBoxRenderObject::rescalingStarted, this,
                                [this] { setRowEnabled(sizeCheckBox, sizeWidget, false); });
    boxConnections[3] = connect(box, &BoundingBoxRenderObject::rescalingFinished, this, [this] {
        showSize();
        setRowEnabled(sizeCheckBox, sizeWidget, true);
    });
    boxConnections[4] = connect(box, &BoundingBoxRenderObject::rotationStarted, this,
                                [this] { setRowEnabled(rotationCheckBox, rotationWidget, false); });
    boxConnections[5] = connect(box, &BoundingBoxRenderObject::rotationFinished, this, [this] {
        showRotation();
        setRowEnabled(rotationCheckBox, rotationWidget, true);
    });
}

void BoundingBoxWidget::onBoxDestroyed() {
    disconnectBox();
    for (QWidget* control :
         std::initializer_list<QWidget*>{centerCheckBox, centerWidget, sizeCheckBox, sizeWidget,
                                         rotationCheckBox, rotationWidget})
        control->setEnabled(false);
}

void BoundingBoxWidget::onMaskChanged() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box) return;
    // The mask is written first so that the reset and the update below work with the new tools.
    // The drag state is cleared because the face or handle being held may belong to a tool that
    // has just been switched off.
    box->enabledTools = interactionMask();
    box->dragMode = BoundingBoxRenderObject::NoDrag;
    box->activeFace = box->activeHandle = -1;
    box->resetHandles();
    box->update(true);
}

void BoundingBoxWidget::showCenter() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->rootNode) return;
    // setValue() emits valueChanged even when nothing changed. Unblocked, it would call
    // onCenterEdited(), which emits translationFinished, which leads back here without end. The
    // size and rotation editors need their blockers for the same reason.
    const QSignalBlocker block(centerWidget);
    centerWidget->setValue(box->rootNode->getPosition());
}

void BoundingBoxWidget::showSize() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->boxNode) return;
    const QSignalBlocker block(sizeWidget);
    // The node's scale is half the box's size: a scale of (1.5, 1, 0.5) is shown as 3, 2, 1.
    // onSizeEdited() halves it again, and the two factors must stay in step.
    sizeWidget->setValue(box->boxNode->getScale() * 2);
}

void BoundingBoxWidget::showRotation() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->rootNode) return;
    Ogre::Matrix3 rotation;
    box->rootNode->getOrientation().ToRotationMatrix(rotation);
    Ogre::Radian x, y, z;
    // The order must match FromEulerAnglesXYZ() in onRotationEdited(). The angles can still differ
    // from those typed, as Y comes back between -90 and 90: a typed (0, 120, 0) returns as Y 60
    // with X and Z at 180 or -180, which is the same orientation.
    rotation.ToEulerAnglesXYZ(x, y, z);
    const QSignalBlocker block(rotationWidget);
    rotationWidget->setValue(Ogre::Vector3(x.valueDegrees(), y.valueDegrees(), z.valueDegrees()));
}

void BoundingBoxWidget::onCenterEdited() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->rootNode) return;
    box->rootNode->setPosition(centerWidget->value());
    // Emitted on the box's behalf, so a typed centre reaches listeners in the same way as a
    // finished drag.
    emit box->translationFinished();
}

void BoundingBoxWidget::onSizeEdited() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->boxNode) return;
    box->boxNode->setScale(sizeWidget->value() / 2);
    // The handles are brought up to date before the signal, so its listeners find them matching
    // the new scale.
    box->updateHandles();
    emit box->rescalingFinished();
}

void BoundingBoxWidget::onRotationEdited() {
    BoundingBoxRenderObject* box = renderWidget ? renderWidget->boundingBox() : nullptr;
    if (!box || !box->rootNode) return;
    const Ogre::Vector3 degrees = rotationWidget->value();
    Ogre::Matrix3 rotation;
    rotation.FromEulerAnglesXYZ(Ogre::Degree(degrees.x), Ogre::Degree(degrees.y),
                                Ogre::Degree(degrees.z));
    box->rootNode->setOrientation(Ogre::Quaternion(rotation));
    emit box->rotationFinished();
}
