#pragma once

#include <QList>
#include <QWizardPage>

#include <functional>
#include <vector>

#include "engine/records/drevantisgroupmerge.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

class DrevantisEngine;
class QTextEdit;

// The wizard's last page: a summary of the run, and on Finish the run itself. It converts
// the selected groups' scans that are not native yet, runs the engine on a worker thread
// with the progress window (Abort, Pause and Resume reach the engine), and applies the
// merges the engine found as one undo macro. Nothing in the project changes unless the
// engine succeeds with at least one merge.
class AutoMergeWizardRunPage : public QWizardPage {
    Q_OBJECT

public:
    explicit AutoMergeWizardRunPage(QWidget* parent = nullptr);

    void initializePage() override;
    // The run. True closes the wizard (merges applied, or none found); false keeps it open.
    bool validatePage() override;

    // The engine job, on the worker thread: builds the engine over the project's groups and
    // runs it; true when it succeeded, with its merges copied into `result`.
    bool runEngine(const QList<int>& groupsIndices, const TolvOmbrin::GroupPtrVector& groups,
                   std::vector<DrevantisGroupMerge>& result);

    // How the engine is run once built: DrevantisEngine::run unless replaced (tests, timing).
    using EngineRunner = std::function<bool(DrevantisEngine&)>;
    void setEngineRunner(EngineRunner runner);

    // The summary's name of a matching pair: a preset's name or "Custom".
    static QString matchingTypeName(int breakup, int preemptiveNeighborFeatures);

    QTextEdit* summaryView() const { return m_summaryView; }

private:
    void showSummary();
    bool run(const QList<int>& groupsIndices);
    bool convertSelectedScans(const QList<int>& groupsIndices);
    QList<int> selectedGroups() const;

    QTextEdit* m_summaryView;
    EngineRunner m_engineRunner;
};
