/*
 * Drives the part that registration windows have in common: two roles, fixed and moving, each with
 * a group model, a selector, and a cloud with its scan. A selector change enters through a guarded
 * handler, loads the cloud, lets the derived window show the scan through a hook, and then hands
 * scan and cloud to the registered tools. Swapping, merging and removals in the project work on
 * the same selectors and role arrays, so setting a selector from here can re-enter the handlers
 * before the outer call has finished. The derived constructor adds docks and tools first and
 * restores the layout after that, because stored dock states are matched to existing docks.
 */
#include "gui/registration/registrationwindow.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/alignment/scanloading.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/connexion/connexionevent.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QUndoStack>

#include <climits>
#include <ios>

// Q_INIT_RESOURCE declares an external function and so cannot be used inside a namespace; this
// helper must stay at global scope.
static void initRegistrationIconResources() {
    Q_INIT_RESOURCE(registrationicons);
}

void registerRegistrationIcons() {
    // The static's initializer runs on the first call only, which makes further calls free of
    // effect.
    static const bool registered = [] {
        initRegistrationIconResources();
        return true;
    }();
    (void)registered;
}

namespace {

WorkspaceDocument* document() {
    return Application::instance()->workspaceDocument();
}

Settings* settings() {
    return Application::instance()->settings();
}

int roleIndex(RegistrationRole role) {
    return checkedRoleIndex(role);
}

RegistrationRole otherRole(RegistrationRole role) {
    return role == RegistrationRole::FIXED ? RegistrationRole::MOVING : RegistrationRole::FIXED;
}

constexpr std::array<RegistrationRole, 2> kRoles = {RegistrationRole::FIXED,
                                                    RegistrationRole::MOVING};

// A file the user can be asked to locate: the stream could not open it, or it is not there.
bool isMissingFile(const TolvOmbrin::Scan& scan) {
    return scanFileIsMissing(scan.filePath);
}

}  // namespace

// Leaves the selectors and the swap button unplaced; a derived window puts them in its central
// widget, for example with createSelectorGrid.
RegistrationWindow::RegistrationWindow(LayoutKeys keys, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), m_keys(std::move(keys)) {
    registerRegistrationIcons();
    for (RegistrationRole role : kRoles) {
        const int r = roleIndex(role);
        // Each role needs a model of its own because the disabled groups differ: each model greys
        // out what the other role shows.
        m_groupModels[size_t(r)] = new ExtendedGroupsTreeModel(this);
        m_groupModels[size_t(r)]->connectToDocument();
        m_scanSelectors[size_t(r)] = new ScanSelectionWidget(m_groupModels[size_t(r)], this);
    }
    m_swapButton = new QPushButton(this);
    m_swapButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Swap.png")));
    m_swapButton->setToolTip(tr("Swap"));
    m_swapButton->setEnabled(false);

    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("MenuBar"));
    QMenu* viewMenu = menuBar->addMenu(tr("&View"));
    viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    m_fullScreenAction = viewMenu->addAction(tr("&Full Screen"));
    m_fullScreenAction->setCheckable(true);
    m_fullScreenAction->setShortcut(QKeySequence::FullScreen);
    setMenuBar(menuBar);

    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    // ForceTabbedDocks keeps the docks of one area in a single tab stack, so the user cannot split
    // the bottom area.
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::ForceTabbedDocks);

    // Covers quitting the application while the window is open without a close event of its own.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &RegistrationWindow::saveLayout);
    WorkspaceDocument* doc = document();
    connect(doc, &WorkspaceDocument::groupAboutToBeRemoved, this,
            [this](int index, TolvOmbrin::ScansGroup* group) {
                // Capturing by reference is fine here and below, since runGuarded calls the step
                // before it returns.
                runGuarded("Group removal", [&] { onDocumentGroupAboutToBeRemoved(index, group); });
            });
    connect(doc, &WorkspaceDocument::scanAboutToBeRemoved, this,
            [this](int groupIndex, int scanIndex, TolvOmbrin::Scan* scan) {
                runGuarded("Scan removal",
                           [&] { onDocumentScanAboutToBeRemoved(groupIndex, scanIndex, scan); });
            });
    for (RegistrationRole role : kRoles) {
        ScanSelectionWidget* selector = m_scanSelectors[size_t(roleIndex(role))];
        connect(selector, &ScanSelectionWidget::currentGroupChanged, this,
                [this, role](TolvOmbrin::ScansGroup* group) {
                    runGuarded("Group change", [&] { onCurrentGroupChanged(role, group); });
                });
        connect(selector, &ScanSelectionWidget::currentScanChanged, this,
                [this, role](TolvOmbrin::Scan* scan) {
                    runGuarded("Scan change", [&] { onCurrentScanChanged(role, scan); });
                });
    }
    connect(m_swapButton, &QPushButton::clicked, this,
            [this] { runGuarded("Swap", [this] { swapGroups(); }); });
    connect(m_fullScreenAction, &QAction::toggled, this, &RegistrationWindow::onFullScreenToggled);
}

RegistrationWindow::~RegistrationWindow() = default;

ExtendedGroupsTreeModel* RegistrationWindow::groupModel(RegistrationRole role) const {
    return m_groupModels[size_t(roleIndex(role))];
}

ScanSelectionWidget* RegistrationWindow::scanSelector(RegistrationRole role) const {
    return m_scanSelectors[size_t(roleIndex(role))];
}

const TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>& RegistrationWindow::roleCloud(
    RegistrationRole role) const {
    return m_roleClouds[size_t(roleIndex(role))];
}

// m_roleScans keeps the scan even when its load gave no cloud, so the cloud decides whether the
// role counts as having one.
TolvOmbrin::Scan* RegistrationWindow::roleScan(RegistrationRole role) const {
    return roleCloud(role) ? m_roleScans[size_t(roleIndex(role))] : nullptr;
}

// ---- Construction helpers ---------------------------------------------------------------

QGridLayout* RegistrationWindow::createSelectorGrid() {
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->addWidget(new QLabel(tr("Fixed Group:"), central), 0, 0);
    grid->addWidget(scanSelector(RegistrationRole::FIXED), 0, 1);
    grid->addWidget(swapButton(), 0, 2);
    grid->addWidget(new QLabel(tr("Moving Group:"), central), 0, 3);
    grid->addWidget(scanSelector(RegistrationRole::MOVING), 0, 4);
    grid->setRowStretch(1, 1);
    setCentralWidget(central);
    return grid;
}

QDockWidget* RegistrationWindow::addToolDock(const QString& objectName, const QString& title,
                                             QWidget* tool) {
    auto* dock = new QDockWidget(title, this);
    // saveState and restoreState identify docks by object name, so it has to be unique in the
    // window and stay the same between runs.
    dock->setObjectName(objectName);
    dock->setAllowedAreas(Qt::BottomDockWidgetArea);
    // DockWidgetClosable is left out: the user can move or float a tool but has no button to close
    // it.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(tool);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    // Chaining on the previous dock builds one stack: with A, B and C, B joins A and C joins B.
    // The first dock has nothing to join.
    if (m_lastDock) tabifyDockWidget(m_lastDock, dock);
    m_lastDock = dock;
    return dock;
}

void RegistrationWindow::raiseDockAfter(QWidget* tool, const char* buttonName, QDockWidget* dock,
                                        std::function<void()> then) {
    // Slots run in the order they were connected, so the tool must have connected its own handler
    // before this call for the dock to rise after it. Without a button of that name nothing is
    // connected and `then` does not run.
    auto* button = tool->findChild<QAbstractButton*>(QLatin1String(buttonName));
    if (!button) {
        TOLV_LOG(1, "Registration window: no button " << buttonName);
        return;
    }
    connect(button, &QAbstractButton::clicked, this, [dock, then] {
        dock->raise();
        if (then) then();
    });
}

void RegistrationWindow::connectSummary(MergeSummaryWidget* summary) {
    // The two signals work as a pair: the first leaves both selectors mute, and only the second
    // makes them report changes again.
    connect(summary, &MergeSummaryWidget::scansAboutToBeMerged, this,
            &RegistrationWindow::onScansAboutToBeMerged);
    connect(summary, &MergeSummaryWidget::scansMerged, this, [this](RegistrationScans scans) {
        runGuarded("Merge", [&] { onScansMerged(scans); });
    });
}

void RegistrationWindow::runDeferred(std::function<void()> step) {
    // A deferred deletion runs only when control returns to the loop level it was asked
    // at, so the step never runs inside a long job's local event loop started meanwhile.
    auto* carrier = new QObject;
    // The window is the connection's context object, so destroying it drops the connection and the
    // carrier then goes without running the step.
    connect(carrier, &QObject::destroyed, this,
            [this, step = std::move(step)] { runGuarded("Deferred step", step); });
    carrier->deleteLater();
}

// ---- Hooks (defaults) -------------------------------------------------------------------

void RegistrationWindow::roleGroupChanged(RegistrationRole, TolvOmbrin::ScansGroup*) {}
void RegistrationWindow::showRoleScan(RegistrationRole, TolvOmbrin::Scan*) {}
void RegistrationWindow::aboutToSwapGroups(TolvOmbrin::ScansGroup*, TolvOmbrin::ScansGroup*) {}
void RegistrationWindow::groupsSwapped() {}
void RegistrationWindow::scansMergedShown() {}
void RegistrationWindow::groupAboutToBeRemoved(TolvOmbrin::ScansGroup*) {}
void RegistrationWindow::scanAboutToBeRemoved(TolvOmbrin::Scan*) {}
void RegistrationWindow::forwardConnexionEvent(QEvent*) {}
void RegistrationWindow::releaseScenes() {}

// ---- Roles ------------------------------------------------------------------------------

void RegistrationWindow::onCurrentGroupChanged(RegistrationRole role,
                                               TolvOmbrin::ScansGroup* group) {
    // Replaces the whole list, so the group this role showed before becomes selectable again in
    // the other role.
    groupModel(otherRole(role))->disabledGroups = {group};
    // One chosen group is enough, since a swap may also move a group into an empty role.
    m_swapButton->setEnabled(group || scanSelector(otherRole(role))->currentGroup());
    roleGroupChanged(role, group);
}

// Drops the old cloud before loading, so a failed load cannot leave the new scan paired with the
// previous cloud. Order matters: load, show, then tools. When loading fails, the handlers set the
// selector to null, which can run this method again for a null scan; that inner call shows the
// empty state and the outer one then stops because the selector no longer holds its scan.
void RegistrationWindow::onCurrentScanChanged(RegistrationRole role, TolvOmbrin::Scan* scan) {
    m_roleClouds[size_t(roleIndex(role))] = {};
    m_roleScans[size_t(roleIndex(role))] = scan;
    if (scan) {
        switch (loadRoleCloud(role, scan)) {
            case LoadResult::Relocated:
                // The whole change again, now from the file the user located.
                onCurrentScanChanged(role, scan);
                return;
            case LoadResult::NotLoaded:
            case LoadResult::Loaded:
                break;
        }
        // A nested change (the selector was cleared after a failure) has already shown its
        // own state; this one must not show a scan the role no longer has.
        if (scanSelector(role)->currentScan() != scan) return;
    }
    try {
        showRoleScan(role, scan);
    } catch (...) {
        // The tools must not get a scan the view could not show.
        m_roleClouds[size_t(roleIndex(role))] = {};
        // With the cloud gone, roleScan gives null, so the tools are told that the role is empty.
        // The rethrown exception ends in the runGuarded around the selector's signal, which
        // reports it.
        callTools(role);
        throw;
    }
    callTools(role);
}

// Success returns from inside the try; both catch branches log their detail and fall through to
// the one dialog, which refers the user to that log entry.
void RegistrationWindow::runGuarded(const char* what, const std::function<void()>& step) {
    try {
        step();
        return;
    } catch (const std::exception& e) {
        TOLV_LOG(2, windowTitle().toStdString() << ": " << what << " failed: " << e.what());
    } catch (...) {
        TOLV_LOG(2, windowTitle().toStdString() << ": " << what << " failed.");
    }
    Dialogs::warning(Application::instance()->mainWidget(), windowTitle(),
                     tr("The window could not follow the last change.\nCheck the Log for "
                        "more information."));
}

void RegistrationWindow::callTools(RegistrationRole role) {
    // Taking the scan from roleScan ensures that tools get a scan together with its cloud, or null
    // for both.
    TolvOmbrin::Scan* scan = roleScan(role);
    for (const ToolCall& call : m_tools) call(int(role), scan, roleCloud(role));
}

// Empties the role without touching the selector, which still holds its scan until the model drops
// the row. It does not call showRoleScan either; taking down render objects is left to the removal
// hooks that run afterwards.
void RegistrationWindow::clearRole(RegistrationRole role) {
    m_roleClouds[size_t(roleIndex(role))] = {};
    m_roleScans[size_t(roleIndex(role))] = nullptr;
    for (const ToolCall& call : m_tools) call(int(role), nullptr, {});
}

RegistrationWindow::LoadResult RegistrationWindow::loadRoleCloud(RegistrationRole role,
                                                                 TolvOmbrin::Scan* scan) {
    const int r = roleIndex(role);
    try {
        // Conversion comes first, and the name and path are read after it, so they match the file
        // that is about to be loaded.
        if (ConversionDriver::needsConversion(*scan)) ConversionDriver::convertScan(scan);
        const QString name = QFileInfo(QString::fromStdString(scan->filePath)).completeBaseName();
        const QString title = tr("Loading %1...").arg(name);
        // The job works on copies of the loader and path, so replacing the loader through
        // setCloudLoader during the wait does not affect a running load.
        CloudLoader loader = m_loader;
        const std::string path = scan->filePath;
        m_roleClouds[size_t(r)] = runInWorkerThread([&] {
            ScopedProgress progress(title, false, false);
            if (ProgressBar* bar = progress.window()) bar->resetTicks(0, title);
            // A replaced loader skips the file check below, so it has to throw when its file is
            // missing for the user to be offered to locate it.
            if (loader) return loader(scan);
            // The cache reports a file it cannot open like any unreadable file; one that is
            // gone is told apart here, so that the user can be offered to locate it.
            requireScanFile(path);
            return WorkspaceUtils::loadScanPointCloud(scan, UINT_MAX);
        });
        // A loader may return null without throwing. That counts as not loaded, but no message
        // appears and the selector keeps its scan, which is then shown without a cloud.
        return m_roleClouds[size_t(r)] ? LoadResult::Loaded : LoadResult::NotLoaded;
    } catch (const std::ios_base::failure&) {
        // ios_base::failure derives from std::exception, so its handler has to stand before the
        // general one.
        return handleMissingFile(role, scan);
    } catch (const std::exception& e) {
        // Other exceptions, such as one from the conversion, can also stem from a file that is
        // gone, so the disk is checked before reporting a load failure.
        if (isMissingFile(*scan)) return handleMissingFile(role, scan);
        handleLoadFailure(role, scan, e.what());
    } catch (...) {
        handleLoadFailure(role, scan, "unknown error");
    }
    return LoadResult::NotLoaded;
}

RegistrationWindow::LoadResult RegistrationWindow::handleMissingFile(RegistrationRole role,
                                                                     TolvOmbrin::Scan* scan) {
    // Relocated makes the caller start the whole change over. If the user locates nothing, the
    // selector is cleared so that it does not name a scan that has no cloud.
    if (locateScanFile(scan)) return LoadResult::Relocated;
    scanSelector(role)->setCurrentScan(nullptr);
    return LoadResult::NotLoaded;
}

void RegistrationWindow::handleLoadFailure(RegistrationRole role, TolvOmbrin::Scan* scan,
                                           const char* what) {
    reportScanLoadFailure(scan->filePath, what);
    scanSelector(role)->setCurrentScan(nullptr);
}

// ---- Swap and merge ---------------------------------------------------------------------

void RegistrationWindow::swapGroups() {
    ScanSelectionWidget* fixed = scanSelector(RegistrationRole::FIXED);
    ScanSelectionWidget* moving = scanSelector(RegistrationRole::MOVING);
    // The hook runs while both selectors still hold their old groups, so a window can work out its
    // own part from the state before the swap.
    aboutToSwapGroups(fixed->currentGroup(), moving->currentGroup());
    // A selector refuses a disabled group; the group handlers disable them again.
    for (ExtendedGroupsTreeModel* model : m_groupModels) model->disabledGroups.clear();
    // Everything is read before the first setter, which overwrites the fixed side. Say fixed shows
    // A and moving shows B: setting fixed to B makes its handler disable only B for moving, so
    // moving can then take A, and that in turn disables A for fixed.
    TolvOmbrin::ScansGroup* formerGroup = fixed->currentGroup();
    TolvOmbrin::Scan* formerScan = fixed->currentScan();
    TolvOmbrin::Scan* movingScan = moving->currentScan();
    fixed->setCurrentGroup(moving->currentGroup());
    fixed->setCurrentScan(movingScan);
    moving->setCurrentGroup(formerGroup);
    moving->setCurrentScan(formerScan);
    groupsSwapped();
}

void RegistrationWindow::onScansAboutToBeMerged() {
    // With signals blocked, selector changes during the merge do not start loads or reach the
    // tools.
    for (ScanSelectionWidget* selector : m_scanSelectors) selector->blockSignals(true);
}

void RegistrationWindow::onScansMerged(const RegistrationScans& scans) {
    // Unblocking has to come before the setters below, because their signals load the merged scan
    // and empty the moving role.
    for (ScanSelectionWidget* selector : m_scanSelectors) selector->blockSignals(false);
    ScanSelectionWidget* fixed = scanSelector(RegistrationRole::FIXED);
    ScanSelectionWidget* moving = scanSelector(RegistrationRole::MOVING);
    // The fixed role takes the scan delivered under the moving index, and the moving role is
    // emptied, ready for another group to be registered against the result.
    fixed->setCurrentScan(scans[size_t(roleIndex(RegistrationRole::MOVING))]);
    moving->setCurrentGroup(nullptr);
    moving->setCurrentScan(nullptr);
    scansMergedShown();
}

// ---- Other tools changing the project ---------------------------------------------------

void RegistrationWindow::onDocumentGroupAboutToBeRemoved(int, TolvOmbrin::ScansGroup* group) {
    // The selector follows the model once the row is gone; until then nothing may keep
    // pointing into the group.
    for (RegistrationRole role : kRoles) {
        // Either match is enough: the group is the selected one, or it owns the scan being shown.
        TolvOmbrin::Scan* shown = scanSelector(role)->currentScan();
        if (scanSelector(role)->currentGroup() == group || (shown && shown->owner == group))
            clearRole(role);
        auto& disabled = groupModel(role)->disabledGroups;
        // The model would otherwise keep a pointer to a group that is about to go.
        disabled.removeAll(group);
    }
    groupAboutToBeRemoved(group);
}

void RegistrationWindow::onDocumentScanAboutToBeRemoved(int, int, TolvOmbrin::Scan* scan) {
    for (RegistrationRole role : kRoles)
        if (scanSelector(role)->currentScan() == scan) clearRole(role);
    scanAboutToBeRemoved(scan);
}

// ---- Window -----------------------------------------------------------------------------

void RegistrationWindow::onFullScreenToggled(bool checked) {
    // Changes only the full-screen bit, so a maximized window is maximized again when it leaves
    // full screen.
    setWindowState(checked ? (windowState() | Qt::WindowFullScreen)
                           : (windowState() & ~Qt::WindowFullScreen));
}

void RegistrationWindow::saveLayout() {
    Settings* s = settings();
    // The layout data is binary, and base64 turns it into text the settings can hold. The 0 given
    // to saveState is a version that restoreState must repeat, or it refuses the data.
    s->set("Interface", m_keys.geometry, saveGeometry().toBase64().toStdString());
    s->set("Interface", m_keys.state, saveState(0).toBase64().toStdString());
    if (QWidget* central = centralWidget())
        s->set("Interface", m_keys.centralGeometry,
               central->saveGeometry().toBase64().toStdString());
    s->save();
}

// Call it once the docks and the central widget exist; restoreState can only place docks it finds
// by name.
void RegistrationWindow::restoreLayout() {
    Settings* s = settings();
    const auto read = [s](const std::string& key) {
        return QByteArray::fromBase64(QByteArray::fromStdString(s->getString("Interface", key)));
    };
    const QByteArray geometry = read(m_keys.geometry);
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // Nothing stored yet: a window that leaves the views room, inside the screen.
        QSize size(1280, 860);
        if (const QScreen* screen = this->screen())
            size = size.boundedTo(screen->availableGeometry().size() * 0.9);
        resize(size);
    }
    // Empty or unusable data makes restoreState return false, and the docks stay as the
    // constructor arranged them.
    restoreState(read(m_keys.state), 0);
    if (QWidget* central = centralWidget()) central->restoreGeometry(read(m_keys.centralGeometry));
}

bool RegistrationWindow::event(QEvent* event) {
    if (event->type() == ConnexionEvent::Motion || event->type() == ConnexionEvent::Button) {
        // An inactive window drops the motion but still reports the event as handled, so it does
        // not go on to QMainWindow.
        if (isActiveWindow()) forwardConnexionEvent(event);
        return true;
    }
    return QMainWindow::event(event);
}

void RegistrationWindow::closeEvent(QCloseEvent* event) {
    // Saves on each close, before the hook destroys the views. The flag is set ahead of
    // releaseScenes, so a second close, even one arriving during the release, does not release the
    // scenes twice.
    saveLayout();
    if (!m_closed) {
        m_closed = true;
        releaseScenes();
    }
    event->accept();
}
