/*
 * Refines the pose of the moving group by running ICP between points sampled from one fixed and
 * one moving scan. A click copies the roles and parameters, hands them to the static align in a
 * worker thread, and afterwards shows a summary and records the result for undo. align samples
 * both clouds into common coordinates; runSchedule then runs one runStep per cut-off, keeping the
 * moved points, their normals and the accumulated transform in step, and judges the outcome
 * against the start. m_running is set for the length of the job and blocks a second one.
 */
#include "gui/alignment/finealignmentwidget.h"

#include "app/application/application.h"
#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/alignment/grouptransformrecord.h"
#include "gui/alignment/icpparamswidget.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvcore/math/icp.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QUndoStack>
#include <QVBoxLayout>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Below this many columns a sampling pass stays on the calling thread.
constexpr Eigen::Index kParallelColumns = 32768;

using CloudPointer = TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>;

// The role's cloud: the one its window loaded, else the cache's with at least `limit`
// points. Any failure is logged as the scan's and gives no cloud.
CloudPointer roleCloud(const RoleScan& role, int limit) {
    try {
        // A cloud handed over with the role wins whatever its size; limit matters only for the
        // load below.
        if (role.cloud) return role.cloud;
        // A negative limit is raised to 0 first, since the cast to unsigned would turn -1 into
        // 4294967295.
        return WorkspaceUtils::loadScanPointCloud(role.scan, unsigned(std::max(limit, 0)));
    } catch (const std::exception& e) {
        TOLV_LOG(1,
                 "Unable to load '" << (role.scan ? role.scan->filePath : std::string()) << "'.");
        TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
    } catch (...) {
        TOLV_LOG(1,
                 "Unable to load '" << (role.scan ? role.scan->filePath : std::string()) << "'.");
        TOLV_LOG(1, "Unhandled exception occurred.");
    }
    // The null cloud becomes a matrix without columns in the samplers, and align then reports too
    // few points for that scan.
    return CloudPointer();
}

// A role without a scan leaves its points where the cloud has them.
Eigen::Matrix4d scanTransform(const RoleScan& role) {
    return role.scan ? role.scan->transform : Eigen::Matrix4d::Identity();
}

// a and b alike: |a - b|^2 <= 1e-10 min(|a|^2, |b|^2), in single precision.
bool alike(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    // On lengths rather than squares the limit is 1e-5 of the shorter vector. Two zero vectors are
    // alike (0 <= 0), while a zero and a non-zero one are not.
    return (a - b).squaredNorm() <= 1e-10f * std::min(a.squaredNorm(), b.squaredNorm());
}

}  // namespace

// Counts columns only. It works because sampleRoleNormals gives no columns when a cloud is missing
// or its normals are all alike, so one such side is enough to switch the normal test off.
bool hasValidNormals(const Eigen::MatrixXf& fixedNormals, const Eigen::MatrixXf& movingNormals) {
    return fixedNormals.cols() > 0 && movingNormals.cols() > 0;
}

FineAlignmentWidget::FineAlignmentWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    setObjectName(QStringLiteral("FineAlignmentWidget"));
    setWindowTitle(tr("Fine Alignment"));
    m_params = new ICPParamsWidget(ICPParamsWidget::ICP, this);
    m_button = new QPushButton(QIcon(QStringLiteral(":/Icons/828282/Merge.png")),
                               tr("Fine alignment"), this);
    m_button->setObjectName(QStringLiteral("FineAlignmentButton"));
    m_button->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_params);
    layout->addStretch();
    layout->addWidget(createSeparatorLine(this));
    layout->addWidget(m_button);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("FineAlignmentSummaryLabel"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->hide();
    layout->addWidget(m_summary);
    connect(m_button, &QPushButton::clicked, this, &FineAlignmentWidget::onAlignClicked);
}

FineAlignmentWidget::~FineAlignmentWidget() = default;

// A null cloud is accepted: roleCloud then loads one when the job samples the scan.
void FineAlignmentWidget::setScan(int role, TolvOmbrin::Scan* scan, CloudPointer cloud) {
    RoleScan& slot = m_roles[size_t(checkedRoleIndex(RegistrationRole(role)))];
    slot.scan = scan;
    slot.cloud = cloud;
    updateAlignButton();
}

// Depends on m_running, so it has to be called after each change of that flag as well as after a
// role change.
void FineAlignmentWidget::updateAlignButton() {
    m_button->setEnabled(rolesJoinTwoGroups(m_roles) && !m_running);
}

// Reads the widgets into a plain struct, so the worker thread has no need to touch a spin box.
FineAlignmentParameters FineAlignmentWidget::parameters() const {
    FineAlignmentParameters p;
    p.maxThreshold = m_params->maxThresholdSpinBox->value();
    p.minThreshold = m_params->minThresholdSpinBox->value();
    p.steps = m_params->thresholdStepsSpinBox->value();
    p.automaticThreshold = m_params->useAutoInliersCheckBox->isChecked();
    p.normalsThreshold = m_params->normalsThresholdSpinBox->value();
    p.maxIterations = m_params->maxIterationsSpinBox->value();
    p.relativeError = m_params->relativeEpsilonSpinBox->value();
    p.samplingLimit = m_params->samplingLimitSpinBox->value();
    p.numberOfMatches = m_params->numberOfMatchesSpinBox->value();
    p.forceUpAxis = m_params->forceUpAxisCheckBox->isChecked();
    return p;
}

Eigen::Matrix4d FineAlignmentWidget::align() {
    return align(m_roles, parameters());
}

// Evenly spaced cut-offs from the widest to the finest, both ends included: 10 down to 2 in 5
// steps gives 10, 8, 6, 4, 2. One step takes the middle, here 6, which also avoids dividing by
// steps - 1 = 0. The automatic mode makes a single pass, and a step count of 0 or less gives an
// empty list.
std::vector<double> FineAlignmentWidget::thresholdSchedule(const FineAlignmentParameters& p) {
    if (p.automaticThreshold) return {p.minThreshold};
    if (p.steps == 1) return {(p.maxThreshold + p.minThreshold) / 2};
    std::vector<double> list;
    for (int i = 0; i < p.steps; ++i)
        list.push_back(p.maxThreshold + i * (p.minThreshold - p.maxThreshold) / (p.steps - 1));
    return list;
}

// The limit is held between the main points and all points, so main points are never dropped. With
// 100 main and 400 dense points, a limit of 1000 gives 500, 300 gives 300 and 50 gives 100.
Eigen::Index FineAlignmentWidget::sampleCount(uint32_t mainPoints, uint32_t densePoints,
                                              int limit) {
    // Widened to 64 bits because the sum of two 32-bit counts can wrap.
    const int64_t n = mainPoints, m = densePoints, l = limit;
    if (n + m < l) return n + m;
    return l >= n ? l : n;
}

// The rotation nearest to the upper 3x3 block: the singular values are replaced by 1, so scale and
// shear drop out, and a uniform scale of 2 becomes the identity. Normals turned with it keep their
// length.
Eigen::Matrix3d FineAlignmentWidget::rotationOf(const Eigen::Matrix4d& transform) {
    const Eigen::Matrix3d a = transform.topLeftCorner<3, 3>();
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // A negative determinant means that U times V transposed is a reflection. Flipping the last
    // axis, the one with the smallest singular value, turns it into a proper rotation at the least
    // cost.
    const double d = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1.0 : 1.0;
    return svd.matrixU() * Eigen::Vector3d(1, 1, d).asDiagonal() * svd.matrixV().transpose();
}

// Takes the first n points by index, main points before dense ones, and applies the scan's
// transform in double on top of what the cloud itself applies. Both roles thus end in the same
// coordinates, which ICP needs to compare distances.
Eigen::MatrixXd FineAlignmentWidget::sampleRolePoints(const RoleScan& role, int limit) {
    const CloudPointer cloud = roleCloud(role, limit);
    if (!cloud) return Eigen::MatrixXd(3, 0);
    const TolvOmbrin::StereoPointCloud& c = *cloud;
    const Eigen::Index n =
        sampleCount(uint32_t(c.points.cols()), uint32_t(c.densePoints.cols()), limit);
    const Eigen::Matrix4d t = scanTransform(role);
    const Eigen::Matrix3d rotation = t.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = t.block<3, 1>(0, 3);
    Eigen::MatrixXd out(3, n);
    // Contiguous blocks of columns per thread; each column is written by one thread only.
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelColumns)
    for (Eigen::Index i = 0; i < n; ++i) {
        double p[3] = {0.0, 0.0, 0.0};
        c.getTransformedPoint(uint32_t(i), p);
        out.col(i) = rotation * Eigen::Vector3d(p[0], p[1], p[2]) + translation;
    }
    return out;
}

// Uses the same count rule as sampleRolePoints, so with the same role and limit column i is the
// normal of point i. An empty result means that there are no normals to use, and the caller goes
// on without them.
Eigen::MatrixXf FineAlignmentWidget::sampleRoleNormals(const RoleScan& role, int limit) {
    const CloudPointer cloud = roleCloud(role, limit);
    if (!cloud) return Eigen::MatrixXf(3, 0);
    const TolvOmbrin::StereoPointCloud& c = *cloud;
    const uint32_t mainCount = uint32_t(c.points.cols());
    const Eigen::Index n = sampleCount(mainCount, uint32_t(c.densePoints.cols()), limit);
    if (n < 1) return Eigen::MatrixXf(3, 0);
    Eigen::MatrixXf out(3, n);
    // A dense point has no normal of its own: it takes its parent main point's. Columns the
    // cloud cannot fill (no parent, no stored normal) stay zero.
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelColumns)
    for (Eigen::Index i = 0; i < n; ++i) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        uint32_t source = uint32_t(i);
        if (source >= mainCount) {
            const size_t dense = size_t(source - mainCount);
            // mainCount serves as the mark for no parent: it fails the test below, as a parent
            // index beyond the main points does, and the column stays zero.
            source = dense < c.denseParents.size() ? c.denseParents[dense] : mainCount;
        }
        if (source < mainCount) c.getTransformedNormal(source, v);
        out.col(i) << v[0], v[1], v[2];
    }

    bool varied = false;
    // Comparing with the first column is enough to find out whether all are alike. Normals that
    // are all zero or all one direction say nothing about the surface, so they are given up as a
    // whole; a single point ends the same way, as the loop has nothing to compare.
    const Eigen::Vector3f first = out.col(0);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads()) \
    reduction(||                                                                   \
              : varied) if (n > kParallelColumns)
    for (Eigen::Index i = 1; i < n; ++i)
        if (!alike(out.col(i), first)) varied = true;
    if (!varied) return Eigen::MatrixXf(3, 0);

    // Only the rotation is applied: a normal is a direction, so the shift must not touch it.
    const Eigen::Matrix3f rotation = rotationOf(scanTransform(role)).cast<float>();
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelColumns)
    for (Eigen::Index i = 0; i < n; ++i) out.col(i) = rotation * Eigen::Vector3f(out.col(i));
    return out;
}

// Runs ICP at one cut-off from the current pose and applies the result to the moving points, their
// normals and total alike. The three have to change together, because the next step starts from
// the moved points while the caller returns total.
FineAlignmentStep FineAlignmentWidget::runStep(double threshold, const Eigen::MatrixXd& fixedPoints,
                                               const Eigen::MatrixXf& fixedNormals,
                                               Eigen::MatrixXd& movingPoints,
                                               Eigen::MatrixXf& movingNormals,
                                               const FineAlignmentParameters& p, bool normals,
                                               Eigen::Matrix4d& total) {
    FineAlignmentStep done;
    done.threshold = threshold;
    TolvCore::Icp icp;
    icp.maxIterations = p.maxIterations;
    // Relative to the error, the limit means the same at every cut-off of the schedule.
    icp.epsilon = p.relativeError;
    icp.relativeEpsilon = true;
    icp.estimateScale = false;
    icp.useAutomaticInliers = p.automaticThreshold;
    icp.maxCorrespondences = p.numberOfMatches;
    // No two directions are more than 180 degrees apart, so this limit rejects no pair when
    // normals are not in use.
    icp.maxNormalAngle = normals ? p.normalsThreshold : 180.0;
    // The cut-off is a distance but ICP compares squares: 0.5 becomes 0.25.
    icp.maxSqDistance = threshold * threshold;
    icp.run(fixedPoints, movingPoints, fixedNormals, movingNormals);
    done.inliers = icp.inlierCount;
    done.error = icp.error;

    Eigen::Matrix4d step = icp.transform;
    // Cleared before the step is used, so that the points and total get the same shift, without a
    // part along z.
    if (p.forceUpAxis) step(2, 3) = 0.0;
    const Eigen::Matrix3d block = step.topLeftCorner<3, 3>();
    const Eigen::Vector3d shift = step.block<3, 1>(0, 3);
    movingPoints = block * movingPoints;
    movingPoints.colwise() += shift;
    if (movingNormals.cols() > 0) movingNormals = rotationOf(step).cast<float>() * movingNormals;
    // Multiplied from the left, since the step was solved for points that total had already moved.
    total = step * total;
    return done;
}

// On return, movingPoints and movingNormals match the returned transform, whichever of the three
// outcomes is kept: all steps, the last step alone, or the start. The same transform is written to
// the report. A null report is allowed; a local one then takes its place.
Eigen::Matrix4d FineAlignmentWidget::runSchedule(const Eigen::MatrixXd& fixedPoints,
                                                 const Eigen::MatrixXf& fixedNormals,
                                                 Eigen::MatrixXd& movingPoints,
                                                 Eigen::MatrixXf& movingNormals,
                                                 const FineAlignmentParameters& p,
                                                 FineAlignmentReport* report) {
    FineAlignmentReport local;
    FineAlignmentReport& out = report ? *report : local;
    // Clears what an earlier run left, so that steps do not pile up in a report that is used
    // again.
    out = FineAlignmentReport();
    out.automaticThreshold = p.automaticThreshold;
    const bool normals = hasValidNormals(fixedNormals, movingNormals);
    if (!normals) TOLV_LOG(0, "Invalid normals detected...");

    // The start, to judge the schedule's result by and to fall back on.
    const Eigen::MatrixXd startPoints = movingPoints;
    const Eigen::MatrixXf startNormals = movingNormals;
    Eigen::Matrix4d total = Eigen::Matrix4d::Identity();
    const std::vector<double> schedule = thresholdSchedule(p);
    // Stays 0 in the automatic mode and when all steps are skipped; the judging below needs a
    // positive cut-off and is then left out.
    double finest = 0.0;  // the last cut-off that ran
    for (size_t i = 0; i < schedule.size(); ++i) {
        const double threshold = schedule[i];
        std::ostringstream step;
        step << "Fine alignment step " << i + 1 << " of " << schedule.size();
        // The ICP reads a cut-off of 0 as none at all; a cut-off that is not above 0 pairs
        // nothing, so such a step leaves the pose as it is.
        if (!p.automaticThreshold && !(threshold > 0.0)) {
            FineAlignmentStep skipped;
            skipped.threshold = threshold;
            skipped.skipped = true;
            out.steps.push_back(skipped);
            TOLV_LOG(1, step.str() << ": threshold " << threshold
                                   << " is not above 0; the step is skipped.");
            // A skipped step still goes into the report, so the summary lists each cut-off of the
            // schedule.
            continue;
        }
        out.steps.push_back(runStep(threshold, fixedPoints, fixedNormals, movingPoints,
                                    movingNormals, p, normals, total));
        const FineAlignmentStep& done = out.steps.back();
        if (p.automaticThreshold)
            TOLV_LOG(0, step.str() << ": automatic threshold; " << done.inliers
                                   << " pairs, mean squared distance " << done.error << ".");
        else
            TOLV_LOG(0, step.str() << ": threshold " << threshold << "; " << done.inliers
                                   << " pairs, mean squared distance " << done.error << ".");
        if (!p.automaticThreshold) finest = threshold;
    }
    out.transform = total;
    // Nothing to judge by: no fixed cut-off ran, or there are no fixed points to build the tree
    // from. The accumulated transform is returned as it is, and judgedAt keeps its reset value,
    // which summaryText reads as no comparison.
    if (!(finest > 0.0) || fixedPoints.rows() != 3 || fixedPoints.cols() == 0) return total;

    // The wide first cut-offs pull in what the fine ones cannot reach, but on a start that
    // was already good they can pair surfaces the other scan never saw and pull the pose
    // off. Both poses are therefore judged by what the finest step aims for, the agreement
    // within its cut-off; a result that agrees less than the start is not kept: the finest
    // step alone refines the start instead, and is kept only when it does not agree less.
    const TolvCore::NFPointCloud<double> tree(fixedPoints, 24);
    const TolvCore::Icp judge;
    const double sq = finest * finest;
    out.judgedAt = finest;
    // Both poses are measured against the same tree with the same cut-off, so the two errors can
    // be compared; the smaller one is better.
    out.startAgreement = judge.truncatedError(tree, startPoints, sq);
    out.keptAgreement = judge.truncatedError(tree, movingPoints, sq);
    // A tie goes to the steps. An error that is NaN fails this test and leads on to the run from
    // the start.
    if (out.keptAgreement <= out.startAgreement) return total;

    TOLV_LOG(1, "Fine alignment: the steps left the scans agreeing less within "
                    << finest << " than they started (mean squared distance "
                    << out.keptAgreement << " against " << out.startAgreement
                    << "); the last step runs alone from the start.");
    // Works on copies, with a transform of its own, so that a poor result can be dropped without
    // undoing anything.
    Eigen::MatrixXd alonePoints = startPoints;
    Eigen::MatrixXf aloneNormals = startNormals;
    Eigen::Matrix4d alone = Eigen::Matrix4d::Identity();
    // Adds one more entry to the report: after a schedule of 10, 8, 6, 4, 2 the summary lists 2
    // twice.
    out.steps.push_back(runStep(finest, fixedPoints, fixedNormals, alonePoints, aloneNormals, p,
                                normals, alone));
    const double aloneAgreement = judge.truncatedError(tree, alonePoints, sq);
    // Measured against the start and not against the full schedule, which has already lost to it.
    if (aloneAgreement <= out.startAgreement) {
        out.kept = FineAlignmentReport::Kept::LastStepAlone;
        out.keptAgreement = aloneAgreement;
        movingPoints = std::move(alonePoints);
        movingNormals = std::move(aloneNormals);
        out.transform = alone;
        TOLV_LOG(0, "Fine alignment: the last step alone is kept (mean squared distance "
                        << aloneAgreement << ").");
        return alone;
    }
    out.kept = FineAlignmentReport::Kept::Start;
    out.keptAgreement = out.startAgreement;
    // The points are put back along with the identity transform, so that the two still match for
    // the caller.
    movingPoints = startPoints;
    movingNormals = startNormals;
    out.transform = Eigen::Matrix4d::Identity();
    TOLV_LOG(1, "Fine alignment: no result agrees better than the start; the pose is kept.");
    return out.transform;
}

// Static and fed by its arguments alone, so it can run in the worker thread while the widget
// changes or goes away. Index 0 is the fixed role and index 1 the moving one.
Eigen::Matrix4d FineAlignmentWidget::align(const RoleScans& roles,
                                           const FineAlignmentParameters& p,
                                           FineAlignmentReport* report) {
    const QString title = tr("Computing transform...");
    ScopedProgress progress(title, false, false);
    if (ProgressBar* window = progress.window()) window->resetTicks(0, title.toUtf8().constData());

    const int limit = p.samplingLimit;
    const Eigen::MatrixXd fixedPoints = sampleRolePoints(roles[0], limit);
    Eigen::MatrixXd movingPoints = sampleRolePoints(roles[1], limit);
    const Eigen::MatrixXf fixedNormals = sampleRoleNormals(roles[0], limit);
    Eigen::MatrixXf movingNormals = sampleRoleNormals(roles[1], limit);

    // The ICP cannot place a set of fewer than three points; its result would be noise
    // applied to a whole group.
    for (int r = 0; r < 2; ++r) {
        // A cloud that failed to load arrives here with a count of 0, so it ends in this error as
        // well. The throw comes before any pose is computed, and onAlignClicked shows the text to
        // the user.
        const Eigen::Index count = r == 0 ? fixedPoints.cols() : movingPoints.cols();
        if (count >= 3) continue;
        const TolvOmbrin::Scan* scan = roles[size_t(r)].scan;
        std::ostringstream text;
        text << "Fine alignment needs at least 3 points in each scan; '"
             << (scan ? scan->filePath : std::string()) << "' gave " << count << ".";
        throw NotEnoughPointsError(text.str());
    }
    return runSchedule(fixedPoints, fixedNormals, movingPoints, movingNormals, p, report);
}

// The report holds mean squared distances, so their roots are shown: 0.04 becomes 0.2, in the same
// unit as the thresholds. Numbers have up to six significant digits, with the unit added as passed
// in.
QString FineAlignmentWidget::summaryText(const FineAlignmentReport& report, const QString& unit) {
    const auto distance = [&unit](double d) { return QString::number(d, 'g', 6) + unit; };
    QStringList thresholds;
    for (const FineAlignmentStep& step : report.steps) {
        if (step.skipped)
            thresholds << tr("%1 (skipped)").arg(distance(step.threshold));
        else
            thresholds << distance(step.threshold);
    }
    if (report.automaticThreshold) return tr("Last run: automatic threshold.");
    QString text =
        tr("Last run, thresholds in force: %1.").arg(thresholds.join(QStringLiteral(", ")));
    if (report.judgedAt <= 0.0) return text;  // no step ran
    const QString within = distance(report.judgedAt);
    const QString before = distance(std::sqrt(report.startAgreement));
    const QString after = distance(std::sqrt(report.keptAgreement));
    switch (report.kept) {
    case FineAlignmentReport::Kept::Steps:
        text += QLatin1Char('\n') + tr("RMS distance within %1: %2 before, %3 after.")
                                        .arg(within, before, after);
        break;
    case FineAlignmentReport::Kept::LastStepAlone:
        text += QLatin1Char('\n') +
                tr("The steps left the scans agreeing less than at the start; the last step "
                   "alone was kept. RMS distance within %1: %2 before, %3 after.")
                    .arg(within, before, after);
        break;
    // Start and kept agreement are equal in this case, so one distance is enough.
    case FineAlignmentReport::Kept::Start:
        text += QLatin1Char('\n') +
                tr("No step agreed better than the start; the pose was kept. RMS distance "
                   "within %1: %2.")
                    .arg(within, before);
        break;
    }
    return text;
}

void FineAlignmentWidget::onAlignClicked() {
    Application* app = Application::instance();
    // The button is disabled during a run, but the slot checks m_running itself as well, so a
    // second call cannot start another job.
    if (m_running || !app || !app->workspaceDocument() || !app->undoStack()) return;
    if (!rolesJoinTwoGroups(m_roles)) return;

    const RoleScans roles = m_roles;  // the job's own copy: the clouds stay alive with it
    const FineAlignmentParameters p = parameters();
    // Turns null when the widget is destroyed. It has to be tested after the job and before any
    // member is used.
    QPointer<FineAlignmentWidget> self(this);
    m_running = true;
    updateAlignButton();
    Eigen::Matrix4d transform;
    FineAlignmentReport report;
    QString failure;
    try {
        // The lambda captures the locals by reference and not the widget, so align can finish
        // after the widget is gone. The locals must outlive the job, which they do because its
        // result is awaited here.
        transform = runInWorkerThread([&roles, &p, &report]() { return align(roles, p, &report); });
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = tr("Unknown error.");
    }
    if (!self) return;  // the host window closed while the job ran
    m_running = false;
    updateAlignButton();

    if (!failure.isEmpty()) {
        m_summary->hide();
        TOLV_LOG(2, "Fine alignment failed: " << failure.toStdString());
        Dialogs::warning(app->mainWidget(), tr("Fine Alignment"),
                         tr("The fine alignment failed; nothing was changed.\n%1").arg(failure));
        return;
    }
    // The thresholds were typed into this spin box, so its suffix is the unit of all distances in
    // the summary.
    m_summary->setText(summaryText(report, m_params->maxThresholdSpinBox->suffix()));
    m_summary->show();
    // Passes the copy that the job worked on: m_roles may have been given other scans in the
    // meantime, and the transform would not belong to them.
    recordAlignment(roles, transform);
}

void FineAlignmentWidget::recordAlignment(const RoleScans& roles,
                                          const Eigen::Matrix4d& transform) {
    Application* app = Application::instance();
    WorkspaceDocument& document = *app->workspaceDocument();
    // The indices are looked up only now, since groups can be added or removed while the job runs.
    // A group that is gone has a negative index, and the result is then dropped with a log line.
    const std::array<int, 2> groups = findGroupIndices(document, roles);
    if (groups[0] < 0 || groups[1] < 0) {
        TOLV_LOG(1, "Fine alignment: a group left the project while it was computed.");
        return;
    }
    TolvOmbrin::ScansGroup* moving = document.groups()[size_t(groups[1])].get();
    TolvOmbrin::ScansGroup* fixed = document.groups()[size_t(groups[0])].get();

    // Moves the whole moving group although only one of its scans was sampled, so the scans within
    // the group keep their places relative to each other.
    recordGroupTransform(
        tr("%1 aligned (fine) with %2")
            .arg(QString::fromStdString(moving->name), QString::fromStdString(fixed->name)),
        groups[1], transform, makeAlignmentOperation(roles, transform),
        FollowingPoints::MovingRole);
}
