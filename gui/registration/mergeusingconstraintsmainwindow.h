#pragma once

#include "gui/registration/registrationwindow.h"

#include <array>

class CoarseAlignmentWidget;
class Constraint;
class ConstraintsRenderWidget;
class FineAlignmentWidget;
class QLabel;
class QStackedWidget;
class Scene;

// "Merge using Constraints": the fixed and the moving group side by side, one scan of each
// in its own 3D view with its full bubble view and the constraint points on its group. The
// user places constraint points by clicking into both views; the coarse, fine and summary
// tools docked below register the moving group onto the fixed one. Each view's scene is
// the Ogre manager's, looked up by name; without a running Ogre manager the window works
// without pictures. GUI thread only.
class MergeUsingConstraintsMainWindow : public RegistrationWindow {
    Q_OBJECT

public:
    enum Page { GroupHintPage = 0, ScanHintPage = 1, ViewPage = 2 };

    explicit MergeUsingConstraintsMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MergeUsingConstraintsMainWindow() override;

    static const char* sceneName(RegistrationRole role);
    // The role's scene, or null (no Ogre, or the window has closed).
    Scene* scene(RegistrationRole role) const;

    ConstraintsRenderWidget* view(RegistrationRole role) const;
    QStackedWidget* viewStack(RegistrationRole role) const;
    CoarseAlignmentWidget* coarseTool() const { return m_coarse; }
    FineAlignmentWidget* fineTool() const { return m_fine; }
    MergeSummaryWidget* summaryTool() const { return m_summary; }
    QDockWidget* coarseDock() const { return m_coarseDock; }
    QDockWidget* fineDock() const { return m_fineDock; }
    QDockWidget* summaryDock() const { return m_summaryDock; }

    // Places the role's camera on its shown scan (nothing while the role has no cloud).
    void fitView(RegistrationRole role);

protected:
    void roleGroupChanged(RegistrationRole role, TolvOmbrin::ScansGroup* group) override;
    void showRoleScan(RegistrationRole role, TolvOmbrin::Scan* scan) override;
    void aboutToSwapGroups(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving) override;
    void scansMergedShown() override;
    void groupAboutToBeRemoved(TolvOmbrin::ScansGroup* group) override;
    void scanAboutToBeRemoved(TolvOmbrin::Scan* scan) override;
    void forwardConnexionEvent(QEvent* event) override;
    void releaseScenes() override;

private:
    void createScenes();
    void onGroupInserted(int index, TolvOmbrin::ScansGroup* group);
    void onScanTransformChanged(int groupIndex, int scanIndex);
    void onScanBubbleViewFilePathChanged(int groupIndex, int scanIndex);
    void onConstraintInserted(int row, Constraint* constraint);
    void onConstraintAboutToBeRemoved(int row, Constraint* constraint);
    void onConstraintColorChanged(int row);
    void onConstraintPointScanAboutToBeChanged(int row, RegistrationRole role,
                                               TolvOmbrin::Scan* scan);
    void onConstraintPointScanChanged(int row, RegistrationRole role, TolvOmbrin::Scan* scan);
    void onConstraintPointPositionChanged(int row, RegistrationRole role);
    void onCameraControllerTypeChanged(RegistrationRole role, int type);
    // The point of that role belongs to the role's view when its scan (given, since the
    // signals tell the scan before and after a change) lies on the role's chosen group.
    void updateConstraintPoint(Constraint* constraint, RegistrationRole role,
                               TolvOmbrin::Scan* scan, int flags);
    TolvOmbrin::Scan* findScan(int groupIndex, int scanIndex) const;

    std::array<QStackedWidget*, 2> m_stacks{};          // children
    std::array<QLabel*, 2> m_groupHints{};              // children
    std::array<QLabel*, 2> m_scanHints{};               // children
    std::array<ConstraintsRenderWidget*, 2> m_views{};  // children
    std::array<int, 2> m_controllerTypes{};
    QDockWidget* m_coarseDock = nullptr;
    QDockWidget* m_fineDock = nullptr;
    QDockWidget* m_summaryDock = nullptr;
    CoarseAlignmentWidget* m_coarse = nullptr;
    FineAlignmentWidget* m_fine = nullptr;
    MergeSummaryWidget* m_summary = nullptr;
    bool m_scenesReleased = false;
};
