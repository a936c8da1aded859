#pragma once

#include "gui/alignment/rolescan.h"

#include <QWidget>

#include <Eigen/Core>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QTimer;
class ResidualHistogramView;

// "Registration Summary": how well the moving scan fits the fixed scan (histogram of the
// residuals between the two chosen scans' clouds, with median and variance within the
// project accuracy), and the "Register" button that merges the moving group into the fixed
// group as one undo macro. The residuals follow the roles, the distance type at once, the
// inliers threshold one second after its last change, and every transform applied to a
// group. GUI thread; the residuals are computed on the long-job helper's worker thread,
// one computation at a time: a request that arrives while one runs is served once the
// running one has ended.
class MergeSummaryWidget : public QWidget {
    Q_OBJECT

public:
    explicit MergeSummaryWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MergeSummaryWidget() override;

    void setScan(int role, TolvOmbrin::Scan* scan,
                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud);
    const RoleScans& roles() const { return m_roles; }

    // A role's points in the project frame: its cloud's main points under the cloud's and
    // the scan's transforms (the scan's cloud from the cache when the role has none).
    static Eigen::MatrixXd roleScanPoints(const RoleScan& role);
    // Replaces roleScanPoints inside the job (tests slow it down or make it fail).
    using RolePointsSource = std::function<Eigen::MatrixXd(const RoleScan&)>;
    void setRolePointsSource(RolePointsSource source) { m_pointsSource = std::move(source); }

    ResidualHistogramView* view() const { return m_view; }
    QComboBox* distanceTypeComboBox() const { return m_distanceType; }
    QDoubleSpinBox* inliersThresholdSpinBox() const { return m_threshold; }
    QPushButton* registerButton() const { return m_registerButton; }
    QTimer* delayTimer() const { return m_timer; }
    // The residuals last shown (empty when page 0 shows).
    const Eigen::VectorXd& residuals() const { return m_residuals; }

public slots:
    void updateResiduals();
    void onUnitOfMeasurementChanged(const QString& unit);
    void registerScans();

signals:
    void scansAboutToBeMerged(RegistrationScans scans);
    void scansMerged(RegistrationScans scans);
    // A computation ended (shown or not); for the host and tests.
    void residualsUpdated();

private:
    void computeOnce();

    RoleScans m_roles;
    ResidualHistogramView* m_view = nullptr;  // child: page stack
    QComboBox* m_distanceType = nullptr;      // child
    QDoubleSpinBox* m_threshold = nullptr;    // child
    QPushButton* m_registerButton = nullptr;  // child
    QTimer* m_timer = nullptr;                // child; single shot, 1000 ms
    RolePointsSource m_pointsSource;
    Eigen::VectorXd m_residuals;
    bool m_computing = false;        // a job is waited for in a local event loop
    bool m_recomputeWanted = false;  // a request came in meanwhile
};
