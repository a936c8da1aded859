#pragma once

#include "gui/alignment/rolescan.h"

#include <QWidget>

#include <Eigen/Core>

#include <stdexcept>
#include <vector>

class ICPParamsWidget;
class QLabel;
class QPushButton;

// The ICP parameters one fine alignment runs with, read from the panel on the GUI thread.
struct FineAlignmentParameters {
    double maxThreshold = 0.10;
    double minThreshold = 0.01;
    int steps = 3;
    bool automaticThreshold = false;
    double normalsThreshold = 45.0;  // degrees
    int maxIterations = 100;
    double relativeError = 1e-5;
    int samplingLimit = 1000000;
    int numberOfMatches = 100000;
    bool forceUpAxis = false;
};

// One step of a fine alignment's schedule as it ran.
struct FineAlignmentStep {
    double threshold = 0.0;  // the cut-off in force, project units (automatic: the minimum)
    bool skipped = false;    // a cut-off not above 0 pairs nothing: the step did not run
    int inliers = 0;         // pairs of the step's last iteration
    double error = 0.0;      // their mean squared distance
};

// What a fine alignment did: its steps, and which pose it kept as judged by the agreement
// within the last cut-off (mean over the moving points of the squared distance to the
// fixed cloud, each capped at that cut-off's square).
struct FineAlignmentReport {
    enum class Kept {
        Steps,          // the result of all steps
        LastStepAlone,  // the steps agreed less than the start; the last step from the start
        Start,          // neither agreed better than the start: nothing moves
    };
    std::vector<FineAlignmentStep> steps;  // in run order; a last step alone comes last
    bool automaticThreshold = false;       // the ICP's own inlier band replaced the cut-offs
    Kept kept = Kept::Steps;
    double judgedAt = 0.0;  // the last cut-off that ran; 0 when nothing was judged
    double startAgreement = 0.0;
    double keptAgreement = 0.0;
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
};

// A role gave fewer points than the ICP needs: nothing is aligned.
class NotEnoughPointsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fine-alignment tool: refines the pose of the moving scan's group on the fixed scan's
// group by ICP between the two scans' clouds, and records the result as one undo macro
// "<moving> aligned (fine) with <fixed>" followed by an autosave. Its host window feeds it
// through setScan. GUI thread, except align(roles, parameters), which is the worker job.
class FineAlignmentWidget : public QWidget {
    Q_OBJECT

public:
    explicit FineAlignmentWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~FineAlignmentWidget() override;

    // The host window's scan and loaded cloud for a role (null scan: the role is cleared).
    void setScan(int role, TolvOmbrin::Scan* scan,
                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud);
    const RoleScans& roles() const { return m_roles; }

    // The panel's current values.
    FineAlignmentParameters parameters() const;
    // The job on this widget's roles and panel.
    Eigen::Matrix4d align();

    // The whole job on any thread: samples both roles, runs the ICP schedule and returns
    // the transform that carries the moving scan onto the fixed one. Throws
    // NotEnoughPointsError when a role has fewer than 3 points.
    static Eigen::Matrix4d align(const RoleScans& roles, const FineAlignmentParameters& p,
                                 FineAlignmentReport* report = nullptr);
    // The ICP schedule alone, on sampled sets (world space); the moving sets end in the
    // pose kept. Each step runs at its own cut-off (none is run at a cut-off not above 0).
    // With fixed cut-offs the result never agrees less with the fixed set, within the last
    // cut-off, than the start did (see FineAlignmentReport).
    static Eigen::Matrix4d runSchedule(const Eigen::MatrixXd& fixedPoints,
                                       const Eigen::MatrixXf& fixedNormals,
                                       Eigen::MatrixXd& movingPoints,
                                       Eigen::MatrixXf& movingNormals,
                                       const FineAlignmentParameters& p,
                                       FineAlignmentReport* report = nullptr);
    // The summary of a finished run, as the widget shows it; `unit` follows each distance.
    static QString summaryText(const FineAlignmentReport& report, const QString& unit);

    // Thresholds of the schedule, in run order.
    static std::vector<double> thresholdSchedule(const FineAlignmentParameters& p);
    // Columns sampled from a cloud of N main and M dense points under the limit L.
    static Eigen::Index sampleCount(uint32_t mainPoints, uint32_t densePoints, int limit);
    // World-space points (3 x n) and unit normals (3 x n, or 3 x 0 when they carry no
    // information: none, or all alike) of a role, main points first then dense points; a
    // dense point takes its parent's normal. A role whose cloud cannot be had logs why and
    // gives an empty set.
    static Eigen::MatrixXd sampleRolePoints(const RoleScan& role, int limit);
    static Eigen::MatrixXf sampleRoleNormals(const RoleScan& role, int limit);
    // The rotation nearest to the upper-left 3 x 3 block (SVD, reflection removed).
    static Eigen::Matrix3d rotationOf(const Eigen::Matrix4d& transform);

    ICPParamsWidget* paramsWidget() const { return m_params; }
    QPushButton* alignButton() const { return m_button; }
    QLabel* summaryLabel() const { return m_summary; }

public slots:
    void onAlignClicked();

private:
    // One ICP run at `threshold` from the moving sets' pose; moves them and composes its
    // increment into `total`.
    static FineAlignmentStep runStep(double threshold, const Eigen::MatrixXd& fixedPoints,
                                     const Eigen::MatrixXf& fixedNormals,
                                     Eigen::MatrixXd& movingPoints, Eigen::MatrixXf& movingNormals,
                                     const FineAlignmentParameters& p, bool normals,
                                     Eigen::Matrix4d& total);
    void updateAlignButton();
    void recordAlignment(const RoleScans& roles, const Eigen::Matrix4d& transform);

    RoleScans m_roles;                    // GUI thread; the job works on a copy
    ICPParamsWidget* m_params = nullptr;  // child
    QPushButton* m_button = nullptr;      // child
    QLabel* m_summary = nullptr;          // child: the last run's steps and the pose kept
    bool m_running = false;               // a job is waited for in a local event loop
};

// True when each role's normal set has at least one column.
bool hasValidNormals(const Eigen::MatrixXf& fixedNormals, const Eigen::MatrixXf& movingNormals);
