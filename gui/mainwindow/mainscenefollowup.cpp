/*
 * Turns the project document's signals into changes of the 3D scene. Each handler looks the scene
 * up anew and does nothing if there is none; scans are matched to render objects by pointer,
 * constraint points are reached by index and role through updatePoint(). Signals sent before a
 * change take objects out of the scene while the data behind them still exists, and those sent
 * after it add or adjust them. Apart from this, a listener turns scene refresh errors into
 * warnings.
 */
#include "gui/mainwindow/mainscenefollowup.h"

#include "app/dialogs/dialogservice.h"
#include "gui/mainwindow/mainviewwidget.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <QTimer>
#include <QWidget>

#include <vector>

MainSceneFollowUp::MainSceneFollowUp(WorkspaceDocument* document, QObject* parent)
    : QObject(parent), m_document(document) {
    // The refresh failed inside a blocker's destructor, perhaps deep in a slot: the warning
    // waits for the event loop, the message is taken at once (the scene may go before).
    Scene::setRefreshErrorListener([this](Scene& scene) {
        const QString message = QString::fromStdString(scene.takeRefreshError());
        if (message.isEmpty()) return;
        // With this as the context object, Qt drops the pending warning if the follow-up is
        // deleted first.
        QTimer::singleShot(0, this, [this, message] {
            Dialogs::warning(qobject_cast<QWidget*>(this->parent()), QString(),
                             tr("The 3D view could not be updated:\n%1").arg(message));
        });
    });
    using D = WorkspaceDocument;
    connect(document, &D::groupInserted, this, [](int, TolvOmbrin::ScansGroup* group) {
        if (Scene* scene = mainScene()) scene->createGroupNode(group);
    });
    connect(document, &D::groupAboutToBeRemoved, this, [this](int, TolvOmbrin::ScansGroup* group) {
        Scene* scene = mainScene();
        if (!scene) return;
        // The scans' objects go first, while the node they hang under still exists.
        for (const auto& scan : group->scans) removeScanObjects(scene, scan.get());
        scene->removeGroupNode(group);
    });
    connect(document, &D::scanAboutToBeRemoved, this, [this](int, int, TolvOmbrin::Scan* scan) {
        if (Scene* scene = mainScene()) removeScanObjects(scene, scan);
    });
    connect(document, &D::scanTransformChanged, this,
            [this](int g, int s, TolvOmbrin::Scan::Transform transform) {
                Scene* scene = mainScene();
                if (!scene) return;
                TolvOmbrin::Scan* scan = m_document->groups().at(std::size_t(g))->at(s).get();
                // A scan without a render object is passed over, as there is nothing to move.
                if (ScanRenderObject* object = scene->findScanRenderObject(scan))
                    object->setPoseTransform(transform);
            });
    connect(document, &D::scanBubbleViewFilePathChanged, this, [this](int g, int s, QString) {
        Scene* scene = mainScene();
        if (!scene) return;
        TolvOmbrin::Scan* scan = m_document->groups().at(std::size_t(g))->at(s).get();
        if (ScanRenderObject* object = scene->findScanRenderObject(scan))
            object->loadBubbleViewTexture(0);
    });
    // A constraint has two points, one for each role, and each has a marker of its own, so both
    // are updated.
    connect(document, &D::constraintInserted, this, [this](int index, Constraint*) {
        updatePoint(index, RegistrationRole::FIXED, Scene::Create | Scene::Move | Scene::Refresh);
        updatePoint(index, RegistrationRole::MOVING, Scene::Create | Scene::Move | Scene::Refresh);
    });
    // updatePoint() fetches the constraint by its index, so the markers have to go before the
    // document drops it.
    connect(document, &D::constraintAboutToBeRemoved, this, [this](int index, Constraint*) {
        updatePoint(index, RegistrationRole::FIXED, Scene::Remove);
        updatePoint(index, RegistrationRole::MOVING, Scene::Remove);
    });
    connect(document, &D::constraintColorChanged, this, [this](int index, uint) {
        updatePoint(index, RegistrationRole::FIXED, Scene::Refresh);
        updatePoint(index, RegistrationRole::MOVING, Scene::Refresh);
    });
    // Forms a pair with the next handler: the marker goes while the point still has its old scan
    // and is created again once the new scan is set.
    connect(document, &D::constraintPointScanAboutToBeChanged, this,
            [this](int index, RegistrationRole role, TolvOmbrin::Scan*) {
                updatePoint(index, role, Scene::Remove);
            });
    connect(document, &D::constraintPointScanChanged, this,
            [this](int index, RegistrationRole role, TolvOmbrin::Scan*) {
                updatePoint(index, role, Scene::Create | Scene::Move | Scene::Refresh);
            });
    connect(document, &D::constraintPointPositionChanged, this,
            [this](int index, RegistrationRole role, Eigen::Vector3d) {
                updatePoint(index, role, Scene::Move);
            });
}

// The result is not kept, because MainWindow::closeEvent() destroys the scene while this object
// and the document live on; a stored pointer would then dangle. Callers have to test for null.
Scene* MainSceneFollowUp::mainScene() {
    OgreManager* manager = OgreManager::instance();
    return manager ? manager->findScene("Main_Scene") : nullptr;
}

// The listener captures this, and unlike the connections made with this as context it does not end
// with the object, so it is cleared by hand.
MainSceneFollowUp::~MainSceneFollowUp() {
    Scene::setRefreshErrorListener({});
}

// Collects first and removes afterwards, since a removal may change the list that the first loop
// walks over. One scan may have more than one matching object.
void MainSceneFollowUp::removeScanObjects(Scene* scene, TolvOmbrin::Scan* scan) {
    std::vector<AbstractRenderObject*> doomed;
    for (AbstractRenderObject* object : scene->renderObjects())
        if (object->kind == AbstractRenderObject::Scan && object->item == scan)
            doomed.push_back(object);
    for (AbstractRenderObject* object : doomed) scene->removeRenderObject(object);
}

// The index must be valid at the time of the call. The scene is given the address of the point
// inside the constraint, so the constraint has to exist even when the flag is Scene::Remove.
void MainSceneFollowUp::updatePoint(int index, RegistrationRole role, int flags) {
    Scene* scene = mainScene();
    if (!scene) return;
    Constraint& constraint = *m_document->constraint(index);
    scene->updateConstraintRenderObject(&constraint.point(role), flags);
}
