#pragma once

#include "app/workspace/pairing.h"

#include <QWizardPage>

#include <Eigen/Core>

#include <utility>
#include <vector>

class QTextEdit;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// Everything the bundle adjustment job works on, indexed by view: the paired scans of the
// group, in group order. Built on the GUI thread; the job reads it and writes the adjusted
// poses back into `poses`.
struct MultiICPJob {
    const TolvOmbrin::ScansGroup* group = nullptr;
    std::vector<size_t> views;  // the scan position in the group of each view
    int steps = 1;
    double maxThreshold = 0.01;
    double minThreshold = 0.01;
    bool forceUpAxis = false;
    std::vector<Eigen::MatrixXd> points;   // 3 x N, N >= 1
    std::vector<Eigen::MatrixXf> normals;  // 3 x N, or 0 x 0 without usable normals
    std::vector<Eigen::MatrixXd> poses;    // 4 x 4 scan transforms
    Eigen::MatrixXi neighbours;            // (moving view, fixed view) = 1 per pairing
    double normalsThreshold = 45.0;        // degrees
    int numberOfMatches = 100000;
    int maxIterations = 100;
    double absoluteEpsilon = 1e-6;
    double relativeEpsilon = 1e-8;
};

// The Multi-ICP wizard's last page: a summary of the run, and on Finish the run itself. It
// loads the points and normals of every paired scan, runs the bundle adjustment of the group
// on a worker thread once per threshold of the schedule, and records the adjusted scan
// transforms, the moved constraint points and one history entry as one undo macro
// "Multi-ICP run on <group>", then autosaves. Any failure leaves the project as it was and
// keeps the wizard open.
class MultiICPWizardRunPage : public QWizardPage {
    Q_OBJECT

public:
    explicit MultiICPWizardRunPage(QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;

    // Job: the scan's cloud in its own frame (the scan's transform is not applied), main
    // points first, then dense points, up to the sampling limit (all main points always),
    // with their normals (a dense point takes its parent's; 0 x 0 when they carry no
    // information). A scan that cannot be loaded logs why and gives two empty matrices.
    static std::pair<Eigen::MatrixXd, Eigen::MatrixXf> loadScanCloud(const TolvOmbrin::Scan* scan,
                                                                     unsigned samplingLimit);
    // Job: the bundle adjustment over the threshold schedule; false when a solver run failed.
    static bool runMultiICP(MultiICPJob& job);
    // The distance thresholds of the schedule, in run order.
    static std::vector<double> thresholdSchedule(int steps, double maxThreshold,
                                                 double minThreshold);

    QTextEdit* summaryView() const { return m_summaryView; }

private:
    void showSummary();
    bool run();
    void recordResult(int groupIndex, const PairingVector& pairings, const MultiICPJob& job);

    QTextEdit* m_summaryView;  // child
};
