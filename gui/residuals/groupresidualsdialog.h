#pragma once

#include "gui/residuals/residualstatistics.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QStandardItemModel;
class QTimer;
class ResidualHistogramView;

namespace TolvOmbrin {
class ScansGroup;
}

// "Group Residuals": the histogram, median and variance of the residuals between the scans
// of one group that alignments paired. Recomputes when the group or the distance type
// changes, one second after the last change of the inliers threshold, and on Refresh. The
// residual job runs on the long-job helper's worker thread; a refresh asked for while one
// waits for its job runs after it, and a dialog closed meanwhile is not touched again.
// GUI thread only.
class GroupResidualsDialog : public QDialog {
    Q_OBJECT

public:
    explicit GroupResidualsDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~GroupResidualsDialog() override;

    // Selects the group's row (none for null or an unknown group); Refresh is enabled while
    // a group is selected.
    void setGroup(TolvOmbrin::ScansGroup* group);
    // The selected group, null when none (or when it has left the project).
    TolvOmbrin::ScansGroup* currentGroup() const;

    // Where the job takes each scan's points (tests); empty: the scan's cached cloud.
    void setWorldPointsLoader(WorldPointsLoader loader) { m_loader = std::move(loader); }

    ResidualHistogramView* view() const { return m_view; }
    QComboBox* groupComboBox() const { return m_groupCombo; }
    QComboBox* distanceTypeComboBox() const { return m_distanceType; }
    QDoubleSpinBox* inliersThresholdSpinBox() const { return m_threshold; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QTimer* delayTimer() const { return m_timer; }
    const Eigen::VectorXd& residuals() const { return m_residuals; }

public slots:
    void refresh();
    void onGroupComboBoxIndexChanged(int row);

signals:
    // A refresh ended, whatever it showed.
    void refreshed();

private:
    void fillGroups();
    void refreshOnce();
    void showNoData();

    ResidualHistogramView* m_view = nullptr;      // child: page stack
    QStandardItemModel* m_groupsModel = nullptr;  // child; one row per project group
    QComboBox* m_groupCombo = nullptr;            // child
    QPushButton* m_refreshButton = nullptr;       // child
    QComboBox* m_distanceType = nullptr;          // child
    QDoubleSpinBox* m_threshold = nullptr;        // child
    QTimer* m_timer = nullptr;                    // child; single shot, 1000 ms
    WorldPointsLoader m_loader;
    Eigen::VectorXd m_residuals;
    bool m_refreshing = false;     // a job is waited for in a local event loop
    bool m_refreshWanted = false;  // a refresh was asked for meanwhile
};

// The inliers threshold control of the residual settings (this dialog and the processing
// report): 0 to 10000 with 9 decimals, the unit as suffix, 0 shown as "Automatic".
void setUpInliersThresholdSpinBox(QDoubleSpinBox* box, const QString& unit);

// The dialog as both of its callers open it: parent, inliers threshold 5 x the project
// accuracy, the group selected (and computed). Not yet shown.
GroupResidualsDialog* createGroupResidualsDialog(QWidget* parent, TolvOmbrin::ScansGroup* group);
// Creates it, runs it modally and deletes it; the residuals menu entry of the project tree
// calls this.
void openGroupResidualsDialog(QWidget* parent, TolvOmbrin::ScansGroup* group);
