#pragma once

#include "gui/registration/registrationwindow.h"

#include <Eigen/Core>

#include <QMetaObject>

class FineAlignmentWidget;
class ManualAlignmentWidget;
class MergeSummaryWidget;
class QDockWidget;
class Scene;
class ScanRenderObject;
class TransformToolsRenderWidget;

// "Merge using Transform Tools": one view shows a scan of the fixed group and
// one of the moving group; the user drags the moving group onto the fixed one
// with the transform gizmo, then refines and registers with the docked tools
// (manual alignment, fine alignment, merge summary). An edited scene bounding
// box can clip what the view shows; it stays where it is in the scene while the
// moving group moves under it. GUI thread only.
class MergeUsingTransformToolsMainWindow : public RegistrationWindow {
    Q_OBJECT

public:
    explicit MergeUsingTransformToolsMainWindow(QWidget* parent = nullptr,
                                                Qt::WindowFlags flags = {});
    ~MergeUsingTransformToolsMainWindow() override;

    TransformToolsRenderWidget* view() const { return m_view; }
    ManualAlignmentWidget* manualTool() const { return m_manual; }
    FineAlignmentWidget* fineTool() const { return m_fine; }
    MergeSummaryWidget* summaryTool() const { return m_summary; }
    QDockWidget* manualDock() const { return m_manualDock; }
    QDockWidget* fineDock() const { return m_fineDock; }
    QDockWidget* summaryDock() const { return m_summaryDock; }
    QAction* enableBoundingBoxAction() const { return m_enableBoxAction; }
    QAction* editBoundingBoxAction() const { return m_editBoxAction; }
    Scene* scene() const { return m_scene; }

public slots:
    void fitView();
    void updateMovingClippingBoxes();
    void editBoundingBox();

protected:
    void roleGroupChanged(RegistrationRole role, TolvOmbrin::ScansGroup* group) override;
    void showRoleScan(RegistrationRole role, TolvOmbrin::Scan* scan) override;
    void aboutToSwapGroups(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving) override;
    void groupsSwapped() override;
    void groupAboutToBeRemoved(TolvOmbrin::ScansGroup* group) override;
    void scanAboutToBeRemoved(TolvOmbrin::Scan* scan) override;
    void forwardConnexionEvent(QEvent* event) override;
    void releaseScenes() override;

private:
    void onGroupInserted(int index, TolvOmbrin::ScansGroup* group);
    void onScanTransformChanged(int groupIndex, int scanIndex, const Eigen::Matrix4d& transform);
    void onTransformToolsCreated();
    void onTransformToolsDestroyed();
    void onEnableBoundingBoxToggled(bool checked);
    // The gizmo on the moving group, about the shown moving scan's scanner.
    void createGizmo(TolvOmbrin::Scan* movingScan, const Eigen::Matrix4d& scanTransform);
    // Gives a render object this window's display state (no bubble view, clipping
    // by the scene's box when enabled, uniform colour).
    void prepareScanObject(ScanRenderObject* object);
    // 0 all converted, -1 a conversion failed (shown) or was cancelled.
    int convertGroupScans(const std::vector<TolvOmbrin::Scan*>& scans);
    // 0 all attempted, 1 a missing file was located (start again), -1 another
    // failure.
    int loadGroupClouds(const std::vector<TolvOmbrin::Scan*>& scans);

    TransformToolsRenderWidget* m_view = nullptr;  // child
    ManualAlignmentWidget* m_manual = nullptr;     // child (in its dock)
    FineAlignmentWidget* m_fine = nullptr;         // child (in its dock)
    MergeSummaryWidget* m_summary = nullptr;       // child (in its dock)
    QDockWidget* m_manualDock = nullptr;
    QDockWidget* m_fineDock = nullptr;
    QDockWidget* m_summaryDock = nullptr;
    QAction* m_enableBoxAction = nullptr;
    QAction* m_editBoxAction = nullptr;
    Scene* m_scene = nullptr;  // the OgreManager's, until the window closes
    QMetaObject::Connection m_translationConnection;
    QMetaObject::Connection m_rotationConnection;
    Eigen::Matrix4d m_pendingSwapMove = Eigen::Matrix4d::Identity();  // during a Swap
};
