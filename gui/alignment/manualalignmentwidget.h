#pragma once

#include "gui/alignment/rolescan.h"

#include <QMetaObject>
#include <QWidget>

class CoordinatesWidget;
class QButtonGroup;
class QPushButton;
class TransformToolsRenderWidget;

// The manual-alignment tool: the user places the moving group with the transform gizmo of
// the host window's view, or types its translation and rotation, restricted to the axes of
// a mode (free, or within the XY, YZ or ZX plane), and records the placement as one undo
// macro "<moving> aligned (manual) with <fixed>" followed by an autosave. The transform is
// read from the gizmo in double and in world coordinates. Its host window feeds it through
// setScan and creates the gizmo on the moving group. GUI thread only.
class ManualAlignmentWidget : public QWidget {
    Q_OBJECT

public:
    enum Mode { FREE = 0, XY = 1, YZ = 2, ZX = 3 };
    Q_ENUM(Mode)

    explicit ManualAlignmentWidget(TransformToolsRenderWidget* renderWidget,
                                   QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ManualAlignmentWidget() override;

    void setScan(int role, TolvOmbrin::Scan* scan,
                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud);
    const RoleScans& roles() const { return m_roles; }

    Mode mode() const { return Mode(m_mode); }
    void setMode(Mode mode);
    // Translation x, y, z: 1, 2, 4; rotation x, y, z: 8, 16, 32; from the checked axis boxes.
    int axesMask() const;

    QButtonGroup* modeButtons() const { return m_modeButtons; }
    CoordinatesWidget* translationEditor() const { return m_translation; }
    CoordinatesWidget* rotationEditor() const { return m_rotation; }
    QPushButton* shiftButton() const { return m_shiftButton; }
    QPushButton* applyButton() const { return m_applyButton; }

signals:
    void modeChanged(ManualAlignmentWidget::Mode mode);

public slots:
    void shiftMovingScanOnFixedScan();
    void apply();

protected:
    bool event(QEvent* event) override;

private:
    void onModeChanged(Mode mode);
    void onTransformToolsCreated();
    void onTransformToolsDestroyed();
    void writeAxesMask();
    void onTranslationEdited();
    void onRotationEdited();
    void updateButtons();
    // Both editors and the gizmo back to no change.
    void resetGizmo();

    RoleScans m_roles;
    int m_mode = -1;
    TransformToolsRenderWidget* m_renderWidget;  // the host's view, outlives this widget
    QButtonGroup* m_modeButtons = nullptr;       // child
    CoordinatesWidget* m_translation = nullptr;  // child
    QPushButton* m_shiftButton = nullptr;        // child
    CoordinatesWidget* m_rotation = nullptr;     // child
    QPushButton* m_applyButton = nullptr;        // child
    // The current gizmo's translationStarted, translationFinished, rotationStarted and
    // rotationFinished connections.
    QMetaObject::Connection m_toolConnections[4];
};
