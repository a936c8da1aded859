#pragma once

#include "gui/alignment/rolescan.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <string>
#include <vector>

class ExtendedGroupsTreeModel;
class QGridLayout;
class MergeSummaryWidget;
class QAction;
class QDockWidget;
class QMenu;
class QPushButton;
class ScanSelectionWidget;

// What every registration window shares: the two roles with their group models and scan
// selectors (each shows the other role's group disabled), the loading of a role's scan on
// the long-job helper's worker thread with the missing-file and load-failure handling, the
// tool protocol calls, Swap, the blocking of the selectors around a merge, the dock raising,
// full screen, the layout keys, the 3D-mouse forwarding, the deferred steps and the closing.
//
// A window derives from it, builds its views, docks and tools in its constructor, registers
// its tools with addTool and fills the hooks below. The base never touches a scene; every
// scene change happens in the hooks, so the shared behaviour runs without Ogre.
// GUI thread only.
class RegistrationWindow : public QMainWindow {
    Q_OBJECT

public:
    // The three "Interface" keys of the window's layout.
    struct LayoutKeys {
        std::string geometry;
        std::string state;
        std::string centralGeometry;
    };

    // Loads a role's cloud on the worker thread; loadScanPointCloud asking for all points by
    // default (tests replace it).
    using CloudLoader =
        std::function<TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(TolvOmbrin::Scan*)>;

    RegistrationWindow(LayoutKeys keys, QWidget* parent, Qt::WindowFlags flags);
    ~RegistrationWindow() override;

    ExtendedGroupsTreeModel* groupModel(RegistrationRole role) const;
    ScanSelectionWidget* scanSelector(RegistrationRole role) const;
    QPushButton* swapButton() const { return m_swapButton; }
    QAction* fullScreenAction() const { return m_fullScreenAction; }
    // The cloud loaded for the role's shown scan; null while it shows none.
    const TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>& roleCloud(
        RegistrationRole role) const;
    // The scan handed to the tools for the role: the scan whose cloud is loaded, else null.
    TolvOmbrin::Scan* roleScan(RegistrationRole role) const;

    void setCloudLoader(CloudLoader loader) { m_loader = std::move(loader); }

    void saveLayout();
    void restoreLayout();

    // Exchanges the two roles (the window's hooks do its own part, e.g. constraint points).
    void swapGroups();

protected:
    // ---- For the derived constructor ------------------------------------------------
    // A tool fed through the tool protocol after every change of a role's scan, in the order
    // added: tool->setScan(role, scan, cloud).
    template <class Tool>
    void addTool(Tool* tool) {
        m_tools.push_back([tool](int role, TolvOmbrin::Scan* scan,
                                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud) {
            tool->setScan(role, scan, cloud);
        });
    }
    // A dock holding a tool: bottom area only, movable and floatable, added to the bottom
    // area and tabified after the previous one.
    QDockWidget* addToolDock(const QString& objectName, const QString& title, QWidget* tool);
    // The central widget's grid with its first row ("Fixed Group:", the fixed selector, the
    // swap button, "Moving Group:", the moving selector, columns 0 to 4); row 1 stretches and
    // is left to the window's views.
    QGridLayout* createSelectorGrid();
    // After the tool's own handler of its button (found by object name), raises the dock and
    // then runs `then`.
    void raiseDockAfter(QWidget* tool, const char* buttonName, QDockWidget* dock,
                        std::function<void()> then = {});
    // Blocks the selectors while the summary merges and takes up the merged roles after.
    void connectSummary(MergeSummaryWidget* summary);
    // Runs a reaction of the window at a GUI entry point: whatever it throws is logged and
    // shown, never let out into Qt's event loop; the project stays as the step left it.
    void runGuarded(const char* what, const std::function<void()>& step);
    // Runs `step` once control is back in the event loop at the current level (after the
    // running handler and any caller up to that loop have returned); never after the window
    // has gone.
    void runDeferred(std::function<void()> step);

    // ---- Hooks ----------------------------------------------------------------------
    // After the other role's disabled group and the swap button were updated.
    virtual void roleGroupChanged(RegistrationRole role, TolvOmbrin::ScansGroup* group);
    // After the role's cloud was loaded (or not: roleCloud is null) and before the tools
    // hear of it: show the scan in the window's scene(s).
    virtual void showRoleScan(RegistrationRole role, TolvOmbrin::Scan* scan);
    // Before Swap exchanges the selectors (F, M: the current groups, possibly null), and
    // after.
    virtual void aboutToSwapGroups(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving);
    virtual void groupsSwapped();
    // After a merge, once the roles have been taken up.
    virtual void scansMergedShown();
    // The project is about to lose a group or a scan the window may show: drop every render
    // object and reference to it (the roles have already been cleared when they showed it).
    virtual void groupAboutToBeRemoved(TolvOmbrin::ScansGroup* group);
    virtual void scanAboutToBeRemoved(TolvOmbrin::Scan* scan);
    // Where a 3D-mouse event goes while the window is active (default: nowhere).
    virtual void forwardConnexionEvent(QEvent* event);
    // Clears the views' scenes and destroys them; called once, when the window closes.
    virtual void releaseScenes();

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onCurrentGroupChanged(RegistrationRole role, TolvOmbrin::ScansGroup* group);
    void onCurrentScanChanged(RegistrationRole role, TolvOmbrin::Scan* scan);
    void onScansAboutToBeMerged();
    void onScansMerged(const RegistrationScans& scans);
    void onFullScreenToggled(bool checked);
    void onDocumentGroupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup* group);
    void onDocumentScanAboutToBeRemoved(int groupIndex, int scanIndex, TolvOmbrin::Scan* scan);
    void clearRole(RegistrationRole role);
    void callTools(RegistrationRole role);
    enum class LoadResult { Loaded, NotLoaded, Relocated };
    LoadResult loadRoleCloud(RegistrationRole role, TolvOmbrin::Scan* scan);
    LoadResult handleMissingFile(RegistrationRole role, TolvOmbrin::Scan* scan);
    void handleLoadFailure(RegistrationRole role, TolvOmbrin::Scan* scan, const char* what);

    using ToolCall = std::function<void(int, TolvOmbrin::Scan*,
                                        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>)>;

    // Owned through Qt parentage.
    std::array<TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>, 2> m_roleClouds;
    std::array<TolvOmbrin::Scan*, 2> m_roleScans{};  // the scans the clouds belong to
    std::array<ExtendedGroupsTreeModel*, 2> m_groupModels{};
    std::array<ScanSelectionWidget*, 2> m_scanSelectors{};
    QPushButton* m_swapButton = nullptr;
    QAction* m_fullScreenAction = nullptr;
    QDockWidget* m_lastDock = nullptr;
    std::vector<ToolCall> m_tools;
    CloudLoader m_loader;
    LayoutKeys m_keys;
    bool m_closed = false;
};

// Makes the registration windows' icons (":/Icons/828282/Swap.png", ...) available; the
// windows and the Workflow menu call it. Safe to call more than once.
void registerRegistrationIcons();
