#pragma once

#include "viewport/renderobjects/abstractrenderobject.h"

#include <OGRE/OgreMaterial.h>

namespace Ogre {
class ManualObject;
}

// One point of a constraint drawn as a small sphere in the constraint's colour, on top of
// the points (render queue 100). The Scene moves its node and hides it while the point is
// not placed.
class ConstraintPointRenderObject : public AbstractRenderObject {
public:
    ConstraintPointRenderObject(Ogre::SceneManager* sceneManager, Ogre::SceneNode* parent);
    ~ConstraintPointRenderObject() override;

    AbstractRenderObject* clone(Scene* target, Ogre::SceneNode* parent) override;
    bool isVisible() const override;
    void setVisible(bool visible) override;
    // Rebuilds the sphere in the owner constraint's colour.
    void update() override;

    Ogre::SceneNode* sceneNode() const { return node; }
    Ogre::ManualObject* sphereObject() const { return sphere; }

private:
    Ogre::SceneNode* node = nullptr;
    Ogre::ManualObject* sphere = nullptr;
    Ogre::MaterialPtr material;  // the shared "ConstraintPoint", not a copy
};
