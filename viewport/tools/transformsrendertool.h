#pragma once

#include "viewport/maths/gizmoplacement.h"
#include "viewport/maths/toolmaths.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreColourValue.h>
#include <OGRE/OgreMaterial.h>
#include <OGRE/OgreMatrix4.h>
#include <OGRE/OgreRay.h>
#include <OGRE/OgreVector.h>

#include <QObject>

#include <string>

namespace Ogre {
class ManualObject;
class SceneManager;
class SceneNode;
}  // namespace Ogre

// A mouse position in the view and the camera ray through it (the scene's local coordinates).
struct MouseRay {
    int x = 0;
    int y = 0;
    Ogre::Ray ray;
};

// The transform gizmo: translation arrows, rotation rings and scale handles around a pivot,
// with which the user moves, turns and uniformly scales one scans group. It splices two nodes
// around the group's scene node (parent -> "<name>_Pre" -> group node -> {"<name>_Post" ->
// the group's former children, "<name>" -> the handles}), so the group node's own position,
// orientation and scale become the user's transform applied about the pivot.
//
// The transform is kept in double (`placement`) and written to the float nodes after every
// change; `currentTransformd` is what the alignment windows record. The gizmo keeps about 11%
// of the view's width whatever the zoom. GUI thread only.
//
// Use: construct, `initialise` with the scene manager, feed `hoverPart`, `beginDrag`, `drag`
// and `endDrag` with mouse rays (TransformToolsRenderWidget does), `deinitialise` (the
// transform stays baked into the group node), delete.
class TransformsRenderTool : public QObject, public Ogre::Camera::Listener {
    Q_OBJECT

public:
    enum DragMode { None = 0, Translation = 1, Rotation = 2, Scaling = 4 };
    // Bits of axisMask: translation X, Y, Z; rotation X, Y, Z; scaling X, Y, Z.
    enum AxisBits {
        TranslationX = 1,
        TranslationY = 2,
        TranslationZ = 4,
        RotationX = 8,
        RotationY = 16,
        RotationZ = 32,
        ScalingX = 64,
        ScalingY = 128,
        ScalingZ = 256
    };

    TransformsRenderTool(Ogre::SceneNode* groupNode, const std::string& name,
                         const Ogre::Vector3& pivot);
    // The pivot in double, for groups far from the scene's origin.
    TransformsRenderTool(Ogre::SceneNode* groupNode, const std::string& name,
                         const Eigen::Vector3d& pivot);
    ~TransformsRenderTool() override;
    TransformsRenderTool(const TransformsRenderTool&) = delete;
    TransformsRenderTool& operator=(const TransformsRenderTool&) = delete;

    void initialise(Ogre::SceneManager* sceneManager);
    void deinitialise();
    bool isInitialised() const { return toolNode != nullptr; }

    // Moves the pivot without moving the group; emits scalingFinished, translationFinished
    // and rotationFinished. The double form keeps a far pivot exact.
    void setPivot(const Ogre::Vector3& pivot);
    void setPivot(const Eigen::Vector3d& pivot);
    // T(pivot) * M * T(-pivot), M the group node's own transform, relative to the group
    // node's original parent; in float for Ogre, and in double as recorded.
    Ogre::Matrix4 currentTransform() const;
    Eigen::Matrix4d currentTransformd() const { return placement.currentTransform(); }
    // Sets the group node's own transform (double) and shows it; the widget places a new
    // gizmo's group with it.
    void setOwnTransform(const Eigen::Matrix4d& own);
    const GizmoPlacement& currentPlacement() const { return placement; }

    void updateRailsVisibility();
    void cameraPreRenderScene(Ogre::Camera* camera) override;

    // Mouse side.
    std::string hoverPart(const MouseRay& mouse);
    bool beginDrag(const MouseRay& mouse, const std::string& partName);
    bool drag(const MouseRay& mouse);
    void endDrag();
    bool isDragging() const { return dragging; }
    int currentDragMode() const { return dragMode; }
    int currentDragIndex() const { return dragIndex; }

    bool hitTranslationArrow(int j, const Ogre::Ray& ray) const;
    bool hitScaleHandle(int j, const Ogre::Ray& ray) const;
    double hitRotationRing(int i, const Ogre::Ray& ray) const;
    Ogre::Ray toToolSpace(const Ogre::Ray& ray) const;
    static Ogre::Ray toNodeSpace(const Ogre::SceneNode* node, const Ogre::Ray& ray);

    std::string translationArrowName(int j) const;
    std::string scaleHandleName(int j) const;
    std::string rotationRingName(int i) const;

    // Read by the tests and the alignment windows.
    Ogre::SceneNode* ringNode(int i) const { return ringNodes[i]; }
    Ogre::SceneNode* arrowNode(int j) const { return arrowNodes[j]; }
    Ogre::SceneNode* scaleNode(int j) const { return scaleNodes[j]; }
    Ogre::ManualObject* ringObject(int i) const { return ringObjects[i]; }
    Ogre::ManualObject* arrowObject(int j) const { return arrowObjects[j]; }
    Ogre::ManualObject* scaleObject(int j) const { return scaleObjects[j]; }
    Ogre::SceneNode* gizmoNode() const { return toolNode; }
    Ogre::SceneNode* pivotNode() const { return preNode; }
    Ogre::SceneNode* childrenNode() const { return postNode; }
    Ogre::SceneNode* manipulatedNode() const { return groupNode; }
    const Ogre::MaterialPtr& scaleRailsMaterial() const { return scaleRailsMaterialPtr; }
    int highlightedArrowIndex() const { return highlightedArrow; }
    int highlightedHandleIndex() const { return highlightedHandle; }
    int highlightedRingIndex() const { return highlightedRing; }
    const Ogre::Vector3& currentSizeVector() const { return sizeVector; }

    // Enabled handles (AxisBits); write, then call updateRailsVisibility.
    int axisMask = 0xFFFF;

signals:
    void translationStarted();
    void rotationStarted();
    void scalingStarted();
    void translationChanged();
    void rotationChanged();
    void scalingChanged();
    void translationFinished();
    void rotationFinished();
    void scalingFinished();

private:
    void buildTranslationArrows();
    void buildRotationRings();
    void buildScaleHandles();
    void updateScreenSize(Ogre::Camera* camera);
    void resetHandleScale();
    // Writes the double placement into the pivot and group nodes.
    void showPlacement();
    void refreshNodes();

    Ogre::SceneNode* ringNodes[3] = {};
    Ogre::SceneNode* arrowNodes[6] = {};
    Ogre::SceneNode* scaleNodes[6] = {};
    Ogre::ManualObject* ringObjects[3] = {};
    Ogre::ManualObject* arrowObjects[6] = {};
    Ogre::ManualObject* scaleObjects[6] = {};
    std::string name;
    Ogre::MaterialPtr rotationRailsMaterial;
    Ogre::MaterialPtr translationRailsMaterial;
    Ogre::MaterialPtr scaleRailsMaterialPtr;
    Ogre::SceneManager* sceneManager = nullptr;
    Ogre::SceneNode* toolNode = nullptr;
    Ogre::SceneNode* preNode = nullptr;
    Ogre::SceneNode* groupNode = nullptr;  // owned by the scene
    Ogre::SceneNode* postNode = nullptr;
    int dragMode = None;
    int dragIndex = -1;
    Ogre::Vector3 dragStart{0, 0, 0};
    Ogre::Vector3 rotationAxis{0, 0, 0};
    Ogre::Vector3 sizeVector{1, 1, 1};
    GizmoPlacement placement;  // the pivot and the group node's own transform, in double
    Ogre::ColourValue axisColours[3] = {toolAxisColour(0), toolAxisColour(1), toolAxisColour(2)};
    double handleDistance = 1.3;
    double handleScale = 0.05;
    bool dragging = false;
    signed char highlightedArrow = -1;
    signed char highlightedHandle = -1;
    signed char highlightedRing = -1;
    GizmoScaleDrag scaleDrag;
};
