#pragma once

#include <QDialog>
#include <QMetaObject>

#include <Eigen/Core>

class CoordinatesWidget;
class GroupsTreeModel;
class QButtonGroup;
class QDialogButtonBox;
class QPushButton;
class ScanSelectionWidget;
class Scene;
class TransformToolsRenderWidget;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// "Transform Group": turns one whole group about the scanner of one of its scans, with the
// rotation gizmo of its own view ("TransformGroup_Scene") or by typed angles, and records
// the rotation as one undo macro "<group> transformed". The constraint points placed on the
// group's scans turn with it. The rotation is read from the gizmo in double, so a group
// millions of metres from the origin keeps its precision. Non-modal; follows the project
// while it is open. GUI thread only.
class TransformGroupDialog : public QDialog {
    Q_OBJECT

public:
    enum Mode { FREE = 0, XY = 1, YZ = 2, ZX = 3 };

    explicit TransformGroupDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TransformGroupDialog() override;

    // Rotation x, y, z: 8, 16, 32, from the checked axis boxes.
    int rotationAxesMask() const;

    ScanSelectionWidget* scanSelection() const { return m_selection; }
    TransformToolsRenderWidget* renderWidget() const { return m_renderWidget; }
    QButtonGroup* modeButtons() const { return m_modeButtons; }
    CoordinatesWidget* rotationEditor() const { return m_rotation; }
    QPushButton* applyButton() const { return m_applyButton; }
    Scene* scene() const { return m_scene; }

public slots:
    void apply();
    void viewFromMode();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onGroupInserted(int index, TolvOmbrin::ScansGroup* group);
    void onGroupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup* group);
    void onScanTransformChanged(int groupIndex, int scanIndex, const Eigen::Matrix4d& transform);
    void onCurrentGroupChanged(TolvOmbrin::ScansGroup* group);
    void onCurrentScanChanged(TolvOmbrin::Scan* scan);
    void onModeToggled(int id, bool checked);
    void onTransformToolsCreated();
    void onTransformToolsDestroyed();
    void onRotationEdited();
    void writeAxesMask();
    void removeScanObjectsExcept(const TolvOmbrin::Scan* keep);
    void showScan(TolvOmbrin::Scan* scan);
    void placeGizmo(TolvOmbrin::ScansGroup* group, const Eigen::Vector3d& scanner);
    void updateApplyButton();
    void releaseScene();

    GroupsTreeModel* m_model = nullptr;                    // child
    ScanSelectionWidget* m_selection = nullptr;            // child
    TransformToolsRenderWidget* m_renderWidget = nullptr;  // child
    QButtonGroup* m_modeButtons = nullptr;                 // child
    CoordinatesWidget* m_rotation = nullptr;               // child
    QDialogButtonBox* m_buttonBox = nullptr;               // child
    QPushButton* m_applyButton = nullptr;                  // the button box's
    Scene* m_scene = nullptr;                              // the OgreManager's, until closed
    QMetaObject::Connection m_rotationStarted;
    QMetaObject::Connection m_rotationFinished;
};
