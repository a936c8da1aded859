#pragma once

class Scene;

namespace Ogre {
class SceneManager;
class SceneNode;
}  // namespace Ogre

// Base of what a Scene draws for a workspace item (a scan, a constraint point). The Scene
// owns these objects, finds them by kind and item, and clones them into other scenes.
class AbstractRenderObject {
public:
    enum Kind { Scan = 0, ConstraintPoint = 1 };

    AbstractRenderObject(Kind kind, Ogre::SceneManager* sceneManager)
        : kind(kind), sceneManager(sceneManager) {}
    AbstractRenderObject(const AbstractRenderObject&) = delete;
    AbstractRenderObject& operator=(const AbstractRenderObject&) = delete;
    // Detaches and destroys every Ogre object and node the render object made.
    virtual ~AbstractRenderObject();

    // A copy in another Scene under parent; the target Scene owns it already.
    virtual AbstractRenderObject* clone(Scene* target, Ogre::SceneNode* parent) = 0;
    virtual bool isVisible() const = 0;
    virtual void setVisible(bool visible) = 0;
    // Rebuilds the geometry from the item and the state fields.
    virtual void update() = 0;

    const Kind kind;
    Ogre::SceneManager* const sceneManager;  // of the owning Scene
    void* item = nullptr;                    // the workspace item shown; not owned
};
