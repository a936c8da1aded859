/*
 * Shows the fixed and the moving scan side by side for picking constraint points, with docks for
 * coarse alignment, fine alignment and the summary. Each role has its own scene, view and stack of
 * pages. Selector changes arrive through roleGroupChanged and showRoleScan, which fill the scene
 * and choose the page; document signals keep group nodes, scans and constraint markers current.
 * Markers pass through updateConstraintPoint, which lets through those of the group selected for
 * the role. Scenes are created after the views and released before them, and scene() gives null
 * once they are gone.
 */
#include "gui/registration/mergeusingconstraintsmainwindow.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/coarsealignmentwidget.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/constraints/constraintstablemodel.h"
#include "gui/registration/constraintswap.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/maths/scanneroutlook.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/constraintsrenderwidget.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <vector>

namespace {

constexpr std::array<RegistrationRole, 2> kRoles = {RegistrationRole::FIXED,
                                                    RegistrationRole::MOVING};
constexpr int kTripod = 3;
const char* const kControllerKey = "MergeUsingConstraintsMainWindowCameraControllerType";

// Turns a role into an index for the per-role arrays; 0 is the fixed side and 1 the moving side,
// the order in which the hints and view names are listed.
size_t at(RegistrationRole role) {
    return size_t(checkedRoleIndex(role));
}

WorkspaceDocument* document() {
    return Application::instance()->workspaceDocument();
}

// The kind is tested before the cast because item also refers to things that are not scans.
// Constraint markers give null, so the scan filters below leave them alone.
TolvOmbrin::Scan* scanOf(AbstractRenderObject* object) {
    return object->kind == AbstractRenderObject::Scan ? static_cast<TolvOmbrin::Scan*>(object->item)
                                                      : nullptr;
}

// Removes (and destroys) the scene's render objects the predicate picks.
template <class Pick>
void removeRenderObjects(Scene& scene, Pick pick) {
    // Picked objects are gathered first, since removing one changes the list being walked.
    std::vector<AbstractRenderObject*> doomed;
    for (AbstractRenderObject* object : scene.renderObjects())
        if (pick(object)) doomed.push_back(object);
    for (AbstractRenderObject* object : doomed) scene.removeRenderObject(object);
}

// Reuses the group's node if the scene has one, so scans of one group hang on the same node.
Ogre::SceneNode* groupNodeFor(Scene& scene, TolvOmbrin::Scan* scan) {
    Ogre::SceneNode* node = scene.groupNode(scan->owner);
    return node ? node : scene.createGroupNode(scan->owner);
}

// A matrix that is not 4 x 4, such as an empty one, counts as identity. Otherwise the upper three
// rows are taken and the last row stays 0, 0, 0, 1.
Eigen::Matrix4d affine(const Eigen::MatrixXd& m) {
    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    if (m.rows() == 4 && m.cols() == 4) result.topRows<3>() = m.topRows<3>();
    return result;
}

// The shown scan's points as seen from its scanner, placed as the scene places them.
ScannerOutlook outlookOf(Scene& scene, TolvOmbrin::Scan* scan,
                         const TolvOmbrin::StereoPointCloud& cloud) {
    // Scan coordinates go through the scan's transform first and the group's transform second.
    const Eigen::Matrix4d scanToWorld = scene.groupTransform(scan->owner) * affine(scan->transform);
    // The scanner stands at the origin of its pose, so its place in the world is the translation
    // column of the product. The cloud's own transform applies to the points only and is left out
    // here.
    const Eigen::Vector3d scanner = (scanToWorld * affine(scan->poseTransform)).block<3, 1>(0, 3);
    // The view the scanner's place starts with looks along world +Y: kept where it shows
    // the scan.
    return scannerOutlook(cloud.points, scanToWorld * affine(cloud.transform), scanner,
                          Eigen::Vector3d::UnitY());
}

}  // namespace

MergeUsingConstraintsMainWindow::MergeUsingConstraintsMainWindow(QWidget* parent,
                                                                 Qt::WindowFlags flags)
    : RegistrationWindow(
          {"MergeUsingConstraintsMainWindowGeometry", "MergeUsingConstraintsMainWindowState",
           "MergeUsingConstraintsCentralWidgetGeometry"},
          parent, flags) {
    // QT_TR_NOOP only marks the texts for translation; tr() translates them when the labels are
    // made.
    static const char* const groupHints[2] = {QT_TR_NOOP("Select the Fixed Group"),
                                              QT_TR_NOOP("Select the Moving Group")};
    static const char* const viewNames[2] = {"FixedMCMWRenderWidget", "MovingMCMWRenderWidget"};
    for (RegistrationRole role : kRoles) {
        const size_t r = at(role);
        m_stacks[r] = new QStackedWidget(this);
        m_groupHints[r] = new QLabel(tr(groupHints[r]), m_stacks[r]);
        m_scanHints[r] = new QLabel(tr("Select the Scan"), m_stacks[r]);
        m_views[r] =
            new ConstraintsRenderWidget(int(role), QLatin1String(viewNames[r]), m_stacks[r]);
        for (QLabel* hint : {m_groupHints[r], m_scanHints[r]}) {
            hint->setAlignment(Qt::AlignCenter);
            hint->setWordWrap(true);
            hint->setStyleSheet(QStringLiteral(
                "QLabel { background-color: #000000; font-size: 24px; font-style: bold; }"));
        }
        // The order of adding gives the page numbers and has to match GroupHintPage, ScanHintPage
        // and ViewPage.
        m_stacks[r]->addWidget(m_groupHints[r]);
        m_stacks[r]->addWidget(m_scanHints[r]);
        m_stacks[r]->addWidget(m_views[r]);
        m_stacks[r]->setCurrentIndex(GroupHintPage);
    }

    m_coarse = new CoarseAlignmentWidget(this);
    m_coarse->setConstraintsModel(new ConstraintsTableModel(m_coarse));
    m_fine = new FineAlignmentWidget(this);
    m_summary = new MergeSummaryWidget(this);
    m_coarseDock =
        addToolDock(QStringLiteral("CoarseAlignmentDock"), tr("Coarse Alignment"), m_coarse);
    m_fineDock = addToolDock(QStringLiteral("FineAlignmentDock"), tr("Fine Alignment"), m_fine);
    m_summaryDock = addToolDock(QStringLiteral("SummaryDock"), tr("Summary"), m_summary);
    addTool(m_coarse);
    addTool(m_fine);
    addTool(m_summary);

    QGridLayout* grid = createSelectorGrid();
    // The views go below the selectors in row 1: fixed in columns 0 and 1, moving in columns 3 and
    // 4.
    grid->addWidget(m_stacks[0], 1, 0, 1, 2);
    grid->addWidget(m_stacks[1], 1, 3, 1, 2);
    setObjectName(QStringLiteral("MergeUsingConstraintsMainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/MergeConstraints.png")));
    setWindowTitle(tr("Merge using Constraints"));

    WorkspaceDocument* doc = document();
    // The lambdas pass on just the arguments their handlers need. With this window as context, the
    // connections end with it.
    connect(doc, &WorkspaceDocument::groupInserted, this,
            &MergeUsingConstraintsMainWindow::onGroupInserted);
    connect(doc, &WorkspaceDocument::scanTransformChanged, this,
            [this](int g, int s) { onScanTransformChanged(g, s); });
    connect(doc, &WorkspaceDocument::scanBubbleViewFilePathChanged, this,
            [this](int g, int s) { onScanBubbleViewFilePathChanged(g, s); });
    connect(doc, &WorkspaceDocument::constraintInserted, this,
            &MergeUsingConstraintsMainWindow::onConstraintInserted);
    connect(doc, &WorkspaceDocument::constraintAboutToBeRemoved, this,
            &MergeUsingConstraintsMainWindow::onConstraintAboutToBeRemoved);
    connect(doc, &WorkspaceDocument::constraintColorChanged, this,
            [this](int row) { onConstraintColorChanged(row); });
    connect(doc, &WorkspaceDocument::constraintPointScanAboutToBeChanged, this,
            &MergeUsingConstraintsMainWindow::onConstraintPointScanAboutToBeChanged);
    connect(doc, &WorkspaceDocument::constraintPointScanChanged, this,
            &MergeUsingConstraintsMainWindow::onConstraintPointScanChanged);
    connect(
        doc, &WorkspaceDocument::constraintPointPositionChanged, this,
        [this](int row, RegistrationRole role) { onConstraintPointPositionChanged(row, role); });
    for (RegistrationRole role : kRoles)
        connect(m_views[at(role)], &RenderWidget::cameraControllerTypeChanged, this,
                [this, role](CameraPilot::ControllerType type) {
                    onCameraControllerTypeChanged(role, int(type));
                });
    // The docks are linked in a ring: coarse leads to fine, fine to the summary, and the summary
    // back to coarse for the next pair.
    raiseDockAfter(m_coarse, "CoarseAlignmentButton", m_fineDock);
    raiseDockAfter(m_fine, "FineAlignmentButton", m_summaryDock);
    connectSummary(m_summary);
    raiseDockAfter(m_summary, "MergeButton", m_coarseDock);

    // Needs the views made above, and has to come before the loop below, which puts nodes into the
    // scenes.
    createScenes();
    // groupInserted reports only later groups, so those already in the document are passed to the
    // handler by hand.
    for (int i = 0; i < doc->groupCount(); ++i) onGroupInserted(i, doc->group(i).get());

    // One stored type serves both views, so they start with the same camera controller.
    const int type = Application::instance()->settings()->getInt("Rendering", kControllerKey);
    for (RegistrationRole role : kRoles) {
        ConstraintsRenderWidget* view = m_views[at(role)];
        view->setCameraControllerType(type);
        view->setCameraProjectionMode(0);
        // Recorded here too, so the value is right even if the view does not signal a change.
        m_controllerTypes[at(role)] = type;
    }
    // Raising comes after the layout is restored, so the coarse dock ends up in front whichever
    // tab the stored layout had there.
    runDeferred([this] {
        restoreLayout();
        m_coarseDock->raise();
    });
}

MergeUsingConstraintsMainWindow::~MergeUsingConstraintsMainWindow() {
    // A window deleted without closing still gives its scenes back.
    if (!m_scenesReleased) releaseScenes();
}

const char* MergeUsingConstraintsMainWindow::sceneName(RegistrationRole role) {
    return role == RegistrationRole::FIXED ? "FixedMergeUsingConstraints_Scene"
                                           : "MovingMergeUsingConstraints_Scene";
}

// Null without an OgreManager and after releaseScenes. Handlers test the result, because document
// signals can still arrive then.
Scene* MergeUsingConstraintsMainWindow::scene(RegistrationRole role) const {
    OgreManager* manager = OgreManager::instance();
    return manager && !m_scenesReleased ? manager->findScene(sceneName(role)) : nullptr;
}

ConstraintsRenderWidget* MergeUsingConstraintsMainWindow::view(RegistrationRole role) const {
    return m_views[at(role)];
}

QStackedWidget* MergeUsingConstraintsMainWindow::viewStack(RegistrationRole role) const {
    return m_stacks[at(role)];
}

// Without an OgreManager no scenes are made and the window works with its hints, selectors and
// docks alone.
void MergeUsingConstraintsMainWindow::createScenes() {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return;
    for (RegistrationRole role : kRoles) {
        auto* scene = new Scene(manager->root(), sceneName(role));
        manager->addScene(scene);
        scene->pointsLimit = 0;
        scene->inactivePointsLimit = 0;
        ConstraintsRenderWidget* view = m_views[at(role)];
        // A failed render window is logged and not passed on; the view still gets its scene, so
        // the rest of the window can be used.
        try {
            view->createRenderWindow();
        } catch (const std::exception& e) {
            TOLV_LOG(2, "Merge using Constraints: no render window: " << e.what());
        }
        view->setScene(scene);
    }
}

// Can be called more than once; the flag makes later calls return. The views let go of the scenes
// first, since destroying a scene that a view still uses would leave it with a dangling pointer.
void MergeUsingConstraintsMainWindow::releaseScenes() {
    if (m_scenesReleased) return;
    for (RegistrationRole role : kRoles)
        if (m_views[at(role)]->scene()) m_views[at(role)]->setScene(nullptr);
    if (OgreManager* manager = OgreManager::instance())
        for (RegistrationRole role : kRoles) manager->destroyScene(sceneName(role));
    m_scenesReleased = true;
}

// ---- Roles ------------------------------------------------------------------------------

void MergeUsingConstraintsMainWindow::roleGroupChanged(RegistrationRole role,
                                                       TolvOmbrin::ScansGroup* group) {
    // Markers of the former group go first. The scan objects stay until showRoleScan replaces
    // them.
    if (Scene* s = scene(role))
        removeRenderObjects(*s, [](AbstractRenderObject* o) {
            return o->kind == AbstractRenderObject::ConstraintPoint;
        });
    WorkspaceDocument* doc = document();
    // Replays all constraints as if their scan had just been set. updateConstraintPoint compares
    // each with the selector's current group, so the selector must already report the new group
    // when this runs.
    for (int row = 0; row < doc->constraintCount(); ++row)
        onConstraintPointScanChanged(row, role, doc->constraint(row)->point(role).scan);
    // A newly chosen group has no scan on display yet, so the page asks for one; without a group
    // it asks for the group.
    m_stacks[at(role)]->setCurrentIndex(group ? ScanHintPage : GroupHintPage);
}

// Called with the role's scan, or null when it was cleared. The view page appears only if the role
// also has a point cloud; otherwise one of the hints does.
void MergeUsingConstraintsMainWindow::showRoleScan(RegistrationRole role, TolvOmbrin::Scan* scan) {
    const bool loaded = bool(roleCloud(role));
    if (Scene* s = scene(role)) {
        // Removes scans other than the new one, and every scan when the new one is null. Markers
        // are not scans and remain.
        removeRenderObjects(*s, [scan](AbstractRenderObject* o) {
            TolvOmbrin::Scan* shown = scanOf(o);
            return shown && shown != scan;
        });
        // The owner is needed because the scan is placed below its group's node.
        if (loaded && scan->owner) {
            // The panorama is seen from the scanner's place, behind the points a click
            // picks: drawn as their backdrop, on a sphere inside the scan's nearest points,
            // so it neither hides the scan nor cuts through a small one.
            const double radius =
                bubbleViewSphereRadius(outlookOf(*s, scan, *roleCloud(role)).nearRange);
            // Three cases: the scene already shows the scan, an existing render object can be
            // cloned, or a new one has to be built. The first one updates only if the radius or
            // the backdrop setting differs, which spares the work when the same scan is reported
            // again.
            if (ScanRenderObject* existing = s->findScanRenderObject(scan)) {
                if (existing->bubbleViewRadius != radius || !existing->bubbleViewBackdrop) {
                    existing->bubbleViewRadius = radius;
                    existing->bubbleViewBackdrop = true;
                    existing->update();
                }
                existing->setVisible(true);
            } else if (ScanRenderObject* copy =
                           s->cloneScanRenderObject(scan, groupNodeFor(*s, scan))) {
                copy->updateFlags = ScanRenderObject::UpdateBubbleView;
                copy->bubbleViewRadius = radius;
                copy->bubbleViewBackdrop = true;
                // Clipping, colour mode and highlight are set explicitly, so the picking view does
                // not depend on how the scan is displayed elsewhere.
                copy->clippingEnabled = false;
                copy->updateMaterial();
                copy->colourMode = ScanRenderObject::Default;
                copy->updateMaterial();
                copy->setHighlighted(false);
                copy->loadBubbleViewTexture(ScanRenderObject::Full);
                copy->update();
                copy->setVisible(true);
            } else {
                ScanRenderObject* o = s->addScanRenderObject(groupNodeFor(*s, scan), scan);
                o->updateFlags = ScanRenderObject::UpdateBubbleView;
                o->bubbleViewRadius = radius;
                o->bubbleViewBackdrop = true;
                o->clippingEnabled = false;
                o->updateMaterial();
                // A new render object has no colour to take over from another view, so it uses up
                // the next one of the scene tree's palette.
                const QColor c = StandardSceneGroupsTreeModel::takeNextPaletteColour();
                o->setUniformColour(Ogre::ColourValue(float(c.redF()), float(c.greenF()),
                                                      float(c.blueF()), float(c.alphaF())));
                o->loadBubbleViewTexture(ScanRenderObject::Full);
                o->update();
            }
            // Skipped while an update block is open on the scene.
            if (s->updateBlockCount < 1) s->refreshRenderObjects();
        }
    }
    // Deferred, so the camera is placed after the page below has been chosen. fitView asks for the
    // role's scan again and does nothing if it has been cleared by then.
    runDeferred([this, role] { fitView(role); });
    // Without a group the group hint stays, also when the selector reports the scan cleared.
    const bool hasGroup = scanSelector(role)->currentGroup() != nullptr;
    m_stacks[at(role)]->setCurrentIndex(loaded     ? ViewPage
                                        : hasGroup ? ScanHintPage
                                                   : GroupHintPage);
    // Follows the page switch, so that the view is the current page when its proportions are
    // taken.
    if (loaded) m_views[at(role)]->updateAspectRatio();
}

// Aims the role's camera at its scan. Runs after a scan is shown, after the scan's transform
// changes and when the tripod controller is entered or left; without a scan or a scene it does
// nothing.
void MergeUsingConstraintsMainWindow::fitView(RegistrationRole role) {
    TolvOmbrin::Scan* shown = roleScan(role);
    if (!shown || !scene(role)) return;
    ConstraintsRenderWidget* view = m_views[at(role)];
    // The tripod controller gets a zero vector, meaning no direction of its own; the other
    // controllers look along a fixed diagonal.
    const Ogre::Vector3 direction =
        m_controllerTypes[at(role)] == kTripod ? Ogre::Vector3::ZERO : Ogre::Vector3(-1, -1, 1);
    view->viewFrom({shown}, direction);
    if (m_controllerTypes[at(role)] == kTripod && roleCloud(role)) {
        // On the scanner the level view along +Y may face nothing of the scan (a scan of
        // one object, or one side of a room): turn to the scan's points, so that what the
        // user sees first can be clicked on.
        const ScannerOutlook outlook = outlookOf(*scene(role), shown, *roleCloud(role));
        // Without a target the view stays as viewFrom left it.
        if (outlook.hasTarget) view->faceWorldPoint(outlook.target);
    }
    // Pivot and orthographic window depend on where the camera is, so they are updated after it
    // has been moved and turned.
    view->updatePivotPoint();
    view->updateOrthoWindow();
}

void MergeUsingConstraintsMainWindow::onCameraControllerTypeChanged(RegistrationRole role,
                                                                    int type) {
    // Only a change into or out of the tripod type needs a new fit, as that type places the camera
    // differently: 3 to 1 or 1 to 3 refits, 1 to 2 keeps the user's view.
    const bool refit = m_controllerTypes[at(role)] == kTripod || type == kTripod;
    // Stored before fitView, which reads it to choose the placement.
    m_controllerTypes[at(role)] = type;
    if (refit) fitView(role);
    // Both views write the same key, so the last change decides how both start next time. The
    // other open view is not touched.
    Application::instance()->settings()->set("Rendering", kControllerKey, type);
}

// ---- Swap and merge ---------------------------------------------------------------------

void MergeUsingConstraintsMainWindow::aboutToSwapGroups(TolvOmbrin::ScansGroup* fixed,
                                                        TolvOmbrin::ScansGroup* moving) {
    // While the selectors still name the old groups, the swapped points lie on scans outside them
    // and updateConstraintPoint skips their markers. roleGroupChanged draws them once the new
    // groups are selected.
    swapConstraintPoints(fixed, moving);
}

// The moving side goes back to asking for a group, ready for the next pair; the fixed side keeps
// its page.
void MergeUsingConstraintsMainWindow::scansMergedShown() {
    m_stacks[at(RegistrationRole::MOVING)]->setCurrentIndex(GroupHintPage);
}

// ---- Project signals --------------------------------------------------------------------

TolvOmbrin::Scan* MergeUsingConstraintsMainWindow::findScan(int groupIndex, int scanIndex) const {
    // Indices out of range give null, which the callers take as nothing to do. The negative test
    // comes before the cast, because a negative index would turn into a huge unsigned one.
    WorkspaceDocument* doc = document();
    if (groupIndex < 0 || groupIndex >= doc->groupCount()) return nullptr;
    const auto& scans = doc->group(groupIndex)->scans;
    if (scanIndex < 0 || size_t(scanIndex) >= scans.size()) return nullptr;
    return scans[size_t(scanIndex)].get();
}

// Both scenes get a node for every group, whichever role it may be chosen for later.
void MergeUsingConstraintsMainWindow::onGroupInserted(int, TolvOmbrin::ScansGroup* group) {
    for (RegistrationRole role : kRoles)
        if (Scene* s = scene(role)) s->createGroupNode(group);
}

// Has to run while the group and its scans still exist, since the filter reads each scan's owner.
// The scans' render objects go before the node they hang on.
void MergeUsingConstraintsMainWindow::groupAboutToBeRemoved(TolvOmbrin::ScansGroup* group) {
    for (RegistrationRole role : kRoles) {
        Scene* s = scene(role);
        if (!s) continue;
        removeRenderObjects(*s, [group](AbstractRenderObject* o) {
            TolvOmbrin::Scan* shown = scanOf(o);
            return shown && shown->owner == group;
        });
        s->removeGroupNode(group);
    }
}

// Both scenes are searched, as the same scan can be on display in either. Its render objects must
// go before the scan does, because they refer to it.
void MergeUsingConstraintsMainWindow::scanAboutToBeRemoved(TolvOmbrin::Scan* scan) {
    for (RegistrationRole role : kRoles)
        if (Scene* s = scene(role))
            removeRenderObjects(*s, [scan](AbstractRenderObject* o) { return scanOf(o) == scan; });
}

void MergeUsingConstraintsMainWindow::onScanTransformChanged(int groupIndex, int scanIndex) {
    TolvOmbrin::Scan* scan = findScan(groupIndex, scanIndex);
    if (!scan) return;
    // Scenes that do not show the scan are left alone. Where it is shown, the camera is fitted
    // again, since the scan may have moved out of sight.
    for (RegistrationRole role : kRoles) {
        Scene* s = scene(role);
        ScanRenderObject* o = s ? s->findScanRenderObject(scan) : nullptr;
        if (!o) continue;
        o->setPoseTransform(scan->transform);
        fitView(role);
    }
}

void MergeUsingConstraintsMainWindow::onScanBubbleViewFilePathChanged(int groupIndex,
                                                                      int scanIndex) {
    TolvOmbrin::Scan* scan = findScan(groupIndex, scanIndex);
    if (!scan) return;
    // Only render objects already on display load the new panorama; a scan shown later loads it in
    // showRoleScan.
    for (RegistrationRole role : kRoles)
        if (Scene* s = scene(role))
            if (ScanRenderObject* o = s->findScanRenderObject(scan))
                o->loadBubbleViewTexture(ScanRenderObject::Full);
}

// The gate for marker changes: a marker is touched only if its scan belongs to the group selected
// for the role. The scan is passed separately from the constraint, so a caller can name the one
// that matters while the point's scan is being changed. Missing constraints, scans or selections
// are ignored.
void MergeUsingConstraintsMainWindow::updateConstraintPoint(Constraint* constraint,
                                                            RegistrationRole role,
                                                            TolvOmbrin::Scan* scan, int flags) {
    TolvOmbrin::ScansGroup* chosen = scanSelector(role)->currentGroup();
    if (!constraint || !scan || !chosen || scan->owner != chosen) return;
    // The scene identifies a marker by the address of the constraint's point, so creating and
    // removing must use the same Constraint object.
    if (Scene* s = scene(role)) s->updateConstraintRenderObject(&constraint->point(role), flags);
}

// The two ends are handled separately, so a constraint with only one point set gets just that
// marker.
void MergeUsingConstraintsMainWindow::onConstraintInserted(int, Constraint* constraint) {
    for (RegistrationRole role : kRoles)
        updateConstraintPoint(constraint, role, constraint->point(role).scan,
                              Scene::Create | Scene::Move | Scene::Refresh);
}

// Runs before the removal because the markers are found through the constraint's points, which
// must still be there.
void MergeUsingConstraintsMainWindow::onConstraintAboutToBeRemoved(int, Constraint* constraint) {
    for (RegistrationRole role : kRoles)
        updateConstraintPoint(constraint, role, constraint->point(role).scan, Scene::Remove);
}

// A colour change needs a refresh only; the markers keep their place.
void MergeUsingConstraintsMainWindow::onConstraintColorChanged(int row) {
    WorkspaceDocument* doc = document();
    if (row < 0 || row >= doc->constraintCount()) return;
    Constraint* c = doc->constraint(row).get();
    for (RegistrationRole role : kRoles)
        updateConstraintPoint(c, role, c->point(role).scan, Scene::Refresh);
}

void MergeUsingConstraintsMainWindow::onConstraintPointScanAboutToBeChanged(
    int row, RegistrationRole role, TolvOmbrin::Scan* scan) {
    // First half of a scan change: removes the old marker while the constraint still exists in its
    // row. onConstraintPointScanChanged makes the new one.
    WorkspaceDocument* doc = document();
    if (row < 0 || row >= doc->constraintCount()) return;
    updateConstraintPoint(doc->constraint(row).get(), role, scan, Scene::Remove);
}

void MergeUsingConstraintsMainWindow::onConstraintPointScanChanged(int row, RegistrationRole role,
                                                                   TolvOmbrin::Scan* scan) {
    // Second half of a scan change, also used by roleGroupChanged to rebuild the markers. A null
    // scan creates nothing.
    WorkspaceDocument* doc = document();
    if (row < 0 || row >= doc->constraintCount()) return;
    updateConstraintPoint(doc->constraint(row).get(), role, scan,
                          Scene::Create | Scene::Move | Scene::Refresh);
}

void MergeUsingConstraintsMainWindow::onConstraintPointPositionChanged(int row,
                                                                       RegistrationRole role) {
    WorkspaceDocument* doc = document();
    if (row < 0 || row >= doc->constraintCount()) return;
    Constraint* c = doc->constraint(row).get();
    // The marker exists already if its scan is in the selected group, so moving it is enough.
    updateConstraintPoint(c, role, c->point(role).scan, Scene::Move);
}

// ---- 3D mouse ---------------------------------------------------------------------------

void MergeUsingConstraintsMainWindow::forwardConnexionEvent(QEvent* event) {
    // Both views receive the same event, one after the other. sendEvent returns once it is handled
    // and does not take the event over, so it stays the caller's.
    for (RegistrationRole role : kRoles) QCoreApplication::sendEvent(m_views[at(role)], event);
}
