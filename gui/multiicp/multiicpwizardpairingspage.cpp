/*
 * Lets the user settle which scan pairs of the chosen group go into the bundle adjustment. On
 * entry, proposePairings collects the pairs of earlier operations and, if these leave the scans in
 * several components, adds pairs found from computed overlaps. The table is the only store: rows
 * hold scan addresses, and pairings() turns them into positions in the group whenever the field,
 * isComplete or cleanPairings asks. Leaving the page runs cleanPairings, which removes bad and
 * repeated rows and writes the rest back. Exceptions are caught at the page's entry points and
 * reported there.
 */
#include "gui/multiicp/multiicpwizardpairingspage.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/dialogs/conversionwarning.h"
#include "gui/dialogs/iconbutton.h"
#include "gui/dialogs/pairingdialog.h"
#include "gui/multiicp/scanoverlaps.h"
#include "gui/scenetree/groupscanscomboboxitemdelegate.h"
#include "gui/scenetree/groupstreemodel.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <exception>
#include <set>

namespace {

// Logs a failure that reached a page's entry point and tells the user; nothing changes.
void reportFailure(QWidget* parent, const char* what, const std::exception* e) {
    TOLV_LOG(2, "Multi-ICP pairings: " << what << ": " << (e ? e->what() : "unknown error"));
    Dialogs::warning(parent, QString(),
                     MultiICPWizardPairingsPage::tr(
                         "Unable to form the pairings.\nCheck the Log for more information."));
}

}  // namespace

MultiICPWizardPairingsPage::MultiICPWizardPairingsPage(QWidget* parent)
    : QWizardPage(parent),
      m_table(new QTableWidget(0, 2, this)),
      m_addButton(new QPushButton(this)),
      m_removeButton(new QPushButton(this)) {
    m_table->setObjectName(QStringLiteral("PairingsTable"));
    m_table->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Fixed")));
    m_table->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Moving")));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_addButton->setObjectName(QStringLiteral("AddPairingButton"));
    // The buttons carry icons only; a build without the icon shows the tool tip's text.
    setButtonIcon(m_addButton, QStringLiteral(":/Icons/828282/Add.png"), tr("Add pairing"));
    m_addButton->setToolTip(tr("Add pairing"));
    m_removeButton->setObjectName(QStringLiteral("RemovePairingsButton"));
    setButtonIcon(m_removeButton, QStringLiteral(":/Icons/828282/Remove.png"),
                  tr("Remove pairings"));
    m_removeButton->setToolTip(tr("Remove pairings"));
    m_removeButton->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_table, 0, 0, 1, 2);
    layout->addWidget(m_addButton, 1, 0);
    layout->addWidget(m_removeButton, 1, 1);

    // An edit in a cell can make a pairing valid or invalid, so the wizard has to ask isComplete
    // again and update its Next button.
    connect(m_table, &QTableWidget::itemChanged, this, &QWizardPage::completeChanged);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &MultiICPWizardPairingsPage::onSelectionChanged);
    connect(m_addButton, &QPushButton::clicked, this, &MultiICPWizardPairingsPage::addPairing);
    connect(m_removeButton, &QPushButton::clicked, this,
            &MultiICPWizardPairingsPage::removeSelectedPairings);

    setTitle(tr("Pairings"));
    setSubTitle(tr("Form the pairings for which the bundle adjustment will run."));
    // The field is bound to the property, so a later page gets the positions worked out from the
    // rows at the moment it asks.
    registerField(QStringLiteral("pairings"), this, "pairings");
}

std::shared_ptr<TolvOmbrin::ScansGroup> MultiICPWizardPairingsPage::currentGroup() const {
    // A missing field gives an invalid QVariant, for which toInt clears ok. Null then means that
    // no group is chosen, and callers have to check for it.
    bool ok = false;
    const int index = field(QStringLiteral("groupIndex")).toInt(&ok);
    if (!ok || index < 0) return nullptr;
    return Application::instance()->workspaceDocument()->group(index);
}

// ---- Table ---------------------------------------------------------------------------------

PairingVector MultiICPWizardPairingsPage::pairings() const {
    PairingVector list;
    const std::shared_ptr<TolvOmbrin::ScansGroup> group = currentGroup();
    if (!group) return list;
    // Finds a scan by its address, since two scans may carry the same label. An empty cell, or a
    // scan that is not in the group, gives -1.
    const auto positionOf = [&](const QTableWidgetItem* item) {
        if (!item) return -1;
        const void* scan = GroupsTreeModel::addressOf(item->data(Qt::UserRole));
        if (!scan) return -1;
        for (size_t i = 0; i < group->scans.size(); ++i)
            if (group->scans[i].get() == scan) return int(i);
        return -1;
    };
    // Each row yields one entry, even with -1 in it, so that isComplete and cleanPairings can see
    // the bad rows. In a group of scans A, B, C, a row with C fixed and A moving becomes {2, 0}.
    list.reserve(size_t(m_table->rowCount()));
    for (int row = 0; row < m_table->rowCount(); ++row)
        list.push_back({positionOf(m_table->item(row, 0)), positionOf(m_table->item(row, 1))});
    return list;
}

void MultiICPWizardPairingsPage::writeRow(int row, const TolvOmbrin::ScansGroup& group,
                                          const Pairing& pairing) {
    const int positions[2] = {pairing.fixed, pairing.moving};
    for (int column = 0; column < 2; ++column) {
        // A negative position turns into a huge size_t, so at() throws std::out_of_range for it
        // just as for one past the end.
        const TolvOmbrin::Scan* scan = group.scans.at(size_t(positions[column])).get();
        auto* item = new QTableWidgetItem(GroupsTreeModel::scanLabel(*scan));
        item->setToolTip(QString::fromStdString(scan->filePath));
        // The address is what pairings() later compares; the label is for reading only.
        item->setData(Qt::UserRole, QVariant::fromValue(qulonglong(uintptr_t(scan))));
        m_table->setItem(row, column, item);
    }
}

void MultiICPWizardPairingsPage::setPairings(const PairingVector& pairings) {
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
    // An empty list needs no group: it just clears the table, and the loop that uses the group
    // does not run.
    if (!pairings.empty()) {
        group = currentGroup();
        if (!group) throw std::out_of_range("no group chosen for the pairings");
        // Every position is checked before the table changes.
        for (const Pairing& p : pairings)
            if (p.fixed < 0 || p.moving < 0 || size_t(p.fixed) >= group->scans.size() ||
                size_t(p.moving) >= group->scans.size())
                throw std::out_of_range("invalid vector<T> subscript");
    }
    // Existing rows are reused, as writeRow replaces their items; surplus rows from an earlier
    // list are dropped.
    m_table->setRowCount(int(pairings.size()));
    for (size_t row = 0; row < pairings.size(); ++row) writeRow(int(row), *group, pairings[row]);
    // Needed for the case of an emptied table, where no item changes and the wizard would not be
    // told.
    emit completeChanged();
}

bool MultiICPWizardPairingsPage::isComplete() const {
    const PairingVector list = pairings();
    // One valid row is enough to enable Next; the invalid ones are dealt with in cleanPairings
    // when the user leaves the page.
    return std::any_of(list.begin(), list.end(), [](const Pairing& p) { return p.isValid(); });
}

void MultiICPWizardPairingsPage::onSelectionChanged() {
    m_removeButton->setEnabled(!m_table->selectedItems().isEmpty());
}

// ---- Proposal ------------------------------------------------------------------------------

void MultiICPWizardPairingsPage::initializePage() {
    try {
        proposePairings();
    } catch (const std::exception& e) {
        reportFailure(this, "proposing pairings failed", &e);
    } catch (...) {
        reportFailure(this, "proposing pairings failed", nullptr);
    }
}

void MultiICPWizardPairingsPage::proposePairings() {
    const WorkspaceDocument& document = *Application::instance()->workspaceDocument();
    const std::shared_ptr<TolvOmbrin::ScansGroup> group = currentGroup();
    if (!group) return;
    const std::uint64_t n = group->scans.size();

    PairingVector list;
    // Starts from pairs that were aligned before; each operation adds its own to the same list.
    for (const auto& operation : document.operations())
        WorkspaceUtils::collectAlignedScanPairs(group.get(), list, operation.get());
    // The graph covers all n scans, not just the paired ones. With four scans and the pairs {0,1}
    // and {2,3} it has two components, so automatic pairs are sought to join them.
    const std::vector<ScanPairGraph::Component> components =
        ScanPairGraph::fromPairings(n, list).computeComponents();
    // A single component already links all scans, which spares the costly overlap computation.
    if (components.size() >= 2) {
        const PairingVector automatic = automaticPairings(group, components);
        list.insert(list.end(), automatic.begin(), automatic.end());
    }
    // Replaces whatever rows an earlier visit to the page left behind, including the user's edits.
    setPairings(list);
    // Made anew on each proposal because the user may have gone back and chosen another group. The
    // view does not take ownership of a delegate.
    m_table->setItemDelegate(new GroupScansComboBoxItemDelegate(this, group.get()));
}

PairingVector MultiICPWizardPairingsPage::automaticPairings(
    const std::shared_ptr<TolvOmbrin::ScansGroup>& group,
    const std::vector<ScanPairGraph::Component>& components) {
    std::vector<TolvOmbrin::Scan*> scanPointers;
    for (const auto& scan : group->scans) scanPointers.push_back(scan.get());
    // An empty result is no error for the caller: the pairs from earlier operations are still
    // proposed.
    if (!convertScansOrWarn(this, scanPointers)) return {};

    // The job works on its own list of the scans: the group may not change meanwhile, but
    // it holds them alive either way.
    const std::vector<std::shared_ptr<TolvOmbrin::Scan>> scans = group->scans;
    // The job fills this table through a reference, so it has to outlive the call below, and it is
    // read only after success.
    std::vector<double> overlaps = ScanOverlaps::emptyTable(scans.size());
    const bool computed = runInWorkerThread(&MultiICPWizardPairingsPage::computeOverlaps, scans,
                                            components, overlaps);
    if (!computed) {
        Dialogs::warning(
            this, tr("Automatic Pairings Generation Failed"),
            tr("Unable to automatically generate pairings for '%1'.\nCheck the Log for more "
               "information.")
                .arg(QString::fromStdString(group->name)));
        return {};
    }
    // The table is a flat vector, so the number of scans goes along with it. The set drops
    // repeated pairs and gives a sorted order.
    const std::set<Pairing> selected =
        selectSpanningPairings(ScanOverlaps::overlapCandidates(overlaps, scans.size()));
    return PairingVector(selected.begin(), selected.end());
}

// Runs in the worker thread and opens no message box: a failure is logged and comes back as false,
// and automaticPairings then shows the warning.
bool MultiICPWizardPairingsPage::computeOverlaps(
    const std::vector<std::shared_ptr<TolvOmbrin::Scan>>& scans,
    const std::vector<ScanPairGraph::Component>& components, std::vector<double>& overlaps) {
    const QString title = tr("Computing overlap...");
    const ScopedProgress progress(title, false, false);
    if (progress.window()) progress.window()->resetTicks(0, title);
    try {
        // Every cloud once, in group order, so that the cache holds them all before the
        // parallel part asks for them.
        for (const auto& scan : scans) WorkspaceUtils::loadScanPointCloud(scan.get(), 0);

        // Read once before the parallel loop, so that all scans are reduced with the same setting.
        const int count =
            ScanOverlaps::decimatedPointCount(Application::instance()->settings()->getInt(
                "Workspace", "DecimatedPointCloudMaxVertices"));
        // Sized in advance: each iteration writes only its own element, so the threads need no
        // lock.
        std::vector<Eigen::MatrixXd> decimated(scans.size());
        // An exception must not leave an OpenMP region, or the program ends. The carrier takes it
        // out of the loop body, and rethrow() passes it on to the handlers below once the threads
        // have joined.
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
        for (std::int64_t s = 0; s < std::int64_t(scans.size()); ++s)
            carrier.run([&] {
                const TolvOmbrin::Scan* scan = scans[size_t(s)].get();
                const auto cloud = WorkspaceUtils::loadScanPointCloud(scan, 0);
                // The loading loop above ignores its results, so a cloud that could not be loaded
                // is noticed here and ends the whole computation.
                if (!cloud) throw std::invalid_argument("invalid file");
                decimated[size_t(s)] = ScanOverlaps::decimatedProjectPoints(
                    cloud->getTransformedPoints(), scan->transform, count);
            });
        // Has to come before the table is computed, as a failed scan leaves an empty matrix
        // behind.
        carrier.rethrow();
        ScanOverlaps::computeOverlapTable(decimated, components, overlaps);
        return true;
    } catch (const std::exception& e) {
        TOLV_LOG(1, "Unable to load Scan.");
        TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
    } catch (...) {
        TOLV_LOG(1, "Unable to load Scan.");
        TOLV_LOG(1, "Unhandled exception occurred.");
    }
    return false;
}

// ---- Leaving the page ----------------------------------------------------------------------

bool MultiICPWizardPairingsPage::validatePage() {
    try {
        // False keeps the wizard on this page; an exception ends the same way, after the message.
        return cleanPairings();
    } catch (const std::exception& e) {
        reportFailure(this, "checking the pairings failed", &e);
    } catch (...) {
        reportFailure(this, "checking the pairings failed", nullptr);
    }
    return false;
}

bool MultiICPWizardPairingsPage::cleanPairings() {
    const std::shared_ptr<TolvOmbrin::ScansGroup> group = currentGroup();
    if (!group) return false;
    PairingVector list = pairings();
    const auto invalid = [](const Pairing& p) { return !p.isValid(); };
    if (std::any_of(list.begin(), list.end(), invalid)) {
        const auto answer = Dialogs::question(
            this, QString(),
            tr("Some invalid pairings were detected.\nDo you want to automatically remove them?"),
            QMessageBox::Yes | QMessageBox::No);
        // Any answer but Yes leaves the table as it is, so the user can correct the rows by hand.
        if (answer != QMessageBox::Yes) return false;
        list.erase(std::remove_if(list.begin(), list.end(), invalid), list.end());
    }

    // std::unique removes only neighbours, so the list is sorted first. The rows {0,1}, {1,2},
    // {0,1} end up as two, with one discarded pairing logged.
    std::sort(list.begin(), list.end());
    const auto end = std::unique(list.begin(), list.end());
    // Only counts the leftovers; the values behind the new end are unspecified and must not be
    // read.
    for (auto it = end; it != list.end(); ++it) TOLV_LOG(1, "Duplicate pairing discarded...");
    list.erase(end, list.end());

    // Invalid pairs have to be gone by now, since -1 is no position in the graph.
    const auto components =
        ScanPairGraph::fromPairings(group->scans.size(), list).computeComponents();
    if (components.size() >= 2) {
        const auto answer = Dialogs::question(
            this, QString(), tr("Some scans are disconnected.\nDo you want to continue anyway?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    // The cleaned list reaches the table only after both questions are passed, so refusing the
    // second one also leaves the user's rows untouched.
    setPairings(list);
    // If every row was invalid and got removed, the table is now empty and the user stays on the
    // page.
    return !list.empty();
}

// ---- Buttons -------------------------------------------------------------------------------

void MultiICPWizardPairingsPage::addPairing() {
    try {
        const std::shared_ptr<TolvOmbrin::ScansGroup> group = currentGroup();
        PairingDialog dialog(this);
        dialog.setGroup(group.get());
        // The dialog is shown even without a group, but its answer is then dropped, because
        // writeRow needs the scans.
        if (dialog.exec() != QDialog::Accepted || !group) return;
        const Pairing pairing = dialog.pairing();
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        writeRow(row, *group, pairing);
        m_table->scrollToBottom();
        emit completeChanged();
    } catch (const std::exception& e) {
        reportFailure(this, "adding a pairing failed", &e);
    } catch (...) {
        reportFailure(this, "adding a pairing failed", nullptr);
    }
}

void MultiICPWizardPairingsPage::removeSelectedPairings() {
    // Descending order matters: with rows 1 and 3 selected, removing 1 first would move row 3 to
    // 2. The set also merges the two cells of a row into one entry.
    std::set<int, std::greater<int>> rows;
    for (const QTableWidgetItem* item : m_table->selectedItems()) rows.insert(item->row());
    for (int row : rows) m_table->removeRow(row);
    // Removing rows changes no item, so the signal is sent by hand; without it Next could stay
    // enabled on an empty table.
    emit completeChanged();
}
