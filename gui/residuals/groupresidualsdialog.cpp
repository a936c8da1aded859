/*
 * Shows the residuals of one scan group as a plot and recomputes them when the controls change.
 * The controls lead to refresh(), which runs refreshOnce() until no request is left. One pass
 * collects the scan pairs on the GUI thread, has unconverted scans converted, hands a
 * ResidualRequest to the worker thread and passes the result to the view. Events are delivered
 * during these waits, so m_refreshing and m_refreshWanted merge requests that arrive meanwhile,
 * and a QPointer tells whether the dialog still exists afterwards.
 */
#include "gui/residuals/groupresidualsdialog.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/workspace/workspacedocument.h"
#include "gui/residuals/residualhistogramview.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <qwt_plot.h>

#include <algorithm>

namespace {

// Null without an Application; the callers test for it, so the dialog can also be built with no
// document and then lists no groups.
WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

}  // namespace

GroupResidualsDialog::GroupResidualsDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    setObjectName(QStringLiteral("GroupResidualsDialog"));
    setWindowTitle(tr("Group Residuals"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Chart.png")));
    resize(960, 540);
    WorkspaceDocument* doc = document();

    m_view = new ResidualHistogramView(this);
    m_view->setUnit(doc ? doc->unitOfMeasurement() : QString());

    m_groupsModel = new QStandardItemModel(this);
    fillGroups();
    m_groupCombo = new QComboBox(this);
    {
        const QSignalBlocker block(m_groupCombo);
        m_groupCombo->setModel(m_groupsModel);
        // A combo box selects a row by itself when it gets a filled model. Index -1 undoes that,
        // so the dialog starts without a group.
        m_groupCombo->setCurrentIndex(-1);
    }
    m_refreshButton =
        new QPushButton(QIcon(QStringLiteral(":/Icons/828282/Refresh.png")), QString(), this);
    m_refreshButton->setToolTip(tr("Refresh"));
    m_refreshButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_refreshButton->setEnabled(false);

    m_distanceType = new QComboBox(this);
    {
        const QSignalBlocker block(m_distanceType);
        // The item data is the code the job takes as its distance type. refreshOnce() reads this
        // data and not the row, so rows may be reordered but the codes must stay with their texts.
        m_distanceType->addItem(tr("Point-Point"), 0);
        m_distanceType->addItem(tr("Plane-Point"), 4);
        m_distanceType->setCurrentIndex(1);
    }
    m_threshold = new QDoubleSpinBox(this);
    {
        const QSignalBlocker block(m_threshold);
        setUpInliersThresholdSpinBox(m_threshold, doc ? doc->unitOfMeasurement() : QString());
        m_threshold->setValue(0);
    }
    // Starting a running timer begins its interval again, so a burst of threshold changes gives
    // one refresh: changes at 0, 0.4 and 0.9 s fire once, at 1.9 s.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(1000);

    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(new QLabel(tr("Group:"), this));
    groupRow->addWidget(m_groupCombo);
    groupRow->addWidget(m_refreshButton);
    auto* settings = new QGroupBox(tr("Settings"), this);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(new QLabel(tr("Distance type:"), settings), 0, 0);
    grid->addWidget(m_distanceType, 0, 1);
    grid->addWidget(new QLabel(tr("Inliers threshold:"), settings), 1, 0);
    grid->addWidget(m_threshold, 1, 1);
    auto* right = new QVBoxLayout;
    right->addLayout(groupRow);
    right->addWidget(settings);
    right->addStretch();
    auto* frame = new QFrame(this);
    auto* frameGrid = new QGridLayout(frame);
    frameGrid->addWidget(m_view, 0, 0);
    frameGrid->addLayout(right, 0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    // Connected last, after the controls have their initial values, so that setting them up starts
    // no refresh.
    connect(m_groupCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &GroupResidualsDialog::onGroupComboBoxIndexChanged);
    connect(m_refreshButton, &QPushButton::clicked, this, &GroupResidualsDialog::refresh);
    connect(m_threshold, qOverload<double>(&QDoubleSpinBox::valueChanged), m_timer,
            qOverload<>(&QTimer::start));
    connect(m_distanceType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &GroupResidualsDialog::refresh);
    connect(m_timer, &QTimer::timeout, this, &GroupResidualsDialog::refresh);
}

GroupResidualsDialog::~GroupResidualsDialog() = default;

void GroupResidualsDialog::fillGroups() {
    WorkspaceDocument* doc = document();
    if (!doc) return;
    // Groups of fewer than two scans have no pairs: listed, but not selectable.
    for (const auto& group : doc->groups()) {
        auto* item = new QStandardItem(QString::fromStdString(group->name));
        // The address is a key for comparison and is not turned back into a pointer: a row can
        // outlive its group, because the list is not rebuilt when the project changes.
        item->setData(QVariant::fromValue(qulonglong(quintptr(group.get()))), Qt::UserRole);
        item->setEditable(false);
        if (group->scans.size() < 2) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        m_groupsModel->appendRow(item);
    }
}

void GroupResidualsDialog::setGroup(TolvOmbrin::ScansGroup* group) {
    int row = -1;
    for (int r = 0; r < m_groupsModel->rowCount() && group; ++r)
        if (m_groupsModel->item(r)->data(Qt::UserRole).toULongLong() ==
            qulonglong(quintptr(group))) {
            row = r;
            break;
        }
    // A changed index calls onGroupComboBoxIndexChanged() at once, so the residuals are computed
    // before this line returns. Selecting the row that is already current emits nothing and
    // computes nothing.
    m_groupCombo->setCurrentIndex(row);
    WorkspaceDocument* doc = document();
    // Read back instead of using row, since the handler may have dropped the selection. For a
    // group of one scan at row 2, the index goes to 2, the handler sees a disabled item and sets
    // -1, and -1 is what counts here.
    const int current = m_groupCombo->currentIndex();
    m_refreshButton->setEnabled(current >= 0 && doc && current < doc->groupCount());
}

TolvOmbrin::ScansGroup* GroupResidualsDialog::currentGroup() const {
    bool ok = false;
    // With no row selected the data is an invalid variant, ok becomes false and the result is
    // null.
    const qulonglong address = m_groupCombo->currentData(Qt::UserRole).toULongLong(&ok);
    WorkspaceDocument* doc = document();
    if (!ok || !address || !doc) return nullptr;
    // Only a group the project still holds: the list was made when the dialog was built.
    for (const auto& group : doc->groups())
        if (qulonglong(quintptr(group.get())) == address) return group.get();
    return nullptr;
}

void GroupResidualsDialog::onGroupComboBoxIndexChanged(int row) {
    QStandardItem* item = row >= 0 ? m_groupsModel->item(row) : nullptr;
    // A row that is not enabled can still be selected from code. Clearing it enters this handler
    // again with -1, which refreshes to the empty page; the refresh below then repeats that at
    // little cost.
    if (item && !(item->flags() & Qt::ItemIsEnabled)) setGroup(nullptr);
    refresh();
}

void GroupResidualsDialog::showNoData() {
    // Emptied together with the page, so that residuals() does not go on returning the numbers of
    // an earlier group.
    m_residuals = Eigen::VectorXd();
    m_view->showNoData();
}

void GroupResidualsDialog::refresh() {
    // The job's local event loop delivers the timer, the combo boxes and Refresh: what they
    // ask for runs once the current refresh has ended.
    if (m_refreshing) {
        m_refreshWanted = true;
        return;
    }
    // Both refreshOnce() and a slot on refreshed() may lead to the dialog being deleted, so the
    // pointer is tested after each of them before a member is read.
    QPointer<GroupResidualsDialog> self(this);
    do {
        // Cleared before the pass, not after it: a request made during the pass must survive until
        // the loop condition reads it.
        m_refreshWanted = false;
        refreshOnce();
        if (!self) return;
        emit refreshed();
        if (!self) return;
    } while (m_refreshWanted);
}

void GroupResidualsDialog::refreshOnce() {
    WorkspaceDocument* doc = document();
    TolvOmbrin::ScansGroup* group = currentGroup();
    if (!doc || !group) {
        showNoData();
        return;
    }

    PairingVector pairs = residualPairsOfGroup(*doc, group);
    // Pairs share scans, but a scan is to be converted once: pairs (0, 1) and (1, 2) give the
    // scans 0, 1 and 2.
    std::vector<TolvOmbrin::Scan*> unconverted;
    for (const Pairing& pair : pairs)
        for (int index : {pair.fixed, pair.moving}) {
            TolvOmbrin::Scan* scan = group->scans[size_t(index)].get();
            if (ConversionDriver::needsConversion(*scan) &&
                std::find(unconverted.begin(), unconverted.end(), scan) == unconverted.end())
                unconverted.push_back(scan);
        }

    QPointer<GroupResidualsDialog> self(this);
    // Set before the first call that can deliver events; otherwise a second job could start inside
    // this one.
    m_refreshing = true;
    ResidualRequest request;
    Eigen::VectorXd residuals;
    QString failure;
    try {
        const bool ready = ensureScansConverted(this, unconverted);
        if (!self) return;
        // The selection may have changed during the conversion. Then nothing is computed here, the
        // empty page shows, and the queued refresh handles the new group. The settings below are
        // read after the conversion for the same reason.
        if (ready && !pairs.empty() && currentGroup() == group) {
            orderPairsCachedFirst(pairs, *group);
            request.scans = group->scans;
            request.pairs = pairs;
            request.distanceType = m_distanceType->currentData().toInt();
            request.threshold = m_threshold->value();
            request.loader = m_loader;
            // The job uses the request by reference, which holds because this frame waits for the
            // result. The result goes to a local, as the dialog may be gone by then.
            residuals = runInWorkerThread([&request]() { return computeGroupResiduals(request); });
        }
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = tr("Unknown error.");
    }
    if (!self) return;  // the dialog was closed while the job ran
    // Reached after success and failure alike. If it stayed true, later calls of refresh() would
    // just set m_refreshWanted and compute nothing.
    m_refreshing = false;

    if (!failure.isEmpty()) {
        TOLV_LOG(2, "Computing the group residuals failed: " << failure.toStdString());
        showNoData();
        Dialogs::warning(this, tr("Group Residuals"),
                         tr("The residuals could not be computed.\n%1").arg(failure));
        return;
    }
    // Empty without an exception: no pairs, a conversion that did not finish, a changed selection,
    // a cancelled job or a scan without points. The page alone tells the user.
    if (residuals.size() == 0) {
        showNoData();
        return;
    }
    // The summary covers the residuals up to the project accuracy, while the histogram and
    // m_residuals keep them all.
    const ResidualSummary summary = summarizeResiduals(residuals, doc->accuracy());
    m_residuals = residuals;
    // Set before showResiduals(), whose replot brings the title and the new data to the screen
    // together.
    m_view->plot()->setTitle(QString::fromStdString(group->name));
    m_view->showResiduals(residuals, summary.median, summary.variance);
}

void setUpInliersThresholdSpinBox(QDoubleSpinBox* box, const QString& unit) {
    box->setRange(0, 10000);
    // A step is one power of ten below the value, 100 at 1100 and 0.001 at 0.05, which keeps the
    // arrows usable over the whole range.
    box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    box->setGroupSeparatorShown(true);
    box->setDecimals(9);
    box->setSuffix(unit);
    box->setSpecialValueText(GroupResidualsDialog::tr("Automatic"));
}

GroupResidualsDialog* createGroupResidualsDialog(QWidget* parent, TolvOmbrin::ScansGroup* group) {
    auto* dialog = new GroupResidualsDialog(parent);
    WorkspaceDocument* doc = document();
    // Set before the group, so that the first computation already uses it: an accuracy of 0.002
    // gives 0.01. The change also starts the delay timer.
    dialog->inliersThresholdSpinBox()->setValue(doc ? 5 * doc->accuracy() : 0.0);
    dialog->setGroup(group);
    return dialog;
}

void openGroupResidualsDialog(QWidget* parent, TolvOmbrin::ScansGroup* group) {
    QPointer<GroupResidualsDialog> dialog = createGroupResidualsDialog(parent, group);
    if (!dialog) return;
    dialog->exec();
    // The parent may delete the dialog while exec() runs. The pointer is then null and the delete
    // does nothing.
    delete dialog.data();
}
