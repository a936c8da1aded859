/*
 * Adds check boxes and colour icons to the groups tree that reflect and control what the 3D
 * display shows. Ticking a scan reuses or clones a render object; failing that, the scan is
 * converted if needed, its cloud is loaded on a worker thread and an object is built. Meanwhile
 * m_becomingShown makes its row look ticked already. A group tick runs the same path for its scans
 * with scene refreshes held back. Framing the camera and showing scans that return after a move or
 * an undo wait for the event loop, so a burst of changes leads to one pass.
 */
#include "gui/scenetree/standardscenegroupstreemodel.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/blockablescene.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/sceneupdateblocker.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/scanloading.h"
#include "gui/scenetree/scenetreedisplay.h"
#include "gui/scenetree/treeicons.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUndoStack>

#include <algorithm>
#include <array>
#include <atomic>
#include <ios>

namespace {

constexpr std::array<QRgb, 20> kPalette = {
    0xFFF3C300, 0xFF875692, 0xFFF38400, 0xFFA1CAF1, 0xFFBE0032, 0xFFC2B280, 0xFF848482,
    0xFF008856, 0xFFE68FAC, 0xFF0067A5, 0xFFF99379, 0xFF604E97, 0xFFF6A600, 0xFFB3446C,
    0xFFDCD300, 0xFF882D17, 0xFF8DB600, 0xFF654522, 0xFFE25822, 0xFF2B3D26};

// Shared by all models of the process. It counts the colours handed out and is reduced to a
// palette entry only on use, so with 20 entries a count of 20 starts again at entry 0.
std::atomic<uint64_t> gScanColourCounter{0};

WorkspaceDocument& document() {
    return *Application::instance()->workspaceDocument();
}

// The tree hands out const scans, while the display's interface takes them as mutable.
TolvOmbrin::Scan* mutableScan(const TolvOmbrin::Scan* scan) {
    return const_cast<TolvOmbrin::Scan*>(scan);
}

// Only an exact Checked asks to show; a partial check counts as a request to hide.
bool requestsVisibility(const QVariant& value) {
    return value == QVariant(int(Qt::Checked));
}

}  // namespace

StandardSceneGroupsTreeModel::StandardSceneGroupsTreeModel(SceneTreeDisplay* display,
                                                           QObject* parent)
    : GroupsTreeModel(parent), m_display(display) {}

StandardSceneGroupsTreeModel::~StandardSceneGroupsTreeModel() = default;

void StandardSceneGroupsTreeModel::adoptDisplay(std::unique_ptr<SceneTreeDisplay> display) {
    // The other methods go through m_display, whether the display is owned here or was passed to
    // the constructor, so it must follow the owned one at once.
    m_ownedDisplay = std::move(display);
    m_display = m_ownedDisplay.get();
}

QColor StandardSceneGroupsTreeModel::paletteColour(int entry) {
    return QColor::fromRgba(kPalette[size_t(entry) % kPalette.size()]);
}

uint64_t StandardSceneGroupsTreeModel::scanColourCounter() {
    return gScanColourCounter.load();
}

QColor StandardSceneGroupsTreeModel::takeNextPaletteColour() {
    // fetch_add() returns the count before the increment, so the first call gets entry 0.
    return paletteColour(int(gScanColourCounter.fetch_add(1) % kPalette.size()));
}

bool StandardSceneGroupsTreeModel::isItemCheckable(const QModelIndex& index) const {
    return index.column() == 0;
}

QVariant StandardSceneGroupsTreeModel::scanDecoration(const TolvOmbrin::Scan* scan,
                                                      int column) const {
    if (column != 1) return GroupsTreeModel::scanDecoration(scan, column);
    TolvOmbrin::Scan* s = mutableScan(scan);
    // Without a render object there is no colouring to show, and a fully transparent colour leaves
    // the cell blank.
    if (!m_display || !m_display->hasScene() || !m_display->hasScanObject(s))
        return QColor(0, 0, 0, 0);
    const bool uniform = m_display->colourMode(s) == SceneTreeDisplay::Uniform;
    return TreeIcons::scannerIcon(uniform, uniform ? m_display->uniformColour(s) : QColor());
}

bool StandardSceneGroupsTreeModel::setScanDecoration(const TolvOmbrin::Scan* scan, int column,
                                                     const QVariant& value) {
    TolvOmbrin::Scan* s = mutableScan(scan);
    if (column != 1 || !m_display || !m_display->hasScene() || !m_display->hasScanObject(s))
        return false;
    QColor colour = value.value<QColor>();
    // A value that holds no valid colour is taken as opaque black.
    if (!colour.isValid()) colour = QColor(0, 0, 0, 255);
    m_display->setUniformColour(s, colour);
    int g = 0, i = 0;
    // The colour is already set at this point; a scan outside the document merely has no cells to
    // announce. The group's cell is announced along with the scan's own.
    if (document().findScan(scan, &g, &i)) {
        const QModelIndex groupCell = index(g, 1);
        emit dataChanged(groupCell, groupCell, {Qt::DecorationRole});
        const QModelIndex scanCell = this->scanCell(g, i, 1);
        emit dataChanged(scanCell, scanCell, {Qt::DecorationRole});
    }
    return true;
}

QVariant StandardSceneGroupsTreeModel::data(const QModelIndex& index, int role) const {
    // The kind is tested first because the internal pointer is cast to a scan below, which holds
    // for scan rows only.
    if (index.isValid() && itemKind(index) == SCAN && !m_becomingShown.empty() &&
        (role == Qt::DisplayRole || role == Qt::ToolTipRole)) {
        const auto* scan = static_cast<const TolvOmbrin::Scan*>(index.internalPointer());
        const auto pending = m_becomingShown.find(scan);
        if (pending != m_becomingShown.end()) {
            // The flag was stored when the scan was marked, so a scan that needed conversion keeps
            // saying "converting..." while its cloud is loaded. The note goes into the name in
            // column 0 and the tooltip in column 2.
            const QString doing = pending->second ? tr("converting...") : tr("loading...");
            if (role == Qt::DisplayRole && index.column() == 0)
                return tr("%1 (%2)").arg(scanLabel(*scan), doing);
            if (role == Qt::ToolTipRole && index.column() == 2) return doing;
        }
    }
    return GroupsTreeModel::data(index, role);
}

void StandardSceneGroupsTreeModel::markBecomingShown(
    const std::vector<const TolvOmbrin::Scan*>& scans) {
    // All marks are set before the first signal, because a group's check state is worked out from
    // all its scans and would otherwise be read half done.
    for (const TolvOmbrin::Scan* scan : scans)
        m_becomingShown[scan] = ConversionDriver::needsConversion(*scan);
    // The group row, then the scans' rows, as a finished check tells them.
    std::vector<int> groups;
    for (const TolvOmbrin::Scan* scan : scans) {
        int g = 0, i = 0;
        // A scan outside the document stays marked but has no row to announce.
        if (!document().findScan(scan, &g, &i)) continue;
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) {
            groups.push_back(g);
            const QModelIndex groupCell = index(g, 0);
            emit dataChanged(groupCell, groupCell, {Qt::CheckStateRole});
        }
        emit dataChanged(scanCell(g, i, 0), scanCell(g, i, 2),
                         {Qt::CheckStateRole, Qt::DisplayRole, Qt::ToolTipRole});
    }
}

QVariant StandardSceneGroupsTreeModel::scanCheckState(const TolvOmbrin::Scan* scan,
                                                      int column) const {
    if (column != 0) return QVariant();
    // A scan on its way counts as checked before the display is asked, since it has no visible
    // object yet.
    if (m_becomingShown.count(scan)) return int(Qt::Checked);
    TolvOmbrin::Scan* s = mutableScan(scan);
    const bool shown = m_display && m_display->hasScene() && m_display->hasScanObject(s) &&
                       m_display->isScanVisible(s);
    return int(shown ? Qt::Checked : Qt::Unchecked);
}

QVariant StandardSceneGroupsTreeModel::groupCheckState(const TolvOmbrin::ScansGroup* group,
                                                       int column) const {
    if (column != 0) return QVariant();
    // One checked and one unchecked scan give all = false and any = true, hence partially checked.
    // With no scans, all keeps its initial value and the group reads as checked.
    bool all = true;
    bool any = false;
    for (const auto& scan : group->scans) {
        const auto state = Qt::CheckState(scanCheckState(scan.get(), 0).toInt());
        all = all && state == Qt::Checked;
        any = any || state != Qt::Unchecked;
    }
    return int(all ? Qt::Checked : any ? Qt::PartiallyChecked : Qt::Unchecked);
}

bool StandardSceneGroupsTreeModel::setScanCheckState(const TolvOmbrin::Scan* scan, int column,
                                                     const QVariant& value) {
    if (column != 0 || !m_display || !m_display->hasScene()) return false;
    TolvOmbrin::Scan* s = mutableScan(scan);
    const bool visible = requestsVisibility(value);

    // Cloning is tried only when this scene has no object for the scan, and before the far slower
    // conversion and loading. Hiding a scan that has no object and cannot be cloned changes
    // nothing in the display.
    if (m_display->hasScanObject(s) || m_display->cloneScanObject(s)) {
        m_display->setScanVisible(s, visible);
    } else if (visible) {
        // The tick and what is under way show at once; conversion and loading take a while.
        if (!m_becomingShown.count(scan)) markBecomingShown({scan});
        // Takes the result of locateScanFile() when the scan's file was missing.
        bool retry = false;
        try {
            createScanObject(s, &retry);
        } catch (...) {
            // The mark has to go on this path too, or the row would stay ticked with nothing
            // shown.
            m_becomingShown.erase(scan);
            throw;
        }
        m_becomingShown.erase(scan);
        // Starts over from the top, since the scan may now point to another file. The repetition
        // ends when the scan loads, fails for another reason, or is not located.
        if (retry) return setScanCheckState(scan, column, value);
    }

    // During a group tick this returns at once, because the scene's updates are blocked.
    refreshScene();
    // The first scan shown in a fresh or emptied view moves the camera; later ones leave it alone.
    if (m_display->isClean()) scheduleFraming();
    int g = 0, i = 0;
    if (document().findScan(scan, &g, &i)) {
        const QModelIndex groupCell = index(g, 0);
        emit dataChanged(groupCell, groupCell, {Qt::CheckStateRole});
        const QModelIndex scanCell = this->scanCell(g, i, 0);
        emit dataChanged(scanCell, scanCell, {Qt::CheckStateRole});
    }
    // Tells whether the scan has a render object, not whether it is visible: hiding a shown scan
    // returns true as well.
    return m_display->hasScanObject(s);
}

bool StandardSceneGroupsTreeModel::createScanObject(TolvOmbrin::Scan* scan, bool* retry) {
    Application* app = Application::instance();
    try {
        // Conversion and the file path are handled in this order, so the path loaded is the one
        // the scan has after conversion.
        if (ConversionDriver::needsConversion(*scan)) ConversionDriver::convertScan(scan);
        const std::string path = scan->filePath;
        const QString name = QFileInfo(QString::fromStdString(path)).completeBaseName();
        ProgressBar* progress = app->progressBar();
        PointCloudCache* cache = app->pointCloudCache();
        // Ends up in the general handler below and is reported like any other load failure.
        if (!cache) throw std::logic_error("no point-cloud cache");
        // The job works on copies: the document is read and written on this thread only.
        runInWorkerThread([&]() {
            if (progress) progress->update(tr("Loading %1...").arg(name));
            // A file that is gone is told apart from one that cannot be read: the user is
            // offered to find it.
            requireScanFile(path);
            cache->load(path, 0);
        });
        // The display needs the cloud in the cache, so this comes after the load. The counter
        // advances only once the object exists, so a failed scan uses up no colour: at a count of
        // 23 the scan gets entry 3, and the count becomes 24.
        const uint64_t counter = gScanColourCounter.load();
        m_display->createScanObject(scan, paletteColour(int(counter % kPalette.size())));
        gScanColourCounter.store(counter + 1);
        return true;
    } catch (const std::ios_base::failure&) {
        // This handler must stand before the general one, as ios_base::failure is itself a
        // std::exception. The progress display is finished before the user is asked for the file.
        if (ProgressBar* progress = app->progressBar()) progress->finish();
        *retry = ::locateScanFile(scan);
    } catch (const std::exception& e) {
        reportScanLoadFailure(scan->filePath, e.what());
    }
    return false;
}

void StandardSceneGroupsTreeModel::refreshScene() {
    BlockableScene* scene = m_display->blockableScene();
    // While updates are blocked the refresh is skipped, so ticking a group of 50 scans does not
    // refresh the scene 50 times.
    if (!scene || scene->updateBlockingCount() >= 1) return;
    try {
        scene->refreshRenderObjects();
    } catch (const std::exception& e) {
        // The error is handed to the scene instead of reaching the caller, so a failed refresh
        // does not undo the tick.
        scene->refreshFailed(e.what());
    }
}

void StandardSceneGroupsTreeModel::scheduleFraming() {
    // Several scans checked in one go frame the camera once, when the loop next runs.
    if (m_framingScheduled) return;
    m_framingScheduled = true;
    // A throwaway object serves as the timer: deleteLater() takes effect when control is back in
    // the event loop, and its destroyed signal runs the step. The guarded pointer covers a model
    // that is gone by then.
    auto* step = new QObject();
    QPointer<StandardSceneGroupsTreeModel> self(this);
    connect(step, &QObject::destroyed, [self]() {
        if (!self) return;
        self->m_framingScheduled = false;
        // Checked again here, since the view may have been framed or lost its scene in the
        // meantime.
        if (self->m_display && self->m_display->hasScene() && self->m_display->isClean())
            self->m_display->frameShownScans();
    });
    step->deleteLater();
}

void StandardSceneGroupsTreeModel::connectToDocument() {
    // The base class connects first, so its slots run before the ones below when both listen to
    // the same signal.
    GroupsTreeModel::connectToDocument();
    using D = WorkspaceDocument;
    WorkspaceDocument* d = &document();
    // The signals sent before a removal are used because the scan can then still be found at its
    // indexes and its visibility read.
    connect(d, &D::scanAboutToBeRemoved, this,
            [this](int g, int s, TolvOmbrin::Scan*) { rememberShown(g, s); });
    connect(d, &D::groupAboutToBeRemoved, this, [this](int g, TolvOmbrin::ScansGroup* group) {
        for (size_t s = 0; s < group->scans.size(); ++s) rememberShown(g, int(s));
    });
    connect(d, &D::scanInserted, this, [this] { scheduleReshow(); });
    connect(d, &D::groupInserted, this, [this] { scheduleReshow(); });
}

void StandardSceneGroupsTreeModel::rememberShown(int groupIndex, int scanIndex) {
    const std::shared_ptr<TolvOmbrin::Scan> scan = document().scan(groupIndex, scanIndex);
    // Hidden scans are not remembered and so come back hidden. The entry does not keep the scan
    // alive; reshowReturnedScans() has to lock it first.
    if (scan && m_display && m_display->hasScene() && m_display->isScanVisible(scan.get()))
        m_shownWhenTaken[scan.get()] = scan;
}

void StandardSceneGroupsTreeModel::scheduleReshow() {
    // A move is a removal and an insertion inside one undo step: show again when it is over.
    if (m_reshowScheduled || m_shownWhenTaken.empty()) return;
    // Stays set until the step runs, so the many insertions of one undo macro lead to a single
    // pass.
    m_reshowScheduled = true;
    auto* step = new QObject();
    QPointer<StandardSceneGroupsTreeModel> self(this);
    connect(step, &QObject::destroyed, [self]() {
        if (!self) return;
        self->m_reshowScheduled = false;
        self->reshowReturnedScans();
    });
    step->deleteLater();
}

void StandardSceneGroupsTreeModel::reshowReturnedScans() {
    std::vector<TolvOmbrin::Scan*> returned;
    for (auto it = m_shownWhenTaken.begin(); it != m_shownWhenTaken.end();) {
        const std::shared_ptr<TolvOmbrin::Scan> scan = it->second.lock();
        // A scan that was destroyed while out cannot come back, so its entry is dropped. This also
        // guards against a new scan at the same address being taken for the old one.
        if (!scan || scan.get() != it->first) {
            it = m_shownWhenTaken.erase(it);
            continue;
        }
        int g = 0, s = 0;
        // Scans found in the document again are forgotten here and shown below; the loop only
        // collects them, since showing a scan can take long and touches other state.
        if (document().findScan(scan.get(), &g, &s)) {
            returned.push_back(scan.get());
            it = m_shownWhenTaken.erase(it);
        } else {
            ++it;  // still out, perhaps back with an undo
        }
    }
    if (returned.empty() || !m_display || !m_display->hasScene()) return;
    BlockableScene* scene = m_display->blockableScene();
    // A count of at least one makes refreshScene() return early for each scan shown in the loop
    // below.
    if (scene) ++scene->updateBlockingCount();
    SceneUpdateBlocker blocker(scene);
    // Goes through the normal tick, so a scan whose render object is gone gets a new one.
    for (TolvOmbrin::Scan* scan : returned) setScanCheckState(scan, 0, int(Qt::Checked));
}

bool StandardSceneGroupsTreeModel::setGroupCheckState(const TolvOmbrin::ScansGroup* group,
                                                      int column, const QVariant& value) {
    if (column != 0 || !m_display || !m_display->hasScene()) return false;
    BlockableScene* scene = m_display->blockableScene();
    bool any = false;
    {
        // The block ends the blocker and the progress display before the method returns its
        // result.
        if (scene) ++scene->updateBlockingCount();
        SceneUpdateBlocker blocker(scene);
        ScopedProgress progress(tr("Updating rendering..."), false, false);
        if (ProgressBar* bar = progress.window())
            bar->resetTicks(uint(group->scans.size()), tr("Updating rendering..."));
        // A copy: a located file changes the document, not the group's list of scans.
        const auto scans = group->scans;
        if (requestsVisibility(value) && m_display->hasScene()) {
            // All scans without an object are marked up front, so the whole group looks ticked
            // while they load one after another.
            std::vector<const TolvOmbrin::Scan*> coming;
            for (const auto& scan : scans)
                if (!m_display->hasScanObject(scan.get())) coming.push_back(scan.get());
            markBecomingShown(coming);
        }
        // The call stands before the "||", so a success earlier in the list cannot short-circuit
        // the scans after it.
        for (const auto& scan : scans) any = setScanCheckState(scan.get(), 0, value) || any;
        // A scan that was cloned never reaches the code that erases its own mark, so the marks
        // left over are cleared here.
        for (const auto& scan : scans) m_becomingShown.erase(scan.get());
    }
    return any;
}
