#pragma once

#include <QMenu>

class QAction;

// "&Workflow": the registration windows, the transform group dialog, the wizards and the
// processing report, each enabled only while the project gives it something to work on; at
// most one of the three non-modal windows is open at a time.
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
    // Counts the project's groups afresh and sets the entries.
    void onGroupsChanged();
    void onAutoMergeActionTriggered();
    void onMergeUsingTransformToolsActionTriggered();
    void onMergeUsingConstraintsActionTriggered();
    void onMultiICPActionTriggered();
    void onTransformGroupActionTriggered();
    void onProcessingReportActionTriggered();

    // Shows a registration window or the transform-group dialog the menu made (parent: the
    // main window) without blocking: deleted when closed; while it lives it receives the main
    // window's 3D-mouse events, the main scene draws with its inactive point limit, and the
    // entries that open a registration window or the transform-group dialog stay disabled.
    void openRegistrationWindow(QWidget* window);

private:
    void setMainSceneInactive(bool inactive);
    // Sets the entries from the group count and the count below.
    void updateEntries();

    Availability available;
    int m_groupsOfSeveralScans = 0;  // the project's groups of two scans or more
    int m_openWindows = 0;  // registration windows the menu opened that still live
};
