#pragma once

#include <QObject>

#include <string>

namespace Ogre {
class SceneManager;
class SceneNode;
}  // namespace Ogre

namespace Private {

// Base of the interactive tool objects that manage nodes of their own (the editable
// bounding box). Subclasses name their Ogre nodes and objects after `name`.
class AbstractRenderObject : public QObject {
    Q_OBJECT

public:
    explicit AbstractRenderObject(const std::string& name);
    ~AbstractRenderObject() override;

    virtual void setName(const std::string& newName);
    // Refreshes the object; rebuild clears and rebuilds its geometry first.
    virtual void update(bool rebuild) = 0;
    // Makes the nodes and objects under parent and returns the object's root node.
    virtual Ogre::SceneNode* create(Ogre::SceneManager* sceneManager, Ogre::SceneNode* parent) = 0;
    // Detaches and destroys what create made.
    virtual void destroy(Ogre::SceneManager* sceneManager) = 0;
    // Overrides set their Ogre objects' visibility and call this to emit the signal.
    virtual void setVisible(bool visible);
    virtual bool isVisible() const = 0;
    virtual Ogre::SceneNode* sceneNode() const = 0;

    const std::string& name() const { return mName; }

signals:
    void visibilityChanged(bool visible);

protected:
    std::string mName;
};

}  // namespace Private
