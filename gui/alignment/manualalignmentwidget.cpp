/*
 * Lets the user place one scan group against another by hand, keeping two number editors and the
 * viewport's gizmo in step. A drag reaches the editors when it finishes, and typed values go
 * straight to the gizmo; both directions write without signals, so neither sets off the other. The
 * project stays unchanged until apply(), which reads the pending transform, resets the gizmo and
 * records the move as one undo step. The gizmo belongs to the render widget and can come and go,
 * so its connections are made anew for each one.
 */
#include "gui/alignment/manualalignmentwidget.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/gizmomodes.h"
#include "gui/alignment/grouptransformrecord.h"
#include "gui/alignment/sceneview.h"
#include "gui/dialogs/iconbutton.h"
#include "gui/widgets/coordinateswidget.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cfloat>

namespace {

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

}  // namespace

ManualAlignmentWidget::ManualAlignmentWidget(TransformToolsRenderWidget* renderWidget,
                                             QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_renderWidget(renderWidget) {
    // Registers the enum by name so that modeChanged can also be delivered through queued
    // connections.
    qRegisterMetaType<ManualAlignmentWidget::Mode>("ManualAlignmentWidget::Mode");
    setObjectName(QStringLiteral("ManualAlignmentWidget"));
    setWindowTitle(tr("Manual Alignment"));
    const WorkspaceDocument* doc = document();
    const double accuracy = doc ? doc->accuracy() : 0.0;
    const QString unit = doc ? doc->unitOfMeasurement() : QString();

    m_modeButtons = new QButtonGroup(this);
    QHBoxLayout* modeRow = GizmoModes::createModeButtons(this, m_modeButtons);

    m_translation = new CoordinatesWidget(this);
    m_translation->setObjectName(QStringLiteral("TranslationCoordinatesWidget"));
    for (QDoubleSpinBox* box : m_translation->spinBoxes) {
        // A double spin box starts out limited to 0 to 99.99, which would cut off negative and
        // large shifts.
        box->setRange(-DBL_MAX, DBL_MAX);
        box->setSingleStep(accuracy);
        box->setDecimals(6);
        box->setSuffix(unit);
    }
    // Both editors stay disabled until a gizmo exists to take their values;
    // onTransformToolsCreated() enables them.
    m_translation->setEnabled(false);

    m_shiftButton = new QPushButton(this);
    setButtonIcon(m_shiftButton, QStringLiteral(":/Icons/828282/Center.png"), tr("Shift"));
    m_shiftButton->setObjectName(QStringLiteral("MoveSourceOnTargetButton"));
    m_shiftButton->setToolTip(tr("Shift Moving Scan on Fixed Scan"));
    m_shiftButton->setEnabled(false);
    m_shiftButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    m_rotation = new CoordinatesWidget(this);
    m_rotation->setObjectName(QStringLiteral("RotationCoordinatesWidget"));
    GizmoModes::configureRotationEditor(m_rotation);
    m_rotation->setEnabled(false);

    m_applyButton = new QPushButton(QIcon(QStringLiteral(":/Icons/828282/Merge.png")),
                                    tr("Manual alignment"), this);
    m_applyButton->setObjectName(QStringLiteral("ManualAlignmentButton"));
    m_applyButton->setEnabled(false);

    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(tr("Translation:"), this), 0, 0);
    grid->addWidget(m_translation, 0, 1);
    grid->addWidget(m_shiftButton, 0, 2);
    grid->addWidget(new QLabel(tr("Rotation:"), this), 1, 0);
    grid->addWidget(m_rotation, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(modeRow);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addWidget(createSeparatorLine(this));
    layout->addWidget(m_applyButton);

    connect(this, &ManualAlignmentWidget::modeChanged, this, &ManualAlignmentWidget::onModeChanged);
    // A switch between modes toggles two buttons, the one released and the one pressed. Only the
    // pressed one sets the mode.
    connect(m_modeButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) setMode(Mode(id));
    });
    if (m_renderWidget) {
        connect(m_renderWidget, &TransformToolsRenderWidget::transformToolsCreated, this,
                &ManualAlignmentWidget::onTransformToolsCreated);
        connect(m_renderWidget, &TransformToolsRenderWidget::transformToolsDestroyed, this,
                &ManualAlignmentWidget::onTransformToolsDestroyed);
    }
    for (CoordinatesWidget* editor : {m_translation, m_rotation})
        connect(editor, &CoordinatesWidget::coordinateToggled, this,
                &ManualAlignmentWidget::writeAxesMask);
    connect(m_translation, &CoordinatesWidget::valueChanged, this,
            &ManualAlignmentWidget::onTranslationEdited);
    connect(m_rotation, &CoordinatesWidget::valueChanged, this,
            &ManualAlignmentWidget::onRotationEdited);
    connect(m_shiftButton, &QPushButton::clicked, this,
            &ManualAlignmentWidget::shiftMovingScanOnFixedScan);
    connect(m_applyButton, &QPushButton::clicked, this, &ManualAlignmentWidget::apply);

    // Comes after the connections because setMode() only stores the mode and emits;
    // onModeChanged() is what checks the button and sets the axis boxes.
    setMode(XY);
    // A gizmo the view made before this tool existed is followed too.
    if (m_renderWidget && m_renderWidget->transformTools()) onTransformToolsCreated();
}

// The lambdas behind these connections use the editors, so they are cut before the destruction of
// the panel goes on. Disconnecting a handle that was never set or is already cut does nothing.
ManualAlignmentWidget::~ManualAlignmentWidget() {
    for (QMetaObject::Connection& c : m_toolConnections) disconnect(c);
}

// The scan is kept as a plain pointer. Shifting and applying therefore look up both groups in the
// project again instead of relying on the state the buttons had.
void ManualAlignmentWidget::setScan(int role, TolvOmbrin::Scan* scan,
                                    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud) {
    RoleScan& slot = m_roles[size_t(checkedRoleIndex(RegistrationRole(role)))];
    slot.scan = scan;
    slot.cloud = cloud;
    updateButtons();
}

// These two buttons follow the chosen scans, while the editors follow the gizmo. The apply button
// can thus be enabled with no gizmo present, which is why apply() checks for one.
void ManualAlignmentWidget::updateButtons() {
    const bool ready = rolesJoinTwoGroups(m_roles);
    m_shiftButton->setEnabled(ready);
    m_applyButton->setEnabled(ready);
}

// The single way to change the mode, whether from a button, the 3D mouse or code. Repeating the
// current mode returns early, and the mode is stored before the signal goes out, so a receiver
// that calls back with the same mode causes no loop.
void ManualAlignmentWidget::setMode(Mode mode) {
    if (int(mode) == m_mode || int(mode) < 0 || int(mode) >= GizmoModes::kModeCount) return;
    m_mode = int(mode);
    emit modeChanged(mode);
}

void ManualAlignmentWidget::onModeChanged(Mode mode) {
    if (QAbstractButton* button = m_modeButtons->button(int(mode))) {
        // Blocks the group rather than the button: idToggled stays silent, while the button still
        // redraws itself and the group still releases the previous one.
        const QSignalBlocker block(m_modeButtons);
        button->setChecked(true);
    }
    const int open[2] = {GizmoModes::translationAxes(int(mode)),
                         GizmoModes::rotationAxes(int(mode))};
    CoordinatesWidget* editors[2] = {m_translation, m_rotation};
    for (int e = 0; e < 2; ++e)
        for (int axis = 0; axis < 3; ++axis) {
            QCheckBox* box = editors[e]->checkBoxes[axis];
            // Bit 0 is x, bit 1 is y, bit 2 is z. In XY mode the translation bits are 3, which
            // opens x and y, and the rotation bits are 4, which opens z alone.
            const bool on = (open[e] >> axis) & 1;
            box->setEnabled(on);
            box->setChecked(on);
        }
}

// Packs the six axis boxes into one number, translation in bits 0 to 2 and rotation in bits 3 to
// 5. XY mode with its boxes untouched gives 1 + 2 + 32 = 35.
int ManualAlignmentWidget::axesMask() const {
    int mask = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (m_translation->checkBoxes[axis]->isChecked()) mask |= 1 << axis;
        if (m_rotation->checkBoxes[axis]->isChecked()) mask |= 8 << axis;
    }
    return mask;
}

// Rewrites the whole mask from the boxes on each toggle, so it cannot drift from what the panel
// shows. Without a gizmo nothing is lost, since onTransformToolsCreated() writes the mask again.
void ManualAlignmentWidget::writeAxesMask() {
    TransformsRenderTool* tool = m_renderWidget ? m_renderWidget->transformTools() : nullptr;
    if (!tool) return;
    tool->axisMask = axesMask();
    tool->updateRailsVisibility();
}

void ManualAlignmentWidget::onTransformToolsCreated() {
    TransformsRenderTool* tool = m_renderWidget->transformTools();
    if (!tool) return;
    // Drops the connections to an earlier gizmo first. If this runs twice for the same gizmo, each
    // drag would otherwise be handled twice.
    for (QMetaObject::Connection& c : m_toolConnections) disconnect(c);
    m_translation->setEnabled(true);
    m_rotation->setEnabled(true);
    writeAxesMask();
    // The editor is locked while its part of the gizmo is dragged, so typing cannot compete with
    // the drag. It opens again after the final pose has been written into it.
    m_toolConnections[0] = connect(tool, &TransformsRenderTool::translationStarted, this,
                                   [this] { m_translation->setEnabled(false); });
    m_toolConnections[1] =
        connect(tool, &TransformsRenderTool::translationFinished, this, [this, tool] {
            GizmoModes::showInEditor(m_translation, GizmoModes::gizmoPosition(tool));
            m_translation->setEnabled(true);
        });
    m_toolConnections[2] = connect(tool, &TransformsRenderTool::rotationStarted, this,
                                   [this] { m_rotation->setEnabled(false); });
    m_toolConnections[3] =
        connect(tool, &TransformsRenderTool::rotationFinished, this, [this, tool] {
            GizmoModes::showInEditor(m_rotation, GizmoModes::gizmoAngles(tool));
            m_rotation->setEnabled(true);
        });
}

void ManualAlignmentWidget::onTransformToolsDestroyed() {
    for (QMetaObject::Connection& c : m_toolConnections) disconnect(c);
    m_translation->setEnabled(false);
    m_rotation->setEnabled(false);
}

// Sets the full position rather than adding to it, and reads all three values again in double
// instead of using what the signal carries.
void ManualAlignmentWidget::onTranslationEdited() {
    TransformsRenderTool* tool = m_renderWidget ? m_renderWidget->transformTools() : nullptr;
    GizmoModes::setGizmoPosition(tool, GizmoModes::editorValue(m_translation));
}

// All three angles are combined into one matrix, so editing one of them replaces the whole
// orientation.
void ManualAlignmentWidget::onRotationEdited() {
    TransformsRenderTool* tool = m_renderWidget ? m_renderWidget->transformTools() : nullptr;
    GizmoModes::setGizmoOrientation(
        tool, GizmoModes::rotationFromDegrees(GizmoModes::editorValue(m_rotation)));
}

// Moves by the difference between the two scanner positions: with the fixed one at (5, 0, 1) and
// the moving one at (2, 1, 1), the shift is (3, -1, 0). Both are taken from the project's
// transforms, not the pending ones, so the result replaces an earlier translation and a second
// click changes nothing. The rotation is left as it is.
void ManualAlignmentWidget::shiftMovingScanOnFixedScan() {
    const WorkspaceDocument* doc = document();
    if (!doc) return;
    const std::array<int, 2> groups = findGroupIndices(*doc, m_roles);
    if (groups[0] < 0 || groups[1] < 0) return;  // a scan left the project
    const TolvOmbrin::Scan& fixed = *m_roles[0].scan;
    const TolvOmbrin::Scan& moving = *m_roles[1].scan;
    const Eigen::Vector3d shift = SceneView::scannerPosition(fixed, fixed.transform) -
                                  SceneView::scannerPosition(moving, moving.transform);
    // Written in double, then told once, as a typed value is.
    GizmoModes::showInEditor(m_translation, shift);
    onTranslationEdited();
}

void ManualAlignmentWidget::apply() {
    Application* app = Application::instance();
    WorkspaceDocument* doc = document();
    if (!app || !doc || !m_renderWidget || !m_renderWidget->transformTools()) return;
    const std::array<int, 2> groups = findGroupIndices(*doc, m_roles);
    // Both scans must still be in the project, in two different groups.
    if (groups[0] < 0 || groups[1] < 0 || groups[0] == groups[1]) return;
    const TolvOmbrin::ScansGroup* fixed = doc->groups()[size_t(groups[0])].get();
    const TolvOmbrin::ScansGroup* moving = doc->groups()[size_t(groups[1])].get();

    // The group's pending placement, in double and world coordinates: the scans carry the
    // project's transforms, the group's node only what the user has not applied yet.
    const Eigen::Matrix4d transform = m_renderWidget->currentWorldTransform();
    // The gizmo goes back to no change before the project moves the group, so a view that
    // rebuilds its gizmo on the project's signals starts from the new placement.
    resetGizmo();
    // The operation is built as an argument, so its snapshots are taken before the group moves.
    // Index 1 is the moving role; the fixed group and its points stay where they are.
    recordGroupTransform(
        tr("%1 aligned (manual) with %2")
            .arg(QString::fromStdString(moving->name), QString::fromStdString(fixed->name)),
        groups[1], transform, makeAlignmentOperation(m_roles, transform),
        FollowingPoints::MovingRole);
}

// Zero angles give the identity rotation, so after both calls the gizmo holds no pending change.
// The editors are cleared silently and therefore have to be passed on to the gizmo by hand.
void ManualAlignmentWidget::resetGizmo() {
    GizmoModes::showInEditor(m_translation, Eigen::Vector3d::Zero());
    GizmoModes::showInEditor(m_rotation, Eigen::Vector3d::Zero());
    onTranslationEdited();
    onRotationEdited();
}

// Goes through setMode(), so the mode buttons and axis boxes follow the 3D mouse as they follow a
// click. Codes without a mode give -1 and are ignored, and the event reaches the base class in
// either case.
bool ManualAlignmentWidget::event(QEvent* event) {
    if (event->type() == ConnexionEvent::Button) {
        const int mode =
            GizmoModes::modeForConnexionButton(static_cast<ConnexionEvent*>(event)->buttonCode);
        if (mode >= 0) setMode(Mode(mode));
    }
    return QWidget::event(event);
}
