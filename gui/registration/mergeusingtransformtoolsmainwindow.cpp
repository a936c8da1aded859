/*
 * Shows one scan of a fixed and one of a moving group together in a single 3D view and lets the
 * user move the moving group with a gizmo, with manual, fine and summary tools docked beside it.
 * Choosing a scan leads to showRoleScan, which draws it, puts the gizmo on the moving group and
 * refits the camera. The scene pointer is null before creation and after release, so scene code
 * tests it first. One clipping box, kept in the scene and edited in a dialog, is applied to the
 * drawn scans. A swap of the groups comes in two steps that pass the pending move through a
 * member.
 */
#include "gui/registration/mergeusingtransformtoolsmainwindow.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/clippingbox.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/gizmomodes.h"
#include "gui/alignment/manualalignmentwidget.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/alignment/scanloading.h"
#include "gui/alignment/sceneview.h"
#include "gui/dialogs/editsceneboundingboxdialog.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/connexion/connexioneventsdispatcherfilter.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include <QAction>
#include <QDockWidget>
#include <QGridLayout>
#include <QIcon>
#include <QPushButton>
#include <QToolBar>

#include <vector>

namespace {

// The scene is created and destroyed under this name, so both calls must use the same constant.
const char* const kSceneName = "MergeUsingTransformTools_Scene";
const char* const kControllerKey = "MergeUsingTransformToolsMainWindowCameraControllerType";

// Null when no application object exists; callers test the result before use.
WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

Settings* settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

// Changing the tool's transform from code is followed by these signals, so that listeners react as
// they do after a drag. In this window the translation and rotation signals lead to
// updateMovingClippingBoxes.
void emitFinished(TransformsRenderTool* tool) {
    emit tool->translationFinished();
    emit tool->scalingFinished();
    emit tool->rotationFinished();
}

}  // namespace

MergeUsingTransformToolsMainWindow::MergeUsingTransformToolsMainWindow(QWidget* parent,
                                                                       Qt::WindowFlags flags)
    : RegistrationWindow(
          {"MergeUsingTransformToolsMainWindowGeometry", "MergeUsingTransformToolsMainWindowState",
           "MergeUsingTransformToolsCentralWidgetGeometry"},
          parent, flags) {
    // The view comes first because the manual tool is built on it.
    m_view = new TransformToolsRenderWidget(QStringLiteral("MTMWRenderWidget"), this);
    m_manual = new ManualAlignmentWidget(m_view, this);
    m_fine = new FineAlignmentWidget(this);
    m_summary = new MergeSummaryWidget(this);
    m_manualDock =
        addToolDock(QStringLiteral("ManualAlignmentDock"), tr("Manual Alignment"), m_manual);
    m_fineDock = addToolDock(QStringLiteral("FineAlignmentDock"), tr("Fine Alignment"), m_fine);
    m_summaryDock = addToolDock(QStringLiteral("SummaryDock"), tr("Summary"), m_summary);
    addTool(m_manual);
    addTool(m_fine);
    addTool(m_summary);

    createSelectorGrid()->addWidget(m_view, 1, 0, 1, 5);

    m_enableBoxAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/BoundingBox.png")),
                                    tr("Enable Bounding Box"), this);
    m_enableBoxAction->setObjectName(QStringLiteral("EnableBoundingBoxAction"));
    m_enableBoxAction->setToolTip(tr("Enable Bounding Box"));
    m_enableBoxAction->setCheckable(true);
    // Stays disabled until a box has been accepted in editBoundingBox, since before that the user
    // has set nothing to clip with.
    m_enableBoxAction->setEnabled(false);
    m_editBoxAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/EditBoundingBox.png")),
                                  tr("Edit Bounding Box"), this);
    m_editBoxAction->setObjectName(QStringLiteral("EditBoundingBoxAction"));
    m_editBoxAction->setToolTip(tr("Edit Bounding Box"));
    // roleGroupChanged enables this once both roles have a group.
    m_editBoxAction->setEnabled(false);
    if (auto* bar = m_view->findChild<QToolBar*>(QStringLiteral("ToolBar"))) {
        bar->addAction(m_enableBoxAction);
        bar->addAction(m_editBoxAction);
    }

    // Without a document at construction these two signals are simply not connected, and the
    // window still opens.
    if (WorkspaceDocument* doc = document()) {
        connect(doc, &WorkspaceDocument::groupInserted, this,
                &MergeUsingTransformToolsMainWindow::onGroupInserted);
        connect(doc, &WorkspaceDocument::scanTransformChanged, this,
                &MergeUsingTransformToolsMainWindow::onScanTransformChanged);
    }
    connect(m_view, &TransformToolsRenderWidget::transformToolsCreated, this,
            &MergeUsingTransformToolsMainWindow::onTransformToolsCreated);
    connect(m_view, &TransformToolsRenderWidget::transformToolsDestroyed, this,
            &MergeUsingTransformToolsMainWindow::onTransformToolsDestroyed);
    // Saves the controller type under the key that is read back further down when the next window
    // is built.
    connect(m_view, &RenderWidget::cameraControllerTypeChanged, this,
            [](CameraPilot::ControllerType type) {
                if (Settings* s = settings()) s->set("Rendering", kControllerKey, int(type));
            });
    // fitView takes its viewing direction from the manual tool's mode, so a mode change has to
    // refit the camera.
    connect(m_manual, &ManualAlignmentWidget::modeChanged, this,
            &MergeUsingTransformToolsMainWindow::fitView);
    connect(m_manual->shiftButton(), &QPushButton::clicked, this,
            [this] { runDeferred([this] { fitView(); }); });
    // The docks follow the workflow in a ring: manual, then fine, then summary, then manual again.
    // Closing the ring also puts the manual tool back into XY mode, ready for the next pair.
    raiseDockAfter(m_manual, "ManualAlignmentButton", m_fineDock);
    raiseDockAfter(m_fine, "FineAlignmentButton", m_summaryDock);
    raiseDockAfter(m_summary, "MergeButton", m_manualDock,
                   [this] { m_manual->setMode(ManualAlignmentWidget::XY); });
    connectSummary(m_summary);
    connect(m_enableBoxAction, &QAction::toggled, this,
            &MergeUsingTransformToolsMainWindow::onEnableBoundingBoxToggled);
    connect(m_editBoxAction, &QAction::triggered, this,
            &MergeUsingTransformToolsMainWindow::editBoundingBox);

    // Every point of the two shown scans is drawn.
    m_scene = SceneView::createViewScene(m_view, kSceneName, false);
    // Without an application there are no settings to read, and the view keeps the controller type
    // it already has.
    if (Settings* s = settings())
        m_view->setCameraControllerType(s->getInt("Rendering", kControllerKey));
    m_view->setCameraProjectionMode(1);

    setObjectName(QStringLiteral("MergeUsingTransformToolsMainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/MergeTransformTools.png")));
    setWindowTitle(tr("Merge using Transform Tools"));
    // The manual dock is raised after the layout is restored, because a restored layout could
    // otherwise leave another tab in front.
    runDeferred([this] {
        restoreLayout();
        m_manualDock->raise();
    });
}

// The tool connections are cut before the scene goes, so destroying the gizmo cannot call
// updateMovingClippingBoxes on a window that is being torn down.
MergeUsingTransformToolsMainWindow::~MergeUsingTransformToolsMainWindow() {
    disconnect(m_rotationConnection);
    disconnect(m_translationConnection);
    releaseScenes();
}

// May be called more than once: the destructor calls it too, and the second call finds a null
// scene and returns. The pointer is cleared before the scene is destroyed, so a slot that runs
// meanwhile sees no scene and leaves.
void MergeUsingTransformToolsMainWindow::releaseScenes() {
    if (!m_scene) return;
    m_scene = nullptr;
    SceneView::destroyViewScene(m_view, kSceneName);  // drops the gizmo first
}

// The pivot of the former choice no longer applies, so it returns to the origin; createGizmo sets
// a new one when a moving scan is shown. Editing a box needs both groups, so clearing either one
// disables the action.
void MergeUsingTransformToolsMainWindow::roleGroupChanged(RegistrationRole,
                                                          TolvOmbrin::ScansGroup*) {
    m_view->setWorldPivot(Eigen::Vector3d::Zero());
    m_editBoxAction->setEnabled(scanSelector(RegistrationRole::FIXED)->currentGroup() &&
                                scanSelector(RegistrationRole::MOVING)->currentGroup());
}

// Brings the scene in line with the new choice of one role while leaving the other role's scan in
// place. A null scan, or one whose cloud is not loaded, still clears out the former scan but draws
// nothing and gets no gizmo.
void MergeUsingTransformToolsMainWindow::showRoleScan(RegistrationRole role,
                                                      TolvOmbrin::Scan* scan) {
    const RegistrationRole otherRole =
        role == RegistrationRole::FIXED ? RegistrationRole::MOVING : RegistrationRole::FIXED;
    TolvOmbrin::Scan* other = scanSelector(otherRole)->currentScan();
    // The gizmo goes first, before the objects of its group are touched, and also when the new
    // scan is null, so none is left behind on the former group.
    if (role == RegistrationRole::MOVING) m_view->destroyTransformTools();
    const bool loaded = scan && roleCloud(role);
    if (m_scene) {
        // Drops the objects of scans that neither role shows. With fixed scan A and the moving
        // choice going from B to C, A is kept and B is removed.
        SceneView::keepScanObjects(
            *m_scene, [scan, other](const TolvOmbrin::Scan* s) { return s == scan || s == other; });
        if (loaded) {
            Ogre::SceneNode* node = m_scene->groupNode(scan->owner);
            if (!node) node = m_scene->createGroupNode(scan->owner);
            try {
                // Three cases: an object already in this scene is shown again, a clone is used if
                // one can be had, and otherwise a new object is made. Only a new object takes the
                // next palette colour; the other two skip that step.
                if (ScanRenderObject* shown = m_scene->findScanRenderObject(scan)) {
                    shown->setVisible(true);
                } else if (ScanRenderObject* clone = m_scene->cloneScanRenderObject(scan, node)) {
                    prepareScanObject(clone);
                } else {
                    ScanRenderObject* made = m_scene->addScanRenderObject(node, scan);
                    const QColor c = StandardSceneGroupsTreeModel::takeNextPaletteColour();
                    made->setUniformColour(Ogre::ColourValue(
                        Ogre::Real(c.redF()), Ogre::Real(c.greenF()), Ogre::Real(c.blueF()), 1.0f));
                    prepareScanObject(made);
                }
            } catch (const std::exception& e) {
                // A failure while building the object is reported to the scene instead of leaving
                // this handler, so the refresh, the gizmo and the camera fit below still run.
                m_scene->refreshFailed(e.what());
            }
            SceneView::refresh(*m_scene);
        }
    }
    if (role == RegistrationRole::MOVING && loaded) createGizmo(scan, scan->transform);
    runDeferred([this] { fitView(); });
}

// Gives a cloned or new object the window's current state: the clipping switch from the action and
// the box from the scene. A scan chosen after the box was edited is therefore clipped like those
// already drawn. The material is updated after the clipping switch and again after the colour
// mode.
void MergeUsingTransformToolsMainWindow::prepareScanObject(ScanRenderObject* object) {
    object->updateFlags = 0;  // no bubble view
    object->clippingEnabled = m_enableBoxAction->isChecked();
    object->updateMaterial();
    if (m_scene) ClippingBox::ofScene(*m_scene).applyTo(*object);
    object->colourMode = ScanRenderObject::Uniform;
    object->updateMaterial();
    object->setHighlighted(false);
    object->update();
    object->setVisible(true);
}

// The transform is passed separately from the scan so that onScanTransformChanged can hand over
// the value its signal carried. The pivot is set at the scanner's position before the tool is
// created on the scan's group.
void MergeUsingTransformToolsMainWindow::createGizmo(TolvOmbrin::Scan* movingScan,
                                                     const Eigen::Matrix4d& scanTransform) {
    m_view->setWorldPivot(SceneView::scannerPosition(*movingScan, scanTransform));
    m_view->createTransformTools(movingScan->owner);
}

// Aims the camera at whichever of the two current scans exist, so the list may hold none, one or
// two. The pivot point and the orthographic window are updated after the camera has been placed.
void MergeUsingTransformToolsMainWindow::fitView() {
    if (!m_view->scene()) return;
    std::vector<TolvOmbrin::Scan*> scans;
    for (const RegistrationRole role : {RegistrationRole::FIXED, RegistrationRole::MOVING})
        if (TolvOmbrin::Scan* scan = scanSelector(role)->currentScan()) scans.push_back(scan);
    m_view->viewFrom(scans, GizmoModes::viewDirection(int(m_manual->mode())));
    m_view->updatePivotPoint();
    m_view->updateOrthoWindow();
}

void MergeUsingTransformToolsMainWindow::onTransformToolsCreated() {
    TransformsRenderTool* tool = m_view->transformTools();
    if (!tool) return;
    // Cuts the links to a former tool first, so that the stored handles always stand for the
    // current tool's connections.
    disconnect(m_rotationConnection);
    disconnect(m_translationConnection);
    // Scaling is not followed: the manual tool offers no scaling.
    m_translationConnection =
        connect(tool, &TransformsRenderTool::translationFinished, this,
                &MergeUsingTransformToolsMainWindow::updateMovingClippingBoxes);
    m_rotationConnection = connect(tool, &TransformsRenderTool::rotationFinished, this,
                                   &MergeUsingTransformToolsMainWindow::updateMovingClippingBoxes);
}

void MergeUsingTransformToolsMainWindow::onTransformToolsDestroyed() {
    disconnect(m_rotationConnection);
    disconnect(m_translationConnection);
}

void MergeUsingTransformToolsMainWindow::updateMovingClippingBoxes() {
    // The materials test the points in the scene's frame: the moving scans get
    // the scene's box as it stands, so it stays put while the group moves under
    // it.
    if (m_scene)
        applySceneClippingBox(*m_scene, scanSelector(RegistrationRole::MOVING)->currentGroup());
}

// The switch is kept per object, so the scene's objects are walked and each material updated after
// its flag changes. Scans drawn later read the action's state in prepareScanObject.
void MergeUsingTransformToolsMainWindow::onEnableBoundingBoxToggled(bool checked) {
    if (!m_scene) return;
    for (ScanRenderObject* object : SceneView::scanObjects(*m_scene)) {
        object->clippingEnabled = checked;
        object->updateMaterial();
    }
}

// Groups that were in the document before the window opened do not pass through here; showRoleScan
// makes their node when it is first needed.
void MergeUsingTransformToolsMainWindow::onGroupInserted(int, TolvOmbrin::ScansGroup* group) {
    if (m_scene) m_scene->createGroupNode(group);
}

void MergeUsingTransformToolsMainWindow::groupAboutToBeRemoved(TolvOmbrin::ScansGroup* group) {
    if (!m_scene) return;
    // The gizmo holds the group's node, so it must be destroyed before the group is dropped from
    // the scene.
    if (m_view->transformTools() &&
        m_view->transformTools()->manipulatedNode() == m_scene->groupNode(group))
        m_view->destroyTransformTools();
    SceneView::dropGroup(*m_scene, group);
}

void MergeUsingTransformToolsMainWindow::scanAboutToBeRemoved(TolvOmbrin::Scan* scan) {
    if (!m_scene) return;
    ScanRenderObject* object = m_scene->findScanRenderObject(scan);
    if (!object) return;
    // The gizmo sits on the group's node rather than on the scan, so the owner's node decides.
    // Removing a drawn scan of the manipulated group takes the gizmo away although the group
    // stays.
    if (m_view->transformTools() && scan->owner &&
        m_view->transformTools()->manipulatedNode() == m_scene->groupNode(scan->owner))
        m_view->destroyTransformTools();
    m_scene->removeRenderObject(object);
}

// Changes to scans that are not drawn here are ignored. For the moving group the gizmo is taken
// down before the pose changes and rebuilt afterwards, because its pivot is the scanner's
// position, which moves with the pose.
void MergeUsingTransformToolsMainWindow::onScanTransformChanged(int groupIndex, int scanIndex,
                                                                const Eigen::Matrix4d& transform) {
    WorkspaceDocument* doc = document();
    TolvOmbrin::Scan* scan = doc ? SceneView::documentScan(*doc, groupIndex, scanIndex) : nullptr;
    if (!m_scene || !scan) return;
    ScanRenderObject* object = m_scene->findScanRenderObject(scan);
    if (!object) return;
    const bool moving = scan->owner == scanSelector(RegistrationRole::MOVING)->currentGroup();
    if (moving) m_view->destroyTransformTools();
    object->setPoseTransform(transform);
    if (moving) createGizmo(scan, transform);
}

void MergeUsingTransformToolsMainWindow::aboutToSwapGroups(TolvOmbrin::ScansGroup*,
                                                           TolvOmbrin::ScansGroup*) {
    // Reset before the early return, so that groupsSwapped cannot pick up a move left over from an
    // earlier swap.
    m_pendingSwapMove = Eigen::Matrix4d::Identity();
    TransformsRenderTool* tool = m_view->transformTools();
    if (!tool || !scanSelector(RegistrationRole::MOVING)->currentScan()) return;
    // The whole pending move about its pivot, in double; the group goes back to
    // where the project has it.
    m_pendingSwapMove = tool->currentTransformd();
    tool->setOwnTransform(Eigen::Matrix4d::Identity());
    emitFinished(tool);
}

// Second half of the swap, run when the gizmo belongs to the new moving group. Example in x: the
// fixed group is at 0 and the moving one at 5, dragged by 2 to 7. aboutToSwapGroups puts it back
// at 5, and the former fixed group gets the inverse, -2. The distance is still 7.
void MergeUsingTransformToolsMainWindow::groupsSwapped() {
    const Eigen::Matrix4d move = m_pendingSwapMove;
    m_pendingSwapMove = Eigen::Matrix4d::Identity();
    TransformsRenderTool* tool = m_view->transformTools();
    if (!tool || !scanSelector(RegistrationRole::MOVING)->currentScan()) return;
    // The former fixed group takes the inverse of the whole move about its own
    // pivot, so the two groups keep the relative placement the user made.
    tool->setOwnTransform(GizmoModes::swappedOwnTransform(move, tool->currentPlacement().pivot));
    emitFinished(tool);
}

// Button events go to the manual tool first and then to the view as well; other events go to the
// view alone.
void MergeUsingTransformToolsMainWindow::forwardConnexionEvent(QEvent* event) {
    if (event->type() == ConnexionEvent::Button) QCoreApplication::sendEvent(m_manual, event);
    QCoreApplication::sendEvent(m_view, event);
}

// Returns 0 when every scan was converted or there was nothing to do, and -1 when the caller
// should stop. Cancellation is looked for through all results first, so a failure followed by a
// cancel shows no message. Otherwise the first failure is reported and later ones are not.
int MergeUsingTransformToolsMainWindow::convertGroupScans(
    const std::vector<TolvOmbrin::Scan*>& scans) {
    if (scans.empty()) return 0;
    const std::vector<char> results = ConversionDriver::convertScans(scans, true);
    for (char code : results)
        if (code == ConversionDriver::kCancelled) return -1;  // the user's cancel: no message
    for (size_t i = 0; i < scans.size() && i < results.size(); ++i) {
        if (results[i] == 0) continue;
        Dialogs::warning(this, tr("Conversion Failed"),
                         tr("Unable to convert '%1'.\nCheck the Log for more information.")
                             .arg(QString::fromStdString(scans[i]->filePath)));
        return -1;
    }
    return 0;
}

// Returns 0 when the list is done, 1 when a scan was located and the caller must start over, and
// -1 on failure. If the second of three scans is located, the third is not tried in this round;
// the caller's next pass collects it again.
int MergeUsingTransformToolsMainWindow::loadGroupClouds(
    const std::vector<TolvOmbrin::Scan*>& scans) {
    for (TolvOmbrin::Scan* scan : scans) {
        switch (loadScanForView(scan, 0)) {
            case ScanLoad::Loaded:
            case ScanLoad::Declined:
                break;  // a declined scan is left out of the preview
            case ScanLoad::Located:
                return 1;
            case ScanLoad::Failed:
                return -1;
        }
    }
    return 0;
}

void MergeUsingTransformToolsMainWindow::editBoundingBox() {
    TolvOmbrin::ScansGroup* fixed = scanSelector(RegistrationRole::FIXED)->currentGroup();
    TolvOmbrin::ScansGroup* moving = scanSelector(RegistrationRole::MOVING)->currentGroup();
    if (!fixed || !moving || !m_scene) return;
    // Conversion, loading and the dialog can let other events run, during which the window may be
    // destroyed. The pointer then turns null and is tested before members are used again.
    QPointer<MergeUsingTransformToolsMainWindow> self(this);
    // Repeats until loading returns 0. Both lists are rebuilt in each round, because a scan that
    // was just located may need converting before it can be loaded.
    for (;;) {
        std::vector<TolvOmbrin::Scan*> unconverted, unloaded;
        for (TolvOmbrin::ScansGroup* group : {fixed, moving})
            for (const auto& scan : group->scans)
                if (ConversionDriver::needsConversion(*scan)) unconverted.push_back(scan.get());
        if (convertGroupScans(unconverted) < 0 || !self) return;
        for (TolvOmbrin::ScansGroup* group : {fixed, moving})
            for (const auto& scan : group->scans)
                if (!ViewportServices::current().containsPointCloud(scan->filePath, 0))
                    unloaded.push_back(scan.get());
        const int loaded = loadGroupClouds(unloaded);
        if (!self) return;
        // The groups may have changed while the scans loaded.
        if (scanSelector(RegistrationRole::FIXED)->currentGroup() != fixed ||
            scanSelector(RegistrationRole::MOVING)->currentGroup() != moving)
            return;
        if (loaded < 0) return;
        if (loaded == 0) break;
    }

    EditSceneBoundingBoxDialog dialog(this);
    QWidget* mainWindow = Application::instance() ? Application::instance()->mainWidget() : nullptr;
    ConnexionEventsDispatcherFilter filter(nullptr, &dialog);
    // The filter lives on this stack frame, so it is attached just for the time the dialog runs
    // and taken off right after.
    if (mainWindow) mainWindow->installEventFilter(&filter);
    // The dialog shows the moving group where the gizmo has put it.
    if (m_view->transformTools() && dialog.scene())
        dialog.scene()->setGroupTransform(moving, m_view->currentWorldTransform());
    dialog.setGroups(fixed, moving);
    dialog.resize(960, 540);
    const int result = dialog.exec();
    if (mainWindow) mainWindow->removeEventFilter(&filter);
    if (!self || result != QDialog::Accepted || !dialog.scene() || !m_scene) return;

    // The box was edited in the dialog's scene and is converted to this window's scene before it
    // is stored. Storing it there lets prepareScanObject and updateMovingClippingBoxes find it
    // later.
    ClippingBox::ofScene(*dialog.scene()).movedToScene(*dialog.scene(), *m_scene).storeIn(*m_scene);
    applySceneClippingBox(*m_scene);
    m_enableBoxAction->setEnabled(true);
    // Accepting a box always ends with clipping on. If the action is already checked, setChecked
    // would emit no toggled signal, so the handler is called directly; otherwise checking the
    // action triggers it.
    if (m_enableBoxAction->isChecked())
        onEnableBoundingBoxToggled(true);
    else
        m_enableBoxAction->setChecked(true);
}
