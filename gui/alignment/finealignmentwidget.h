#pragma once

#include "gui/alignment/rolescan.h"

#include <QWidget>

#include <Eigen/Core>

#include <stdexcept>
#include <vector>

class ICPParamsWidget;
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
    static Eigen::Matrix4d align(const RoleScans& roles, const FineAlignmentParameters& p);
    // The ICP schedule alone, on sampled sets (world space); the moving sets are changed.
    // A step's cut-off is never wider than the band in which the sets agree as the step
    // starts (the automatic inlier band).
    static Eigen::Matrix4d runSchedule(const Eigen::MatrixXd& fixedPoints,
                                       const Eigen::MatrixXf& fixedNormals,
                                       Eigen::MatrixXd& movingPoints,
                                       Eigen::MatrixXf& movingNormals,
                                       const FineAlignmentParameters& p);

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

public slots:
    void onAlignClicked();

private:
    void updateAlignButton();
    void recordAlignment(const RoleScans& roles, const Eigen::Matrix4d& transform);

    RoleScans m_roles;                    // GUI thread; the job works on a copy
    ICPParamsWidget* m_params = nullptr;  // child
    QPushButton* m_button = nullptr;      // child
    bool m_running = false;               // a job is waited for in a local event loop
};

// True when each role's normal set has at least one column.
bool hasValidNormals(const Eigen::MatrixXf& fixedNormals, const Eigen::MatrixXf& movingNormals);
