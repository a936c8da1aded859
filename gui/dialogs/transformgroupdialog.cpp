/*
 * Keeps the chosen scan, the gizmo at its scanner and the rotation editor in step. Choosing a scan
 * loads it, shows it in the dialog's scene and rebuilds the gizmo; the gizmo's creation and
 * destruction switch the editor and the Apply button. Edits change only a pending rotation, which
 * apply() reads, clears from the gizmo and hands to recordGroupTransform(). The project's change
 * signal then arrives in onScanTransformChanged(), which moves the scan and places the gizmo anew.
 * m_scene is null once the dialog is closed, so the handlers that use it test it first.
 */
#include "gui/dialogs/transformgroupdialog.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/gizmomodes.h"
#include "gui/alignment/grouptransformrecord.h"
#include "gui/alignment/scanloading.h"
#include "gui/alignment/sceneview.h"
#include "gui/scenetree/groupstreemodel.h"
#include "gui/widgets/coordinateswidget.h"
#include "gui/widgets/scanselectionwidget.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace {

const char* const kSceneName = "TransformGroup_Scene";

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

Settings* settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

// Compares addresses and does not read through group, so it can also be asked about a group that
// has left the document; the answer is then -1.
int groupIndexOf(const WorkspaceDocument& doc, const TolvOmbrin::ScansGroup* group) {
    for (int g = 0; g < doc.groupCount(); ++g)
        if (doc.groups()[size_t(g)].get() == group) return g;
    return -1;
}

}  // namespace

TransformGroupDialog::TransformGroupDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    m_model = new GroupsTreeModel(this);
    m_model->connectToDocument();
    m_selection = new ScanSelectionWidget(m_model, this);
    m_renderWidget = new TransformToolsRenderWidget(QStringLiteral("TGDRenderWidget"), this);
    m_modeButtons = new QButtonGroup(this);
    m_rotation = new CoordinatesWidget(this);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Apply, this);
    m_applyButton = m_buttonBox->button(QDialogButtonBox::Apply);

    if (WorkspaceDocument* doc = document()) {
        connect(doc, &WorkspaceDocument::groupInserted, this,
                &TransformGroupDialog::onGroupInserted);
        connect(doc, &WorkspaceDocument::groupAboutToBeRemoved, this,
                &TransformGroupDialog::onGroupAboutToBeRemoved);
        connect(doc, &WorkspaceDocument::scanTransformChanged, this,
                &TransformGroupDialog::onScanTransformChanged);
    }
    connect(m_selection, &ScanSelectionWidget::currentGroupChanged, this,
            &TransformGroupDialog::onCurrentGroupChanged);
    connect(m_selection, &ScanSelectionWidget::currentScanChanged, this,
            &TransformGroupDialog::onCurrentScanChanged);
    connect(m_renderWidget, &TransformToolsRenderWidget::transformToolsCreated, this,
            &TransformGroupDialog::onTransformToolsCreated);
    connect(m_renderWidget, &TransformToolsRenderWidget::transformToolsDestroyed, this,
            &TransformGroupDialog::onTransformToolsDestroyed);
    // Both camera choices are stored as plain ints under keys of this dialog's own and read back
    // at the end of the constructor.
    connect(m_renderWidget, &RenderWidget::cameraControllerTypeChanged, this,
            [](CameraPilot::ControllerType type) {
                if (Settings* s = settings())
                    s->set("Rendering", "TransformGroupDialogCameraControllerType", int(type));
            });
    connect(m_renderWidget, &RenderWidget::cameraProjectionModeChanged, this,
            [](CameraPilot::ProjectionMode mode) {
                if (Settings* s = settings())
                    s->set("Rendering", "TransformGroupDialogCameraProjectionMode", int(mode));
            });
    // Connected before the ZX button is checked below, so that first check already runs
    // onModeToggled() and sets the axis boxes.
    connect(m_modeButtons, &QButtonGroup::idToggled, this, &TransformGroupDialog::onModeToggled);
    connect(m_rotation, &CoordinatesWidget::valueChanged, this,
            &TransformGroupDialog::onRotationEdited);
    connect(m_rotation, &CoordinatesWidget::coordinateToggled, this,
            &TransformGroupDialog::writeAxesMask);
    connect(m_applyButton, &QPushButton::clicked, this, &TransformGroupDialog::apply);

    // Made before the first mode is checked, because viewFromMode() returns early while the render
    // widget has no scene.
    m_scene = SceneView::createViewScene(m_renderWidget, kSceneName, true);

    QHBoxLayout* modeRow = GizmoModes::createModeButtons(this, m_modeButtons);
    // Plane modes turn about the plane's normal; the view starts looking along y.
    m_modeButtons->button(ZX)->setChecked(true);

    GizmoModes::configureRotationEditor(m_rotation);
    // There is no gizmo to turn yet; onTransformToolsCreated() enables the editor when one
    // appears.
    m_rotation->setEnabled(false);
    m_rotation->setObjectName(QStringLiteral("RotationCoordinatesWidget"));
    m_applyButton->setEnabled(false);

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(tr("Group:"), frame), 0, 0);
    grid->addWidget(m_selection, 0, 1);
    grid->addWidget(m_renderWidget, 1, 0, 1, 2);
    grid->addLayout(modeRow, 2, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Rotation:"), frame), 3, 0);
    grid->addWidget(m_rotation, 3, 1);
    grid->addWidget(createSeparatorLine(frame), 4, 0, 1, 2);
    grid->addWidget(m_buttonBox, 5, 0, 1, 2);
    grid->setRowStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("TransformGroupDialog"));
    setWindowTitle(tr("Transform Group"));

    if (Settings* s = settings()) {
        m_renderWidget->setCameraControllerType(
            s->getInt("Rendering", "TransformGroupDialogCameraControllerType"));
        m_renderWidget->setCameraProjectionMode(
            s->getInt("Rendering", "TransformGroupDialogCameraProjectionMode"));
    }
}

// The rotation connections are cut first, because releaseScene() drops the gizmo they come from.
TransformGroupDialog::~TransformGroupDialog() {
    disconnect(m_rotationStarted);
    disconnect(m_rotationFinished);
    releaseScene();
}

// Runs on close and again on destruction; the second call finds m_scene null and returns. The name
// is copied first because the view scene is destroyed by name, and m_scene is cleared before that,
// so a handler called during the teardown sees no scene.
void TransformGroupDialog::releaseScene() {
    if (!m_scene) return;
    const std::string name = m_scene->name();
    m_scene = nullptr;
    SceneView::destroyViewScene(m_renderWidget, name);  // drops the gizmo first
}

// The scene is made only in the constructor, so after a close m_scene stays null for the rest of
// the dialog's life.
void TransformGroupDialog::closeEvent(QCloseEvent* event) {
    releaseScene();
    event->accept();
}

// Takes the Connexion device's motion and button events and leaves the others to QDialog. They
// count as handled even when this window is not active, so they are swallowed here without moving
// the view.
bool TransformGroupDialog::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != ConnexionEvent::Motion && type != ConnexionEvent::Button)
        return QDialog::event(event);
    if (isActiveWindow()) {
        QCoreApplication::sendEvent(m_renderWidget, event);
        if (type == ConnexionEvent::Button) {
            // A button code without a mode of its own finds no button and changes nothing.
            // Otherwise checking the button goes through onModeToggled(), just as a click does.
            const int mode =
                GizmoModes::modeForConnexionButton(static_cast<ConnexionEvent*>(event)->buttonCode);
            if (QAbstractButton* button = m_modeButtons->button(mode)) button->setChecked(true);
        }
    }
    return true;
}

// Axis 0 gives 8, axis 1 gives 16 and axis 2 gives 32; with x and z checked the mask is 8 + 32 =
// 40.
int TransformGroupDialog::rotationAxesMask() const {
    int mask = 0;
    for (int axis = 0; axis < 3; ++axis)
        if (m_rotation->checkBoxes[axis]->isChecked()) mask |= 8 << axis;
    return mask;
}

// Without a gizmo the boxes simply keep their state; onTransformToolsCreated() calls this again,
// so the mask of a new gizmo matches them.
void TransformGroupDialog::writeAxesMask() {
    TransformsRenderTool* tool = m_renderWidget->transformTools();
    if (!tool) return;
    tool->axisMask = rotationAxesMask();
    tool->updateRailsVisibility();
}

// A change of mode also reports the button that goes off; only the one that goes on is handled.
// Bit n of the value from rotationAxes() opens axis n: with 4 (binary 100) the z box is enabled
// and checked, while x and y are disabled and cleared.
void TransformGroupDialog::onModeToggled(int id, bool checked) {
    if (!checked) return;
    const int open = GizmoModes::rotationAxes(id);
    for (int axis = 0; axis < 3; ++axis) {
        QCheckBox* box = m_rotation->checkBoxes[axis];
        const bool on = (open >> axis) & 1;
        box->setEnabled(on);
        box->setChecked(on);
    }
    viewFromMode();
}

// Called on a change of mode and, from the event loop, after a change of scan. With no scan chosen
// the list passed to viewFrom() is empty.
void TransformGroupDialog::viewFromMode() {
    if (!m_renderWidget->scene()) return;
    std::vector<TolvOmbrin::Scan*> scans;
    if (TolvOmbrin::Scan* scan = m_selection->currentScan()) scans.push_back(scan);
    m_renderWidget->viewFrom(scans, GizmoModes::viewDirection(m_modeButtons->checkedId()));
    m_renderWidget->updatePivotPoint();
    m_renderWidget->updateOrthoWindow();
}

// Gives the new group its node at once; showScan() makes one itself for a group that has none.
void TransformGroupDialog::onGroupInserted(int, TolvOmbrin::ScansGroup* group) {
    if (m_scene) m_scene->createGroupNode(group);
}

void TransformGroupDialog::onGroupAboutToBeRemoved(int, TolvOmbrin::ScansGroup* group) {
    if (!m_scene) return;
    // The selection's model is itself dropping the group now: ask the gizmo, not the
    // selection, whether it sits on it.
    TransformsRenderTool* tool = m_renderWidget->transformTools();
    // The gizmo sits on this group's node, so it has to go before dropGroup() takes the group out
    // of the scene.
    if (tool && tool->manipulatedNode() == m_scene->groupNode(group))
        m_renderWidget->destroyTransformTools();
    SceneView::dropGroup(*m_scene, group);
}

void TransformGroupDialog::onCurrentGroupChanged(TolvOmbrin::ScansGroup*) {
    // No scan is chosen yet: the origin until one is.
    m_renderWidget->setWorldPivot(Eigen::Vector3d::Zero());
    updateApplyButton();
}

// Only a Loaded scan goes on to the view. Loading can let other events run, so afterwards the
// dialog may be gone or another scan chosen; both are checked before the result is used, the
// dialog first because the second check reads a member.
void TransformGroupDialog::onCurrentScanChanged(TolvOmbrin::Scan* scan) {
    if (scan) {
        QPointer<TransformGroupDialog> self(this);
        const ScanLoad load = loadScanForView(scan, 0);
        if (!self) return;  // closed while the scan loaded
        // Another choice was made while this one loaded; its own call shows it.
        if (m_selection->currentScan() != scan) return;
        // The scan is not loaded yet at this point, so the whole sequence starts again for the
        // same scan.
        if (load == ScanLoad::Located) {
            onCurrentScanChanged(scan);
            return;
        }
        if (load != ScanLoad::Loaded) {
            // The cleared choice comes back here without a scan and empties the view.
            m_selection->setCurrentScan(nullptr);
            return;
        }
    }
    // The old gizmo goes before the scan objects are exchanged. This part also runs with a null
    // scan, and then leaves the view without scan objects, gizmo and an enabled Apply button.
    m_renderWidget->destroyTransformTools();
    removeScanObjectsExcept(scan);
    if (scan) {
        showScan(scan);
        placeGizmo(scan->owner, SceneView::scannerPosition(*scan, scan->transform));
    }
    // Deferred to the event loop, after this change of scan has been handled. The dialog is the
    // timer's context object, so the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, &TransformGroupDialog::viewFromMode);
    updateApplyButton();
}

// With keep null the test matches no scan, so the scene loses all its scan objects.
void TransformGroupDialog::removeScanObjectsExcept(const TolvOmbrin::Scan* keep) {
    if (m_scene)
        SceneView::keepScanObjects(*m_scene,
                                   [keep](const TolvOmbrin::Scan* s) { return s == keep; });
}

// Reuses the scan's object in this scene if there is one, then tries a clone, and builds a new
// object only when the clone is null. A std::exception on the way is handed to the scene as a
// failed refresh instead of leaving the slot.
void TransformGroupDialog::showScan(TolvOmbrin::Scan* scan) {
    if (!m_scene) return;
    Ogre::SceneNode* node = m_scene->groupNode(scan->owner);
    if (!node) node = m_scene->createGroupNode(scan->owner);
    ScanRenderObject* object = m_scene->findScanRenderObject(scan);
    try {
        if (!object) object = m_scene->cloneScanRenderObject(scan, node);
        if (!object) object = m_scene->addScanRenderObject(node, scan);
        object->setVisible(true);
    } catch (const std::exception& e) {
        m_scene->refreshFailed(e.what());
    }
    SceneView::refresh(*m_scene);
}

// The pivot is set before the tools are created, because createTransformTools() is given only the
// group.
void TransformGroupDialog::placeGizmo(TolvOmbrin::ScansGroup* group,
                                      const Eigen::Vector3d& scanner) {
    m_renderWidget->setWorldPivot(scanner);
    m_renderWidget->createTransformTools(group);
}

// Reacts only to a scan that has an object in this scene. If its group is the chosen one, the
// gizmo is removed before the object moves and rebuilt afterwards. The scanner position comes from
// the transform passed in, so the result does not depend on whether scan->transform has been
// updated yet.
void TransformGroupDialog::onScanTransformChanged(int groupIndex, int scanIndex,
                                                  const Eigen::Matrix4d& transform) {
    WorkspaceDocument* doc = document();
    TolvOmbrin::Scan* scan = doc ? SceneView::documentScan(*doc, groupIndex, scanIndex) : nullptr;
    if (!m_scene || !scan) return;
    ScanRenderObject* object = m_scene->findScanRenderObject(scan);
    if (!object) return;
    TolvOmbrin::ScansGroup* group = scan->owner;
    const bool chosen = group == m_selection->currentGroup();
    if (chosen) m_renderWidget->destroyTransformTools();
    object->setPoseTransform(transform);
    if (chosen) placeGizmo(group, SceneView::scannerPosition(*scan, transform));
}

// Each gizmo is a new object, so the connections to the previous one are cut and made again; on
// the first call both handles are empty and disconnect() does nothing. While the gizmo is being
// dragged the editor is disabled, so the two cannot set the rotation at once, and at the end it
// takes over the gizmo's angles.
void TransformGroupDialog::onTransformToolsCreated() {
    TransformsRenderTool* tool = m_renderWidget->transformTools();
    if (!tool) return;
    disconnect(m_rotationStarted);
    disconnect(m_rotationFinished);
    m_rotation->setEnabled(true);
    writeAxesMask();
    m_rotationStarted = connect(tool, &TransformsRenderTool::rotationStarted, this,
                                [this] { m_rotation->setEnabled(false); });
    m_rotationFinished = connect(tool, &TransformsRenderTool::rotationFinished, this, [this, tool] {
        GizmoModes::showInEditor(m_rotation, GizmoModes::gizmoAngles(tool));
        m_rotation->setEnabled(true);
    });
    updateApplyButton();
}

void TransformGroupDialog::onTransformToolsDestroyed() {
    disconnect(m_rotationStarted);
    disconnect(m_rotationFinished);
    m_rotation->setEnabled(false);
    updateApplyButton();
}

// Sends the editor's angles, in degrees, to the gizmo as a rotation. apply() calls this directly
// after showing zero angles and does not wait for valueChanged.
void TransformGroupDialog::onRotationEdited() {
    GizmoModes::setGizmoOrientation(
        m_renderWidget->transformTools(),
        GizmoModes::rotationFromDegrees(GizmoModes::editorValue(m_rotation)));
}

// Asks for the same group, scan and gizmo that apply() checks again before it starts.
void TransformGroupDialog::updateApplyButton() {
    m_applyButton->setEnabled(m_selection->currentGroup() && m_selection->currentScan() &&
                              m_renderWidget->transformTools());
}

void TransformGroupDialog::apply() {
    WorkspaceDocument* doc = document();
    TolvOmbrin::ScansGroup* group = m_selection->currentGroup();
    TolvOmbrin::Scan* scan = m_selection->currentScan();
    if (!doc || !group || !scan || !m_renderWidget->transformTools()) return;
    const int groupIndex = groupIndexOf(*doc, group);
    if (groupIndex < 0) return;  // the group left the project

    // The group's pending rotation in double and world coordinates: the scans carry the
    // project's transforms, the group's node only what has not been applied.
    const Eigen::Matrix4d transform = m_renderWidget->currentWorldTransform();
    // Read before the editor is set to zero below; afterwards the pending rotation would be gone.
    auto operation = std::make_shared<AlignmentOperation>();
    operation->transform = transform;
    // Each snapshot holds the chosen scan with its transform from before the turn, so this has to
    // come before recordGroupTransform().
    for (ScanSnapshot& snapshot : operation->snapshots) {
        snapshot.scan = scan;
        snapshot.transform = scan->transform;
    }
    // The gizmo goes back to no rotation before the project turns the group, so the gizmo
    // rebuilt on the project's signals starts from the new placement.
    GizmoModes::showInEditor(m_rotation, Eigen::Vector3d::Zero());
    onRotationEdited();
    recordGroupTransform(tr("%1 transformed").arg(QString::fromStdString(group->name)), groupIndex,
                         transform, operation, FollowingPoints::BothRoles);
}
