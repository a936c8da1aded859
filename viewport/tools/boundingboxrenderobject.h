#pragma once

#include "viewport/maths/toolmaths.h"
#include "viewport/tools/privateabstractrenderobject.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreColourValue.h>
#include <OGRE/OgreMaterial.h>
#include <OGRE/OgreRay.h>
#include <OGRE/OgreVector.h>

#include <string>

namespace Ogre {
class ManualObject;
class SceneManager;
class SceneNode;
}  // namespace Ogre

// The editable oriented box of the scene bounding-box dialog: a translucent box with its
// edges, six translation handles standing on the faces and three rotation rails around it.
// The user moves it by a handle, resizes it by a face and turns it by a rail; `enabledTools`
// says which of these are possible.
//
// Its placement lives in two nodes: `rootNode` carries the centre (position) and the
// orientation, its child `boxNode` the half size (scale). Owners read centre =
// rootNode position, size = 2 x boxNode scale, orientation = rootNode orientation when a
// Finished signal arrives (there is none during a drag). The fixed material names allow one
// box at a time in the process, the fixed node names one per scene manager. GUI thread only.
class BoundingBoxRenderObject : public Private::AbstractRenderObject,
                                public Ogre::Camera::Listener {
    Q_OBJECT

public:
    enum Tools { TranslationTool = 1, RescalingTool = 2, RotationTool = 4 };
    enum DragMode { NoDrag = 0, Translating = 1, Rescaling = 2, Rotating = 4 };

    BoundingBoxRenderObject();
    ~BoundingBoxRenderObject() override;

    Ogre::SceneNode* create(Ogre::SceneManager* sceneManager, Ogre::SceneNode* parent) override;
    void destroy(Ogre::SceneManager* sceneManager) override;
    void update(bool rebuild) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    Ogre::SceneNode* sceneNode() const override { return rootNode; }
    // The scene manager the box was created in (null when not created).
    Ogre::SceneManager* ownerSceneManager() const { return sceneManager; }

    // Puts the handles on the face centres for the current half size.
    void updateHandles();
    // Forgets the active face and rail and shows the enabled handles and rails again.
    void resetHandles();
    void cameraPreRenderScene(Ogre::Camera* camera) override;

    // Mouse side (world rays, i.e. the scene's local coordinates).
    std::string partUnderRay(const Ogre::Ray& ray);
    void updateHover(const Ogre::Ray& ray, const std::string& name);
    void beginDrag(const Ogre::Ray& ray, const std::string& name);
    void drag(const Ogre::Ray& ray);
    void endDrag();

    Ogre::Ray toBoxSpace(const Ogre::Ray& ray) const;
    Ogre::Ray toRailSpace(int rail, const Ogre::Ray& ray) const;
    // The nearest hit of the box's 12 world triangles: true with its distance.
    bool hitBoxTriangles(const Ogre::Ray& ray, double& distance) const;
    double hitTranslationHandle(int k, const Ogre::Ray& ray) const;
    double hitRotationRail(int i, const Ogre::Ray& ray) const;

    std::string handleNodeName(int k) const;
    std::string handleObjectName(int k) const;
    std::string railObjectName(int i) const;
    std::string boxObjectName() const;
    // The face handle k stands on.
    static int handleFace(int k);

    Ogre::SceneNode* rootNode = nullptr;
    Ogre::SceneNode* boxNode = nullptr;
    Ogre::SceneNode* railNodes[3] = {};
    Ogre::SceneNode* handleNodes[6] = {};
    Ogre::ManualObject* boxObject = nullptr;
    Ogre::ManualObject* railObjects[3] = {};
    Ogre::ManualObject* handleObjects[6] = {};
    Ogre::ColourValue borderColour{0, 0, 1, 1};
    Ogre::ColourValue faceColour{1, 0.3f, 0.3f, 0.3f};
    Ogre::ColourValue highlightColour{1, 0.5f, 0.5f, 0.3f};
    int enabledTools = 0;  // Tools bits; the bounding-box panel writes it
    Ogre::Vector3 dragStart{0, 0, 0};
    Ogre::Vector3 rotationAxis{0, 0, 0};
    int activeFace = -1;
    int activeRail = -1;
    int activeHandle = -1;
    int dragMode = NoDrag;
    int hoveredFace = -1;
    int hoveredRail = -1;
    int hoveredHandle = -1;

signals:
    void translationStarted();
    void translationFinished();
    void rescalingStarted();
    void rescalingFinished();
    void rotationStarted();
    void rotationFinished();

private:
    // Half diagonal of the box.
    double halfDiagonal() const;
    Ogre::Vector3 parentScale() const;
    void setHandlesVisible(bool visible);
    void setRailsVisible(bool visible);
    void emitFinished();

    Ogre::MaterialPtr faceMaterial;
    Ogre::MaterialPtr borderMaterial;
    Ogre::MaterialPtr rotationRailsMaterial;
    Ogre::MaterialPtr translationRailsMaterial;
    Ogre::SceneManager* sceneManager = nullptr;
    BoxMoveDrag moveDrag;
    BoxResizeDrag resizeDrag;
};
