#pragma once

#include <QMenu>

class QAction;

// "&Workflow": the registration windows, wizards and the processing report, each enabled
// only while the project gives it something to work on. The windows behind the entries
// come with the alignment workflows and the project dialogs; until an entry's window exists
// in this build it stays disabled.
class WorkflowMenu : public QMenu {
    Q_OBJECT

public:
    explicit WorkflowMenu(QWidget* parent);

    QAction* autoMergeAction;
    QAction* mergeUsingTransformToolsAction;
    QAction* mergeUsingConstraintsAction;
    QAction* multiICPAction;
    QAction* transformGroupAction;
    QAction* processingReportAction;

    // What the project allows, whether or not the windows exist in this build.
    struct Availability {
        bool autoMerge = false;
        bool registrationWindows = false;  // transform tools, constraints, transform group
        bool multiICP = false;
        bool processingReport = false;
    };
    static Availability availability(int groupCount, int largestGroupScans, bool windowOpen);
    const Availability& currentAvailability() const { return available; }

public slots:
    void onGroupsChanged();
    void onAutoMergeActionTriggered();
    void onMergeUsingTransformToolsActionTriggered();
    void onMergeUsingConstraintsActionTriggered();
    void onMultiICPActionTriggered();
    void onTransformGroupActionTriggered();
    void onProcessingReportActionTriggered();

private:
    // Shows a registration window or the transform-group dialog (deleted on close), sends
    // it the 3D-mouse events of the main window and keeps the three workflow entries
    // disabled while it lives; the main view draws with its inactive budget meanwhile.
    void openNonModalWorkflow(QWidget* window);

    Availability available;
};
