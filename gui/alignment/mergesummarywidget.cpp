/*
 * Measures how well two scans from different groups fit together and merges their groups on
 * request. Role changes, the two settings and document signals lead to updateResiduals, which runs
 * computeOnce one pass at a time. That snapshots the inputs, computes distances on a worker thread
 * and hands them with their median and variance to the histogram. registerScans is a separate path
 * that edits the document through undo commands. Waiting for a job, showing a dialog or emitting a
 * signal can let other code run, even code that closes the widget, so a QPointer is tested before
 * members are used again.
 */
#include "gui/alignment/mergesummarywidget.h"

#include "app/application/application.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/insertscancommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/removegroupcommand.h"
#include "app/commands/removescancommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/residuals/residualhistogramview.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvcore/math/pointcloudstats.h"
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
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

// Compares addresses only and never dereferences group, so a group that has left the document just
// gives -1.
int groupIndexOf(const WorkspaceDocument& doc, const TolvOmbrin::ScansGroup* group) {
    for (int g = 0; g < doc.groupCount(); ++g)
        if (doc.groups()[size_t(g)].get() == group) return g;
    return -1;
}

}  // namespace

MergeSummaryWidget::MergeSummaryWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    setObjectName(QStringLiteral("MergeSummaryWidget"));
    setWindowTitle(tr("Registration Summary"));
    WorkspaceDocument* doc = document();

    m_view = new ResidualHistogramView(this);
    m_distanceType = new QComboBox(this);
    {
        const QSignalBlocker block(m_distanceType);
        // The item data, not the row index, goes to PointCloudStats as the distance type: row 1,
        // selected by default, passes 4.
        m_distanceType->addItem(tr("Point-Point"), 0);
        m_distanceType->addItem(tr("Plane-Point"), 4);
        m_distanceType->setCurrentIndex(1);
    }
    m_threshold = new QDoubleSpinBox(this);
    {
        const QSignalBlocker block(m_threshold);
        m_threshold->setRange(0, 10000);
        m_threshold->setDecimals(9);
        m_threshold->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        m_threshold->setGroupSeparatorShown(true);
        m_threshold->setSuffix(doc ? doc->unitOfMeasurement() : QString());
        // Qt shows this text in place of the number when the value equals the range minimum, here
        // 0.
        m_threshold->setSpecialValueText(tr("Automatic"));
        // Starts at five times the project accuracy: an accuracy of 0.002 gives 0.01. Without a
        // document it starts at 0 and so reads "Automatic".
        m_threshold->setValue(doc ? 5 * doc->accuracy() : 0.0);
    }
    m_registerButton =
        new QPushButton(QIcon(QStringLiteral(":/Icons/828282/Merge.png")), tr("Register"), this);
    m_registerButton->setObjectName(QStringLiteral("MergeButton"));
    m_registerButton->setEnabled(false);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(1000);

    auto* settings = new QGroupBox(tr("Settings"), this);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(new QLabel(tr("Distance type:"), settings), 0, 0);
    grid->addWidget(m_distanceType, 0, 1);
    grid->addWidget(new QLabel(tr("Inliers threshold:"), settings), 1, 0);
    grid->addWidget(m_threshold, 1, 1);
    auto* column = new QVBoxLayout;
    column->addWidget(settings);
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(m_view);
    row->addLayout(column);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(createSeparatorLine(this));
    layout->addWidget(m_registerButton);

    connect(m_distanceType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MergeSummaryWidget::updateResiduals);
    // The overload without arguments restarts a running timer with its 1000 ms interval, so a
    // burst of edits leads to one computation, one second after the last edit.
    connect(m_threshold, qOverload<double>(&QDoubleSpinBox::valueChanged), m_timer,
            qOverload<>(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &MergeSummaryWidget::updateResiduals);
    connect(m_registerButton, &QPushButton::clicked, this, &MergeSummaryWidget::registerScans);
    if (doc) {
        connect(doc, &WorkspaceDocument::transformAppliedToGroup, this,
                &MergeSummaryWidget::updateResiduals);
        connect(doc, &WorkspaceDocument::unitOfMeasurementChanged, this,
                &MergeSummaryWidget::onUnitOfMeasurementChanged);
    }
    onUnitOfMeasurementChanged(doc ? doc->unitOfMeasurement() : QString());
}

MergeSummaryWidget::~MergeSummaryWidget() = default;

void MergeSummaryWidget::setScan(int role, TolvOmbrin::Scan* scan,
                                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud) {
    RoleScan& slot = m_roles[size_t(checkedRoleIndex(RegistrationRole(role)))];
    slot.scan = scan;
    slot.cloud = cloud;
    // Merging needs only two different owner groups, while the residuals also need both clouds, so
    // the button can be enabled while the view shows no data.
    m_registerButton->setEnabled(rolesJoinTwoGroups(m_roles));
    // If a job is running, it keeps its own copy of the roles. This call then only requests
    // another pass, which will read the new scan.
    updateResiduals();
}

void MergeSummaryWidget::onUnitOfMeasurementChanged(const QString& unit) {
    m_view->setUnit(unit);
}

// Returns one point per column. The cloud's own transform comes first, then the scan's rotation,
// then its translation: (1,0,0) turned 90 degrees about z and moved by (10,0,0) ends at (10,1,0).
// Without a cloud the result has three rows and no columns, so its shape stays valid.
Eigen::MatrixXd MergeSummaryWidget::roleScanPoints(const RoleScan& role) {
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud = role.cloud;
    if (!cloud) cloud = WorkspaceUtils::loadScanPointCloud(role.scan, 0);
    if (!cloud) return Eigen::MatrixXd(3, 0);
    Eigen::MatrixXd points = cloud->getTransformedPoints();
    if (role.scan) {
        const Eigen::Matrix3d rotation = role.scan->transform.topLeftCorner<3, 3>();
        const Eigen::Vector3d translation = role.scan->transform.block<3, 1>(0, 3);
        points = rotation * points;
        points.colwise() += translation;
    }
    return points;
}

void MergeSummaryWidget::updateResiduals() {
    // The job's local event loop delivers the timer and the document's signals: a request
    // made then runs after the current computation instead of inside it.
    if (m_computing) {
        m_recomputeWanted = true;
        return;
    }
    QPointer<MergeSummaryWidget> self(this);
    do {
        // Cleared before the pass, so a request that arrives during it sets the flag again. Three
        // requests during one job cause one further pass, not three, and that pass reads the
        // latest settings.
        m_recomputeWanted = false;
        computeOnce();
        if (!self) return;
    } while (m_recomputeWanted);
}

void MergeSummaryWidget::computeOnce() {
    // Emptied first, so residuals() stays empty on each exit except the successful one at the end.
    m_residuals = Eigen::VectorXd();
    const bool complete = rolesJoinTwoGroups(m_roles) && m_roles[0].cloud && m_roles[1].cloud;
    if (!complete) {
        m_view->showNoData();
        emit residualsUpdated();
        return;
    }

    // Everything the job needs, taken now on the GUI thread.
    const RoleScans roles = m_roles;
    const int distanceType = m_distanceType->currentData().toInt();
    const double threshold = m_threshold->value();
    const RolePointsSource source =
        m_pointsSource ? m_pointsSource : RolePointsSource(roleScanPoints);
    // The captured references point at locals of this function, which stays in runInWorkerThread
    // until the result is there. The job reads these copies and no member or input widget, since
    // the GUI thread can change those meanwhile.
    auto job = [&roles, distanceType, threshold, &source]() {
        const QString title = tr("Computing residuals...");
        ScopedProgress progress(title, false, false);
        if (ProgressBar* window = progress.window())
            window->resetTicks(0, title.toUtf8().constData());
        const Eigen::MatrixXd fixed = source(roles[0]);
        const Eigen::MatrixXd moving = source(roles[1]);
        TolvCore::PointCloudStats stats(fixed, moving, threshold, distanceType);
        stats.compute();
        const std::vector<double>& d = stats.distances();
        // Copies the distances into a vector of its own, because the mapped memory belongs to
        // stats, which is destroyed when the job returns.
        return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(d.data(), Eigen::Index(d.size())));
    };

    QPointer<MergeSummaryWidget> self(this);
    m_computing = true;
    Eigen::VectorXd residuals;
    QString failure;
    // A failure becomes text here instead of leaving the function, so m_computing is reset below.
    // If it stayed true, every later request would only set the flag and return.
    try {
        residuals = runInWorkerThread(job);
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = tr("Unknown error.");
    }
    if (!self) return;  // closed while the job ran
    m_computing = false;

    if (!failure.isEmpty()) {
        TOLV_LOG(2, "Computing the residuals failed: " << failure.toStdString());
        m_view->showNoData();
        Application* app = Application::instance();
        Dialogs::warning(app ? app->mainWidget() : nullptr, tr("Registration Summary"),
                         tr("The residuals could not be computed.\n%1").arg(failure));
        // The warning may have let the widget be closed, so it is tested again before the signal.
        if (self) emit residualsUpdated();
        return;
    }
    // An empty result is not an error: it shows the no-data page without a warning, and the median
    // and variance are not asked of an empty list.
    if (residuals.size() == 0) {
        m_view->showNoData();
        emit residualsUpdated();
        return;
    }
    WorkspaceDocument* doc = document();
    const double accuracy = doc ? doc->accuracy() : 0.0;
    const std::vector<double> values(residuals.data(), residuals.data() + residuals.size());
    const double median = TolvCore::distanceMedian(values, accuracy);
    const double variance = TolvCore::distanceVariance(values, accuracy);
    m_residuals = residuals;
    m_view->showResiduals(residuals, median, variance);
    emit residualsUpdated();
}

// Merges the moving group into the fixed one as a single undo step. The order matters: record both
// groups, move the scans, remove the emptied group, drop constraints that have become internal,
// add the operation record, then autosave.
void MergeSummaryWidget::registerScans() {
    Application* app = Application::instance();
    WorkspaceDocument* doc = document();
    if (!app || !doc || !app->undoStack() || !rolesJoinTwoGroups(m_roles)) return;
    TolvOmbrin::ScansGroup* fixed = roleGroup(m_roles, RegistrationRole::FIXED);
    TolvOmbrin::ScansGroup* moving = roleGroup(m_roles, RegistrationRole::MOVING);
    const int fixedIndex = groupIndexOf(*doc, fixed);
    const int movingIndex = groupIndexOf(*doc, moving);
    if (fixedIndex < 0 || movingIndex < 0) {
        TOLV_LOG(1, "Register: a group of the pair is no longer in the project.");
        Dialogs::warning(app->mainWidget(), tr("Registration Summary"),
                         tr("The groups to register are no longer both in the project."));
        return;
    }
    // A copy of the pair, so both signals carry the same scans even if a listener changes the
    // roles in between.
    const RegistrationScans scans{m_roles[0].scan, m_roles[1].scan};

    // Filled before any scan moves, since the loop further down empties the moving group. With
    // fixed {A, B} and moving {C}, the sets before are {A, B} and {C}; afterwards the first is {A,
    // B, C} and the second is left unfilled.
    auto operation = std::make_shared<MergeSplitOperation>();
    for (const auto& scan : fixed->scans) {
        operation->scansBefore.first.insert(scan.get());
        operation->scansAfter.first.insert(scan.get());
    }
    for (const auto& scan : moving->scans) {
        operation->scansBefore.second.insert(scan.get());
        operation->scansAfter.first.insert(scan.get());
    }

    QPointer<MergeSummaryWidget> self(this);
    emit scansAboutToBeMerged(scans);
    QUndoStack* stack = app->undoStack();
    stack->beginMacro(
        tr("%1 merged with %2")
            .arg(QString::fromStdString(fixed->name), QString::fromStdString(moving->name)));
    // Group indices are looked up again after each change: the commands signal, and
    // listeners may not change the group list, but the moving group's removal shifts it.
    while (!moving->scans.empty()) {
        // This shared pointer keeps the scan alive between its removal from one group and its
        // insertion into the other. Taking the front and appending at the end preserves the scans'
        // order.
        const std::shared_ptr<TolvOmbrin::Scan> scan = moving->scans.front();
        stack->push(new RemoveScanCommand(groupIndexOf(*doc, moving), 0));
        stack->push(
            new InsertScanCommand(groupIndexOf(*doc, fixed), int(fixed->scans.size()), scan));
    }
    // Comes after the loop, when the group is empty and its scans already belong to the fixed
    // group.
    stack->push(new RemoveGroupCommand(groupIndexOf(*doc, moving)));
    // Runs after the moves, so owners are compared as they are in the merged group, and a
    // constraint with both ends in one group is removed. Going from the last row down keeps the
    // remaining rows valid: removing row 2 shifts row 3, which has already been visited.
    for (int row = doc->constraintCount() - 1; row >= 0; --row) {
        const Constraint& c = *doc->constraint(row);
        if (c.points[0].scan && c.points[1].scan &&
            c.points[0].scan->owner == c.points[1].scan->owner)
            stack->push(new RemoveConstraintCommand(row));
    }
    stack->push(new InsertOperationCommand(doc->operationCount(), operation));
    stack->endMacro();
    // Saved once the macro is closed, so the file holds the finished merge and not a step of it.
    doc->autosave();
    if (self) emit scansMerged(scans);
}
