#pragma once

#include <QTreeView>

#include <Eigen/Core>

#include <functional>
#include <vector>

class QMenu;
class StandardSceneGroupsTreeModel;
namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// The project tree of the main window: groups and scans with their visibility check boxes,
// hover highlighting of the hovered item's scans in the 3D view, and a context menu with
// every operation on the current item and the selection. It keeps no data of its own.
class StandardSceneGroupsTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit StandardSceneGroupsTreeView(QWidget* parent = nullptr);

    StandardSceneGroupsTreeModel* sceneModel() const;

    // The context menu as it would open now (the caller owns it); its entries carry the
    // object names "Visible", "BubbleViewVisible", ... (see the source).
    QMenu* createContextMenu();

    // Distinct scans of the selection in first-seen order: a group stands for its scans.
    std::vector<TolvOmbrin::Scan*> selectedScans() const;

    // Who opens the residuals of a group; the entry stays disabled until one is set.
    using GroupResidualsOpener = std::function<void(TolvOmbrin::ScansGroup*)>;
    void setGroupResidualsOpener(GroupResidualsOpener opener) { m_residualsOpener = opener; }

    void viewSelectionFrom(const Eigen::Vector3d& direction);

public slots:
    void onItemEntered(const QModelIndex& index);
    void onVisibleActionToggled(bool checked);
    void onBubbleViewVisibleActionToggled(bool checked);
    void onUniformColoringActionToggled(bool checked);
    void onLocateFileActionTriggered();
    void onRecalculateBubbleViewActionTriggered();
    void onImportBubbleViewActionTriggered();
    void onEnsureVisibleActionTriggered();
    void onViewFromTopActionTriggered();
    void onViewFromBottomActionTriggered();
    void onViewFromFrontActionTriggered();
    void onViewFromBackActionTriggered();
    void onViewFromLeftActionTriggered();
    void onViewFromRightActionTriggered();
    void onViewFromBubbleViewActionTriggered();
    void onMergeGroupsActionTriggered();
    void onSplitGroupActionTriggered();
    void onExplodeGroupActionTriggered();
    void onGroupResidualsActionTriggered();
    void onRemoveActionTriggered();
    void onRenameActionTriggered();

protected:
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TolvOmbrin::ScansGroup* currentGroup() const;
    TolvOmbrin::Scan* currentScan() const;
    // The scans a display toggle acts on: those of the selected rows, in selection order.
    std::vector<TolvOmbrin::Scan*> toggleTargets() const;

    GroupResidualsOpener m_residualsOpener;
};
