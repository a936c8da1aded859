#pragma once

#include "gui/dialogs/geometrysavingdialog.h"

#include <QMetaObject>

class BoundingBoxRenderWidget;
class BoundingBoxWidget;
class QDialogButtonBox;
class Scene;

namespace TolvOmbrin {
class ScansGroup;
}

// "Edit Scene Bounding Box": the user places an oriented box around the scans of two
// groups in a view of their own ("EditSceneBoundingBox_Scene"), previewing which points it
// keeps. Nothing in the project changes; on Ok the box is left as the clipping box of the
// dialog's scene, from where the opener copies it before the dialog goes. Modal. GUI thread
// only.
class EditSceneBoundingBoxDialog : public GeometrySavingDialog {
    Q_OBJECT

public:
    explicit EditSceneBoundingBoxDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~EditSceneBoundingBoxDialog() override;

    // Shows exactly the scans of the two groups (fixed in orange, moving in blue), puts a
    // new box around them and enables Ok.
    void setGroups(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving);

    Scene* scene() const { return m_scene; }
    BoundingBoxRenderWidget* renderWidget() const { return m_renderWidget; }
    BoundingBoxWidget* boxEditor() const { return m_boxEditor; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

public slots:
    void accept() override;
    // Clips every shown scan by the box as it stands.
    void updateClippingPreview();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onBoundingBoxCreated();
    void onBoundingBoxDestroyed();
    void onGroupInserted(int index, TolvOmbrin::ScansGroup* group);
    void onGroupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup* group);

    BoundingBoxRenderWidget* m_renderWidget = nullptr;  // child
    BoundingBoxWidget* m_boxEditor = nullptr;           // child
    QDialogButtonBox* m_buttonBox = nullptr;            // child
    Scene* m_scene = nullptr;                           // the OgreManager's, until destroyed
    QMetaObject::Connection m_links[3];
};
