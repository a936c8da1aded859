/*
 * Builds a separate scene for the scans of two groups, lets the user shape a box in it and hands
 * the box on through that scene. The constructor creates the scene and connects the signals;
 * setGroups() then fills the scene, measures the scans and creates the box. The box's creation
 * signal leads to its finished-edit signals being tied to the clipping preview. Accepting stores
 * the box in the scene, which the destructor destroys, so it has to be read before then.
 */
#include "gui/dialogs/editsceneboundingboxdialog.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/clippingbox.h"
#include "gui/alignment/sceneview.h"
#include "gui/dialogs/dialoggeometry.h"
#include "gui/widgets/boundingboxwidget.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/boundingboxrenderwidget.h"

#include <OGRE/OgreAxisAlignedBox.h>
#include <OGRE/OgreSceneNode.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>
#include <vector>

namespace {

const char* const kSceneName = "EditSceneBoundingBox_Scene";

// The shown scans' colours by role: fixed orange, moving blue.
const Ogre::ColourValue kRoleColours[2] = {Ogre::ColourValue(0.917647f, 0.584314f, 0.0f, 0.0f),
                                           Ogre::ColourValue(0.243137f, 0.0f, 0.917647f, 0.0f)};

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

}  // namespace

EditSceneBoundingBoxDialog::EditSceneBoundingBoxDialog(QWidget* parent, Qt::WindowFlags flags)
    : GeometrySavingDialog(parent, flags) {
    m_renderWidget = new BoundingBoxRenderWidget(QStringLiteral("ESBRenderWidget"), this);
    // Connected before the view scene is created below, so a sceneChanged signal from that step is
    // handled too.
    connect(m_renderWidget, &RenderWidget::sceneChanged, m_renderWidget,
            &BoundingBoxRenderWidget::destroyBoundingBox);
    if (auto* action = m_renderWidget->findChild<QAction*>(QStringLiteral("EnsureVisibleAction")))
        action->setVisible(false);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_boxEditor = new BoundingBoxWidget(m_renderWidget, this);
    if (WorkspaceDocument* doc = document()) {
        connect(doc, &WorkspaceDocument::groupInserted, this,
                &EditSceneBoundingBoxDialog::onGroupInserted);
        connect(doc, &WorkspaceDocument::groupAboutToBeRemoved, this,
                &EditSceneBoundingBoxDialog::onGroupAboutToBeRemoved);
    }
    connect(m_renderWidget, &BoundingBoxRenderWidget::boundingBoxCreated, this,
            &EditSceneBoundingBoxDialog::onBoundingBoxCreated);
    connect(m_renderWidget, &BoundingBoxRenderWidget::boundingBoxDestroyed, this,
            &EditSceneBoundingBoxDialog::onBoundingBoxDestroyed);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &EditSceneBoundingBoxDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    Application* app = Application::instance();
    Settings* settings = app ? app->settings() : nullptr;
    m_scene = SceneView::createViewScene(m_renderWidget, kSceneName, true);

    // Stays off until setGroups() has created a box to accept.
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Moved and resized at once; turned only once the user asks for it.
    m_boxEditor->centerCheckBox->setChecked(true);
    m_boxEditor->sizeCheckBox->setChecked(true);
    m_boxEditor->rotationCheckBox->setChecked(false);

    auto* frame = new QFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(m_renderWidget, 1);
    frameLayout->addWidget(m_boxEditor);
    frameLayout->addWidget(createSeparatorLine(frame));
    frameLayout->addWidget(m_buttonBox);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    // The name has to be in place before the dialog is shown, because showEvent() looks up the
    // geometry under a key made from it: "EditSceneBoundingBoxDialogGeometry".
    setObjectName(QStringLiteral("EditSceneBoundingBoxDialog"));
    setWindowTitle(tr("Edit Scene Bounding Box"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/EditBoundingBox.png")));

    // The transform-tools window's camera; this dialog never writes it back.
    if (settings)
        m_renderWidget->setCameraControllerType(settings->getInt(
            "Rendering", "MergeUsingTransformToolsMainWindowCameraControllerType"));
    m_renderWidget->setCameraProjectionMode(1);
}

EditSceneBoundingBoxDialog::~EditSceneBoundingBoxDialog() {
    // The box goes first, while its scene still exists. The render widget is a child, deleted only
    // later by the base class, so it is still usable here.
    m_renderWidget->destroyBoundingBox();
    if (m_scene) SceneView::destroyViewScene(m_renderWidget, kSceneName);
    m_scene = nullptr;
    // The links may already be cut by onBoundingBoxDestroyed(); disconnecting a dead or empty
    // connection does nothing but return false.
    for (QMetaObject::Connection& link : m_links) disconnect(link);
}

void EditSceneBoundingBoxDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    restoreDialogGeometry(this);
    // Comes after the restore, which may have changed the render widget's size.
    m_renderWidget->updateAspectRatio();
}

void EditSceneBoundingBoxDialog::onGroupInserted(int, TolvOmbrin::ScansGroup* group) {
    // Scan objects are not added here; setGroups() does that and creates the group's node itself
    // if it finds none.
    if (m_scene) m_scene->createGroupNode(group);
}

void EditSceneBoundingBoxDialog::onGroupAboutToBeRemoved(int, TolvOmbrin::ScansGroup* group) {
    // Runs while the group still exists, as the signal comes before the removal, so its pointer
    // can still be used to find what to drop.
    if (m_scene) SceneView::dropGroup(*m_scene, group);
}

void EditSceneBoundingBoxDialog::onBoundingBoxCreated() {
    BoundingBoxRenderObject* box = m_renderWidget->boundingBox();
    if (!box) return;
    // Drops the links to an earlier box, so that the three slots always belong to the current one.
    // Since the signals below are the "finished" ones, the preview follows a completed edit, not
    // each step of a drag.
    for (QMetaObject::Connection& link : m_links) disconnect(link);
    m_links[0] = connect(box, &BoundingBoxRenderObject::translationFinished, this,
                         &EditSceneBoundingBoxDialog::updateClippingPreview);
    m_links[1] = connect(box, &BoundingBoxRenderObject::rescalingFinished, this,
                         &EditSceneBoundingBoxDialog::updateClippingPreview);
    m_links[2] = connect(box, &BoundingBoxRenderObject::rotationFinished, this,
                         &EditSceneBoundingBoxDialog::updateClippingPreview);
}

void EditSceneBoundingBoxDialog::onBoundingBoxDestroyed() {
    for (QMetaObject::Connection& link : m_links) disconnect(link);
}

// Can be called again with other groups: objects of scans that still belong are reused, the rest
// are dropped and missing ones are built. A null group is skipped. Without a scene nothing happens
// and Ok keeps its state.
void EditSceneBoundingBoxDialog::setGroups(TolvOmbrin::ScansGroup* fixed,
                                           TolvOmbrin::ScansGroup* moving) {
    if (!m_scene) return;
    SceneView::keepScanObjects(*m_scene, [fixed, moving](const TolvOmbrin::Scan* scan) {
        // The owner is tested for null first; otherwise a scan without an owner would match a null
        // group and be kept.
        return scan->owner && (scan->owner == fixed || scan->owner == moving);
    });

    std::vector<ScanRenderObject*> shown;
    TolvOmbrin::ScansGroup* groups[2] = {fixed, moving};
    for (int role = 0; role < 2; ++role) {
        if (!groups[role]) continue;
        Ogre::SceneNode* node = m_scene->groupNode(groups[role]);
        if (!node) node = m_scene->createGroupNode(groups[role]);
        for (const auto& scan : groups[role]->scans) {
            ScanRenderObject* object = m_scene->findScanRenderObject(scan.get());
            if (!object) {
                // The dialog works on its own copy: the main view keeps its state.
                ScanRenderObject* clone = m_scene->cloneScanRenderObject(scan.get(), node);
                object = clone;
                try {
                    // Reached with no object when cloning gave none; the object is then built from
                    // the scan itself, which can throw.
                    if (!object) object = m_scene->addScanRenderObject(node, scan.get());
                } catch (const std::exception& e) {
                    // A scan whose file cannot be read (one the user chose not to locate)
                    // is left out of the preview.
                    m_scene->refreshFailed(e.what());
                    // Skipping the rest of the loop body also keeps the scan out of the list that
                    // the box is measured from.
                    continue;
                }
                object->clippingEnabled = true;
                object->updateMaterial();
                object->useDensePoints = false;
                object->colourMode = ScanRenderObject::Uniform;
                object->updateMaterial();
                object->setUniformColour(kRoleColours[role]);
                // Clears a highlight that a clone may have brought along from its source.
                if (clone) object->setHighlighted(false);
                object->update();
            }
            // Outside the block above, so a reused object that was hidden is shown again.
            object->setVisible(true);
            shown.push_back(object);
        }
    }
    SceneView::refresh(*m_scene);

    Ogre::AxisAlignedBox bounds;  // null: adds nothing
    for (ScanRenderObject* object : shown) {
        Ogre::SceneNode* node = object->poseSceneNode();
        // Forces the node's transforms and bounds up to date now; the world box read next would
        // otherwise be the one from the last update, which a newly added object has not had.
        node->_update(true, true);
        bounds.merge(node->_getWorldAABB());
    }
    // These zeros stand when the bounds are null, as with no shown scans: the box is then created
    // at the origin with no size.
    Ogre::Vector3 centre = Ogre::Vector3::ZERO, size = Ogre::Vector3::ZERO;
    if (bounds.isInfinite()) {
        size = Ogre::Vector3(std::numeric_limits<Ogre::Real>::infinity());
    } else if (bounds.isFinite()) {
        // Corners (0, 0, 0) and (4, 2, 6) give size (4, 2, 6) and centre (2, 1, 3).
        size = bounds.getMaximum() - bounds.getMinimum();
        centre = (bounds.getMinimum() + bounds.getMaximum()) / 2;
    }
    // The box must exist before the view is fitted to it and before Ok is enabled.
    m_renderWidget->createBoundingBox(centre, size);
    m_renderWidget->ensureVisible();
    m_renderWidget->updatePivotPoint();
    m_renderWidget->updateOrthoWindow();
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void EditSceneBoundingBoxDialog::updateClippingPreview() {
    BoundingBoxRenderObject* box = m_renderWidget->boundingBox();
    // Both are needed: the box supplies the clipping and the scene supplies the scans that receive
    // it.
    if (!box || !m_scene) return;
    // The materials clip in the scene's frame, where the box is drawn: every scan takes the
    // box as it stands, whatever node transforms place the scan.
    const ClippingBox clipping = ClippingBox::ofBox(*box);
    for (ScanRenderObject* object : SceneView::scanObjects(*m_scene)) clipping.applyTo(*object);
}

// Stores the box before closing, so that it is already in the scene when the opener learns of the
// acceptance. Without a box the dialog still closes as accepted, but nothing is stored.
void EditSceneBoundingBoxDialog::accept() {
    if (m_scene)
        if (BoundingBoxRenderObject* box = m_renderWidget->boundingBox())
            ClippingBox::ofBox(*box).storeIn(*m_scene);
    QDialog::accept();
}
