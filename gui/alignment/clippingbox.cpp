/*
 * Carries an oriented box between a scene's stored fields, the editable box object and the scans
 * drawn with it. A box is read into a plain value, can be moved to another scene's frame, and is
 * then stored or applied. Storing it touches no scan object; applySceneClippingBox has to run
 * afterwards to bring the stored box to them.
 */
#include "gui/alignment/clippingbox.h"

#include "gui/alignment/sceneview.h"

#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/tools/boundingboxrenderobject.h"

#include <OGRE/OgreSceneNode.h>

ClippingBox ClippingBox::ofScene(const Scene& scene) {
    ClippingBox box;
    box.centre = scene.clippingBoxCenter;
    box.size = scene.clippingBoxSize;
    box.orientation = scene.clippingBoxOrientation;
    return box;
}

ClippingBox ClippingBox::ofBox(const BoundingBoxRenderObject& object) {
    ClippingBox box;
    box.centre = object.rootNode->getPosition();
    box.size = object.boxNode->getScale() * 2;
    box.orientation = object.rootNode->getOrientation();
    return box;
}

void ClippingBox::storeIn(Scene& scene) const {
    scene.clippingBoxCenter = centre;
    scene.clippingBoxSize = size;
    scene.clippingBoxOrientation = orientation;
}

void ClippingBox::applyTo(ScanRenderObject& object) const {
    object.setClippingBoxCenter(centre);
    object.setClippingBoxSize(size);
    // A scene that never had a box has the zero quaternion: no orientation.
    object.setClippingBoxOrientation(orientation.Norm() > 0 ? orientation
                                                            : Ogre::Quaternion::IDENTITY);
}

ClippingBox ClippingBox::movedToScene(const Scene& from, const Scene& to) const {
    ClippingBox moved = *this;
    // In double: the origins of georeferenced scenes are millions of metres out.
    const Eigen::Vector3d world = from.toWorld(centre);
    // A centre at 5 in a scene with origin 1000 is 1005 in the world and -95 in a scene with
    // origin 1100. Size and orientation stay as copied, because only the origins differ.
    moved.centre = to.toLocal(world);
    return moved;
}

void applySceneClippingBox(Scene& scene, const TolvOmbrin::ScansGroup* onlyGroup) {
    const ClippingBox box = ClippingBox::ofScene(scene);
    // With a group given, an object that has no scan is skipped.
    for (ScanRenderObject* object : SceneView::scanObjects(scene))
        if (!onlyGroup || (object->scan() && object->scan()->owner == onlyGroup))
            box.applyTo(*object);
}
