#pragma once

#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreVector.h>

class BoundingBoxRenderObject;
class Scene;
class ScanRenderObject;

// An oriented clipping box in one scene's local (origin-relative) coordinates: centre, full
// edge lengths and orientation. The scan materials test every point, placed by all its
// nodes, against the box in the scene's frame, so the box stays where it is in the scene
// whatever moves the scans: a finished gizmo drag needs no new box, and setting one costs
// the same for any number of points.
struct ClippingBox {
    Ogre::Vector3 centre{0, 0, 0};
    Ogre::Vector3 size{1, 1, 1};
    Ogre::Quaternion orientation = Ogre::Quaternion::IDENTITY;

    static ClippingBox ofScene(const Scene& scene);
    // The editable box of the bounding-box view (centre, twice its half size, orientation).
    static ClippingBox ofBox(const BoundingBoxRenderObject& box);
    void storeIn(Scene& scene) const;
    // On both clipping materials of the object.
    void applyTo(ScanRenderObject& object) const;
    // The same box in the frame of another scene (the two scenes' world origins differ).
    ClippingBox movedToScene(const Scene& from, const Scene& to) const;
};

namespace TolvOmbrin {
class ScansGroup;
}

// The scene's own box on every scan render object of the scene, or only on those of the
// scans of one group (what a finished gizmo drag of that group asks for).
void applySceneClippingBox(Scene& scene, const TolvOmbrin::ScansGroup* onlyGroup = nullptr);
