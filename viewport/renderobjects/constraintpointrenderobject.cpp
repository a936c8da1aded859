/*
 * Draws one constraint point as a sphere on a scene node of its own. The constructor makes the
 * node and an empty manual object and looks up the shared material; update() then fills the object
 * in the colour of the item's owner. Until update() has run there is nothing to see.
 */
#include "viewport/renderobjects/constraintpointrenderobject.h"

#include "app/workspace/constraint.h"
#include "viewport/maths/colourmaths.h"
#include "viewport/maths/uvsphere.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgreRenderQueue.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>

ConstraintPointRenderObject::ConstraintPointRenderObject(Ogre::SceneManager* sceneManager,
                                                         Ogre::SceneNode* parent)
    : AbstractRenderObject(ConstraintPoint, sceneManager) {
    node = parent->createChildSceneNode();
    sphere = sceneManager->createManualObject();
    node->attachObject(sphere);
    material = Ogre::MaterialManager::getSingleton().getByName(
        "ConstraintPoint", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
}

ConstraintPointRenderObject::~ConstraintPointRenderObject() {
    node->detachObject(sphere);
    sceneManager->destroyManualObject(sphere);
    if (node->getParentSceneNode())
        node->getParentSceneNode()->removeAndDestroyChild(node);
    else
        sceneManager->destroySceneNode(node);
    // Only this reference goes: the material is shared, so it must stay registered in the material
    // manager.
    material.reset();
}

AbstractRenderObject* ConstraintPointRenderObject::clone(Scene* target, Ogre::SceneNode* parent) {
    auto* copy = new ConstraintPointRenderObject(target->sceneManager(), parent);
    target->adoptRenderObject(copy);
    // The copy shows the same item but starts without geometry; its own update() has to build the
    // sphere.
    copy->item = item;
    copy->node->setPosition(node->getPosition());
    copy->node->setScale(node->getScale());
    copy->node->setOrientation(node->getOrientation());
    copy->sphere->setVisible(sphere->getVisible());
    return copy;
}

bool ConstraintPointRenderObject::isVisible() const {
    return sphere->getVisible();
}

void ConstraintPointRenderObject::setVisible(bool visible) {
    sphere->setVisible(visible);
}

void ConstraintPointRenderObject::update() {
    const auto* point = static_cast<const Constraint::Point*>(item);
    // A point without an item or an owner is drawn in opaque white.
    const Ogre::ColourValue colour =
        argbToColour(point && point->owner ? point->owner->color : 0xFFFFFFFFu);
    // The radius is always 1, so the size on screen comes from the scale of the node.
    const UvSphereMesh mesh = makeUvSphere(1.0f, 32, 16);
    // Clearing comes before the material check, so old geometry also goes when the material is
    // absent.
    sphere->clear();
    if (!material) return;  // no material folder: nothing can be drawn
    sphere->setDynamic(false);
    sphere->setRenderQueueGroup(Ogre::RENDER_QUEUE_OVERLAY);
    sphere->estimateVertexCount(mesh.triangles.size());
    sphere->begin(material->getName(), Ogre::RenderOperation::OT_TRIANGLE_LIST, "Materials");
    // Each entry is a vertex number with three floats behind it: v = 5 reads the floats 15, 16 and
    // 17.
    for (uint64_t v : mesh.triangles) {
        sphere->position(mesh.positions[3 * v], mesh.positions[3 * v + 1],
                         mesh.positions[3 * v + 2]);
        sphere->normal(mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]);
        sphere->colour(colour);
    }
    sphere->end();
}
