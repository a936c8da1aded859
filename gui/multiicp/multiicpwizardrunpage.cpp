/*
 * Shows the settings gathered by the wizard and, on Finish, turns them into a bundle adjustment
 * whose result goes into the project. Both the summary and the run read the wizard's fields
 * afresh, so no setting is kept in the page. The run copies the fields, points, normals and poses
 * into a MultiICPJob on the GUI thread, and the solver refines the job's poses on a worker. Only
 * after it succeeds does recordResult compare old and new poses and push undo commands. Success, a
 * reported failure, a cancel and an exception meet in validatePage, whose return value decides
 * whether the wizard closes.
 */
#include "gui/multiicp/multiicpwizardrunpage.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/commands/setscantransformcommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/dialogs/conversionwarning.h"
#include "tolvcore/sba/icpbundleoptimizer.h"
#include "tolvcore/sba/sparselm.h"
#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/scene/scenereloadguard.h"

#include <QFileInfo>
#include <QLocale>
#include <QTextEdit>
#include <QUndoStack>
#include <QVBoxLayout>

#include <Eigen/LU>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace {

using Transform = TolvOmbrin::Scan::Transform;

// The transform that takes a scan from its pose `before` to `after`, applied on the left.
Transform motion(const Transform& before, const Transform& after) {
    // Solves m * before = after, so m acts on coordinates that already include the old pose. With
    // pure shifts, a scan going from x = 2 to x = 5 gives a shift of 3, whatever its points are.
    Transform m = after * before.inverse();
    // The inverse and the product can leave rounding noise in the last row; writing it exactly
    // keeps the matrix affine.
    m.row(3) << 0.0, 0.0, 0.0, 1.0;
    return m;
}

// "name.ext (Scan #n)", HTML-escaped.
QString summaryScanText(const TolvOmbrin::Scan& scan) {
    return MultiICPWizardRunPage::tr("%1 (Scan #%2)")
        .arg(QFileInfo(QString::fromStdString(scan.filePath)).fileName())
        .arg(scan.getIndex())
        .toHtmlEscaped();
}

}  // namespace

MultiICPWizardRunPage::MultiICPWizardRunPage(QWidget* parent)
    : QWizardPage(parent), m_summaryView(new QTextEdit(this)) {
    setTitle(tr("Run"));
    setSubTitle(tr("Review the bundle adjustment's parameters."));
    // Finish on this page makes QWizard call validatePage first, which is where the run happens;
    // the wizard is accepted only if that returns true.
    setFinalPage(true);
    m_summaryView->setObjectName(QStringLiteral("SummaryView"));
    m_summaryView->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summaryView);
}

// ---- Summary -------------------------------------------------------------------------------

void MultiICPWizardRunPage::initializePage() {
    // A summary that cannot be built, for instance because a pairing names no scan, leaves an
    // empty view instead of letting the exception pass into Qt. It does not block Finish, since
    // run reads and checks the fields itself.
    try {
        showSummary();
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Multi-ICP summary: " << e.what());
        m_summaryView->clear();
    }
}

void MultiICPWizardRunPage::showSummary() {
    const WorkspaceDocument& document = *Application::instance()->workspaceDocument();
    const auto group =
        Application::instance()->workspaceDocument()->group(field("groupIndex").toInt());
    const PairingVector pairings = field(QStringLiteral("pairings")).value<PairingVector>();
    const QLocale locale;
    const QString unit = document.unitOfMeasurement().toHtmlEscaped();
    const QString item = QStringLiteral("<li><strong>%1</strong> %2</li>");

    QString html = QStringLiteral("<h3>%1</h3>").arg(tr("Bundle Adjustment"));
    html += QStringLiteral("<ul>");
    // The two-argument arg fills both places in one pass, so a "%1" or "%2" inside a group name
    // stays as typed. The name is escaped because the view renders HTML.
    html += item.arg(tr("Group:"), QString::fromStdString(group->name).toHtmlEscaped());
    html += item.arg(tr("Max iterations:"), locale.toString(field("maxIterations").toInt()));
    html += item.arg(tr("Absolute error:"),
                     locale.toString(field("absoluteEpsilon").toDouble(), 'g', 6) + unit);
    // A relative change is a ratio: it has no unit.
    html += item.arg(tr("Relative error:"),
                     locale.toString(field("relativeEpsilon").toDouble(), 'g', 6));
    // Taken from the same function that runMultiICP loops over, so the listed values and their
    // order are those of the run.
    QStringList thresholds;
    for (const double t : thresholdSchedule(field("inliersThresholdSteps").toInt(),
                                            field("inliersMaxThreshold").toDouble(),
                                            field("inliersMinThreshold").toDouble()))
        thresholds << locale.toString(t, 'g', 6) + unit;
    html += item.arg(tr("Inliers thresholds:"), thresholds.join(QStringLiteral(", ")));
    html += QStringLiteral("<li><strong>%1</strong></li>").arg(tr("Pairings:"));
    html += QStringLiteral("<ul style=\"list-style-type:none;\">");
    // A position of -1, which the pairings use for a cell without a scan, becomes a huge size_t
    // here, so at() throws and initializePage clears the view.
    for (const Pairing& p : pairings)
        html += tr("<li>'%1' will move onto '%2'</li>")
                    .arg(summaryScanText(*group->scans.at(size_t(p.moving))),
                         summaryScanText(*group->scans.at(size_t(p.fixed))));
    html += QStringLiteral("</ul></ul>");
    // Set in one go at the end, so an exception above never leaves a half-written summary.
    m_summaryView->setHtml(html);
}

// ---- Run -----------------------------------------------------------------------------------

bool MultiICPWizardRunPage::validatePage() {
    // Nothing may leave the Finish button's handler: a failure is logged and shown, the
    // project stays as it was and the wizard stays open.
    std::string what = "unknown error";
    // A false from run means the user has already been told why, so it passes through without
    // another message. Only exceptions other than a cancel reach the log line and the warning
    // below; one not derived from std::exception keeps the text "unknown error".
    try {
        return run();
    } catch (const TolvCore::CancelException&) {
        // The user's Cancel: nothing reached the project, the wizard stays open.
        TOLV_LOG(1, "Multi-ICP cancelled.");
        return false;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    TOLV_LOG(2, "Multi-ICP failed: " << what);
    Dialogs::warning(this, QString(), tr("Multi-ICP failed.\nCheck the Log for more information."));
    return false;
}

// Works in a fixed order: copy the fields, check the pairings, load the clouds, solve, record.
// Returns false after a step that has reported its own failure and throws for the rest; the new
// poses reach the project only through recordResult.
bool MultiICPWizardRunPage::run() {
    Application& app = *Application::instance();
    WorkspaceDocument& document = *app.workspaceDocument();
    const int groupIndex = field("groupIndex").toInt();
    // Held for the run: the scans stay alive whatever happens to the project meanwhile.
    const std::shared_ptr<TolvOmbrin::ScansGroup> group = document.group(groupIndex);
    const PairingVector pairings = field(QStringLiteral("pairings")).value<PairingVector>();
    const size_t n = group->scans.size();

    MultiICPJob job;
    // A plain pointer, kept valid by the shared_ptr above. recordResult later compares it with the
    // group found at the same index.
    job.group = group.get();
    job.steps = field("inliersThresholdSteps").toInt();
    job.maxThreshold = field("inliersMaxThreshold").toDouble();
    job.minThreshold = field("inliersMinThreshold").toDouble();
    job.forceUpAxis = field("forceUpAxis").toBool();
    job.normalsThreshold = field("inliersNormalsThreshold").toDouble();
    // Clamped while still unsigned: 3000000000 becomes 2147483647, where a bare cast to int could
    // turn negative.
    job.numberOfMatches = int(std::min(field("numberOfMatches").toUInt(), unsigned(INT_MAX)));
    job.maxIterations = field("maxIterations").toInt();
    job.absoluteEpsilon = field("absoluteEpsilon").toDouble();
    job.relativeEpsilon = field("relativeEpsilon").toDouble();
    const unsigned samplingLimit = field("samplingLimit").toUInt();

    // The paired scans, each once, in the order the pairings name them.
    std::vector<size_t> paired;
    // With the pairings (fixed 2, moving 0) and (fixed 2, moving 3), this collects 2, 0, 3; scan 2
    // is not added again.
    for (const Pairing& p : pairings)
        for (const int position : {p.fixed, p.moving}) {
            // The one range check for the positions. The unchecked indexing below and in
            // recordResult relies on it, and it must come before the cast, which would hide a -1.
            if (position < 0 || size_t(position) >= n)
                throw std::out_of_range("invalid vector<T> subscript");
            if (std::find(paired.begin(), paired.end(), size_t(position)) == paired.end())
                paired.push_back(size_t(position));
        }

    std::vector<TolvOmbrin::Scan*> pairedScans;
    for (const size_t i : paired) pairedScans.push_back(group->scans[i].get());
    if (!convertScansOrWarn(this, pairedScans)) return false;

    // The views are the paired scans in group order; a scan in no pairing takes no part and
    // keeps its transform.
    job.views = paired;
    std::sort(job.views.begin(), job.views.end());
    // Maps a scan's position in the group to its view, -1 for a scan without one. In the example
    // above, with four scans, the views are 0, 2, 3 and viewOf is 0, -1, 1, 2.
    std::vector<Eigen::Index> viewOf(n, -1);
    for (size_t v = 0; v < job.views.size(); ++v) viewOf[job.views[v]] = Eigen::Index(v);
    for (const size_t i : job.views) {
        const TolvOmbrin::Scan* scan = group->scans[i].get();
        auto cloud = runInWorkerThread(&MultiICPWizardRunPage::loadScanCloud, scan, samplingLimit);
        // loadScanCloud catches its own exceptions, so an empty points matrix is the sign of
        // failure. Going on without the scan would leave a view with no points.
        if (cloud.first.size() == 0) {
            Dialogs::warning(this, QStringLiteral("Loading Failed"),
                             tr("Unable to load '%1'.\nCheck the Log for more information.")
                                 .arg(QString::fromStdString(scan->filePath)));
            return false;
        }
        // The three lists grow together in the order of job.views, so index v means the same scan
        // in each of them.
        job.points.push_back(std::move(cloud.first));
        job.normals.push_back(std::move(cloud.second));
        job.poses.emplace_back(scan->transform);
    }
    const Eigen::Index views = Eigen::Index(job.views.size());
    job.neighbours = Eigen::MatrixXi::Zero(views, views);
    // Rows are moving views and columns fixed ones, so the matrix is not symmetric. The example
    // pairings set (0, 1) and (2, 1); a repeated pairing just sets its cell again.
    for (const Pairing& p : pairings) job.neighbours(viewOf[p.moving], viewOf[p.fixed]) = 1;

    // The job works on its own copies: the views and the cache let go of their points for
    // its length and take them again when it ends.
    const SceneReloadGuard scenes;
    // Done after the loading loop, as the job now holds its own matrices. The guard above lives
    // until run returns, so it is released only after recordResult has stored the new poses.
    if (PointCloudCache* cache = app.pointCloudCache()) cache->unloadAll();

    // A Cancel the user confirmed while the job ran, up to the moment its end is handled
    // here, throws the run away: the solver stops at its next step, and a result that was
    // complete a moment before the answer is not recorded either.
    bool cancelled = false;
    QMetaObject::Connection cancelConnection;
    if (ProgressBar* bar = ProgressBar::applicationProgressBar())
        cancelConnection =
            connect(bar, &ProgressBar::aborted, this, [&cancelled] { cancelled = true; });
    // The lambda refers to the local `cancelled`, so the connection must end before that variable
    // does, on each way out including exceptions. Being declared later, this is destroyed first.
    // Without a progress bar the connection is empty and disconnecting it does nothing.
    const std::unique_ptr<QMetaObject::Connection, void (*)(QMetaObject::Connection*)> release(
        &cancelConnection, [](QMetaObject::Connection* c) { QObject::disconnect(*c); });
    const bool solved = runInWorkerThread(&MultiICPWizardRunPage::runMultiICP, job);
    // Tested before `solved`, so that a run the user stopped is not reported as a solver failure.
    if (cancelled) throw TolvCore::CancelException();
    if (!solved) {
        Dialogs::warning(
            this, QString(),
            tr("Multi-ICP failed. Try lowering the number of matches and/or the sampling limit."));
        return false;
    }
    recordResult(groupIndex, pairings, job);
    return true;
}

std::pair<Eigen::MatrixXd, Eigen::MatrixXf> MultiICPWizardRunPage::loadScanCloud(
    const TolvOmbrin::Scan* scan, unsigned samplingLimit) {
    const QString title =
        tr("Loading %1...")
            .arg(QFileInfo(QString::fromStdString(scan->filePath)).completeBaseName());
    const ScopedProgress progress(title, false, false);
    if (progress.window()) progress.window()->resetTicks(0, title);
    try {
        // A null cloud is turned into an exception so that it takes the same logging path as a
        // failed read.
        const auto cloud = WorkspaceUtils::loadScanPointCloud(scan, samplingLimit);
        if (!cloud) throw std::invalid_argument("invalid file");
        // The cloud in its own frame: the scan's transform travels apart, as the view's pose.
        const RoleScan own{nullptr, cloud};
        const int limit = int(std::min(samplingLimit, unsigned(INT_MAX)));
        // Points and normals are sampled from the same cloud with the same limit, so that column i
        // of one belongs to column i of the other.
        return {FineAlignmentWidget::sampleRolePoints(own, limit),
                FineAlignmentWidget::sampleRoleNormals(own, limit)};
    } catch (const std::exception& e) {
        TOLV_LOG(1, "Unable to load '" << scan->filePath << "'.");
        TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
    } catch (...) {
        TOLV_LOG(1, "Unable to load '" << scan->filePath << "'.");
        TOLV_LOG(1, "Unhandled exception occurred.");
    }
    return {Eigen::MatrixXd(), Eigen::MatrixXf()};
}

std::vector<double> MultiICPWizardRunPage::thresholdSchedule(int steps, double maxThreshold,
                                                             double minThreshold) {
    // No steps give no thresholds: the summary lists none and runMultiICP has no solver run to do.
    if (steps <= 0) return {};
    FineAlignmentParameters schedule;
    schedule.automaticThreshold = false;
    schedule.steps = steps;
    schedule.maxThreshold = maxThreshold;
    schedule.minThreshold = minThreshold;
    return FineAlignmentWidget::thresholdSchedule(schedule);
}

bool MultiICPWizardRunPage::runMultiICP(MultiICPJob& job) {
    const ScopedProgress progress(
        tr("Performing Multi-ICP on %1...")
            .arg(QString::fromStdString(job.group ? job.group->name : std::string())),
        false, true);
    TolvCore::ProgressBar* bar = progress.window();
    // Each pass builds a new optimizer on the same job.poses, so a threshold starts from the poses
    // the previous one reached. The order of the schedule therefore affects the result.
    for (const double threshold :
         thresholdSchedule(job.steps, job.maxThreshold, job.minThreshold)) {
        if (progress.isAborted()) throw TolvCore::CancelException();
        TolvSBA::ICPBundleOptimizer optimizer(job.forceUpAxis ? 4 : 1, &job.points, &job.normals,
                                              &job.poses, &job.neighbours, threshold,
                                              job.normalsThreshold, job.numberOfMatches, bar);
        // A negative count is raised to 0 before the cast; -1 would otherwise become 4294967295
        // iterations.
        optimizer.setIterations(unsigned(std::max(job.maxIterations, 0)), 1);
        optimizer.setThresholds(1e-8, job.absoluteEpsilon, job.relativeEpsilon);
        optimizer.verbose = true;
        // The solver polls this flag through the pointer, so `progress` has to outlive the
        // optimizer, as its wider scope ensures.
        optimizer.abortFlag = &progress.aborted;
        // Ends the whole schedule at the first failed threshold. The job's poses may be partly
        // adjusted by then, but run drops them unrecorded.
        if (!TolvSBA::SparseLM(&optimizer)) return false;
    }
    // The solver looks at the flag before each iteration; a Cancel during its last one is
    // seen here.
    if (progress.isAborted()) throw TolvCore::CancelException();
    return true;
}

// ---- Recording -----------------------------------------------------------------------------

void MultiICPWizardRunPage::recordResult(int groupIndex, const PairingVector& pairings,
                                         const MultiICPJob& job) {
    Application& app = *Application::instance();
    WorkspaceDocument& document = *app.workspaceDocument();
    const std::shared_ptr<TolvOmbrin::ScansGroup> group = document.group(groupIndex);
    const auto& scans = group->scans;
    // The group is looked up again by index, since the project may have changed during the job.
    // Comparing addresses is enough because run still holds the old group, so a new one cannot
    // reuse its address.
    if (group.get() != job.group || job.poses.size() != job.views.size())
        throw std::logic_error("the group changed while the bundle adjustment ran");

    // Covers the whole group, indexed by scan position. `after` starts as a copy, so a scan that
    // is not a view keeps its transform.
    std::vector<Transform> before, after;
    for (const auto& scan : scans) before.push_back(scan->transform);
    after = before;
    for (size_t v = 0; v < job.views.size(); ++v) {
        Transform& pose = after.at(job.views[v]);
        pose = job.poses[v];
        pose.row(3) << 0.0, 0.0, 0.0, 1.0;
    }

    // One alignment per pairing, as the pairwise tools record theirs: the moving scan's
    // motion, with both scans as they were before the run.
    AlignmentOperationVector operations;
    for (const Pairing& p : pairings) {
        auto operation = std::make_shared<AlignmentOperation>();
        // The motion is the moving scan's own, not relative to the fixed scan, which may have
        // moved too. A scan that moves in two pairings gets the same transform in both.
        operation->transform = motion(before[size_t(p.moving)], after[size_t(p.moving)]);
        operation->snapshots[0].scan = scans[size_t(p.fixed)].get();
        operation->snapshots[0].transform = before[size_t(p.fixed)];
        operation->snapshots[1].scan = scans[size_t(p.moving)].get();
        operation->snapshots[1].transform = before[size_t(p.moving)];
        appendDistinct(operations, operation);
    }

    struct MovedPoint {
        int constraint;
        RegistrationRole role;
        Eigen::Vector3d position;
    };
    std::vector<MovedPoint> moved;
    for (int k = 0; k < document.constraintCount(); ++k)
        for (const RegistrationRole role : {RegistrationRole::FIXED, RegistrationRole::MOVING}) {
            const Constraint::Point& point = document.constraint(k)->point(role);
            // Skips a point with no scan, with a coordinate that is NaN or infinite, or on a scan
            // of another group, which this run does not move.
            if (!point.scan || !point.position.allFinite() || point.scan->owner != group.get())
                continue;
            const auto at = std::find_if(scans.begin(), scans.end(),
                                         [&](const auto& s) { return s.get() == point.scan; });
            if (at == scans.end()) continue;
            const size_t j = size_t(at - scans.begin());
            // The point is carried along with its scan: if the scan shifts from x = 2 to x = 5, a
            // point at 2.5 goes to 5.5. The new positions are computed before any command is
            // pushed, so they start from the old ones.
            const Transform m = motion(before[j], after[j]);
            moved.push_back(
                {k, role, m.topLeftCorner<3, 3>() * point.position + m.block<3, 1>(0, 3)});
        }

    QUndoStack* stack = app.undoStack();
    // QUndoStack executes a command as it is pushed, so the project changes from here on. The
    // macro makes one undo step of the transforms, points and history entry, and the group check
    // above has to come before it.
    stack->beginMacro(tr("Multi-ICP run on %1").arg(QString::fromStdString(group->name)));
    for (size_t j = 0; j < scans.size(); ++j)
        stack->push(new SetScanTransformCommand(groupIndex, int(j), after[j]));
    for (const MovedPoint& p : moved)
        stack->push(new SetConstraintPointPositionCommand(p.constraint, p.role, p.position));
    // Inserting at the current count appends the entry to the end of the history.
    stack->push(new InsertOperationCommand(document.operationCount(), historyEntry(operations)));
    stack->endMacro();
    // Saved after the macro is closed, so the file holds the complete result.
    document.autosave();
}
