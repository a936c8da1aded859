#pragma once

#include "viewport/maths/gizmogeometry.h"

#include <OGRE/OgreColourValue.h>
#include <OGRE/OgreMatrix4.h>
#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreRay.h>
#include <OGRE/OgreVector.h>

#include <utility>

// Plain maths of the interactive tools (the transform gizmo and the editable bounding box):
// rays in a node's frame, hit tests, closest points of lines, the face under a point and the
// drag steps. No Ogre scene is needed; everything is single precision like Ogre's nodes.

// Parameters (s on a, t on b) of the closest points of two lines given as rays (origin and
// direction, not necessarily unit); (0, 0) when the lines are (nearly) parallel.
std::pair<double, double> closestLineParameters(const Ogre::Ray& a, const Ogre::Ray& b);

// The world ray in the frame of a node whose full transform (local to world) is given: the
// origin through the inverse, the direction through its linear part and normalised (a zero
// direction stays zero).
Ogre::Ray rayInFrame(const Ogre::Affine3& frameToWorld, const Ogre::Ray& worldRay);

// Parameter at which the ray meets the axis-aligned box (0 when it starts inside), -1 when
// it misses.
double rayBoxHit(const Ogre::Ray& ray, const Ogre::Vector3& minimum, const Ogre::Vector3& maximum);

// Parameter of the ray's nearest hit with a triangle list (both sides count), -1 when none.
double rayTrianglesHit(const Ogre::Ray& ray, const VertexList& triangles);

// Parameter at which the ray meets the sphere (0 when it starts inside), -1 when it misses.
double raySphereHit(const Ogre::Ray& ray, const Ogre::Vector3& centre, double radius);

// The face of the box -1 .. 1 under a box-space point: the axis of its largest absolute
// component (the lower axis on a tie) and its sign. -1 when the view direction runs almost
// along that face's normal (|n . direction| > 0.995), where a drag would be meaningless.
int boxFaceUnderPoint(const Ogre::Vector3& point, const Ogre::Vector3& viewDirection);

// The axis (0 X, 1 Y, 2 Z) a box face lies across.
int boxFaceAxis(int face);

// Where a ray in a ring's frame meets the ring's plane y = 0; false for a ray parallel to the
// plane or pointing away from it.
bool ringPlanePoint(const Ogre::Ray& ray, Ogre::Vector3& point);

// Signed angle (radians) from `from` to `to` about +Y, both in the plane y = 0; false (no
// step) when `to` lies nearer than minRadius to the centre, when the angle is not above
// minAngle in size, or when rounding leaves no number.
bool ringDragAngle(const Ogre::Vector3& from, const Ogre::Vector3& to, double minRadius,
                   double minAngle, double& angle);

// Unit vector of handle j = 0 .. 5 (+X, -X, +Y, -Y, +Z, -Z); zero outside that range.
Ogre::Vector3 handleDirection(int j);
// Orientation of a handle's node, whose local +Y then points along handleDirection (j), and of
// a ring's (rail's) node, whose local +Y is then axis i: the ring lies in its local XZ plane.
Ogre::Quaternion handleOrientation(int j);
Ogre::Quaternion ringOrientation(int i);
// Name suffixes of the handles ("_xpos" .. "_zneg") and rings ("_xRail" .. "_zRail").
extern const char* const kHandleSuffixes[6];
extern const char* const kRingSuffixes[3];
// Colours of the tools' axes X, Y, Z (translucent red, green, blue) and of a hovered part.
const Ogre::ColourValue& toolAxisColour(int axis);
const Ogre::ColourValue& hoveredPartColour();

// The point of a ray nearest to the axis line of handle j (through -d along d): the drag
// reference of the gizmo's arrows and scale handles, in the frame of the ray.
Ogre::Vector3 nearestPointToHandleAxis(const Ogre::Ray& ray, int j,
                                       double* axisParameter = nullptr);

// Uniform scaling with a gizmo scale handle. Fixed at the press: the scale at the press; at
// the first accepted step the offset between the mouse and the handle, so that pressing off
// the handle's centre does not make the scale jump.
struct GizmoScaleDrag {
    bool firstMove = true;
    Ogre::Vector3 scaleAtPress{1, 1, 1};
    Ogre::Vector3 scaleOffset{0, 0, 0};

    void begin(const Ogre::Vector3& scale) {
        firstMove = true;
        scaleAtPress = scale;
        scaleOffset = Ogre::Vector3::ZERO;
    }
    // One step for the tool-frame ray, handle j at handleDistance and the group's scale S;
    // false when the mouse is too near the centre. The result is the new uniform scale, kept
    // within 0.01 .. 100.
    bool step(const Ogre::Ray& toolRay, int j, double handleDistance, const Ogre::Vector3& scale,
              double& uniformScale);
};

// Resizing the bounding box by one of its faces. Fixed at the press: the half size and the
// centre; at the first step the offset between the mouse and the face, so the first movement
// changes nothing and the face then follows the mouse.
struct BoxResizeDrag {
    bool firstMove = true;
    Ogre::Vector3 scaleAtPress{1, 1, 1};
    Ogre::Vector3 scaleOffset{0, 0, 0};

    void begin(const Ogre::Vector3& halfSize) {
        firstMove = true;
        scaleAtPress = halfSize;
        scaleOffset = Ogre::Vector3::ZERO;
    }
    // One step for the box-space ray while face `face` is dragged, with the current half
    // size S and the box's parent scale (the half size never falls below one unit of it).
    // On success the new half size and the shift of the centre (in the box's rotated frame)
    // that keeps the opposite face in place.
    bool step(const Ogre::Ray& boxRay, int face, const Ogre::Vector3& halfSize,
              const Ogre::Vector3& parentScale, Ogre::Vector3& newHalfSize, Ogre::Vector3& shift);
};

// Moving the bounding box by one of its handles along the axis of the face it stands on.
struct BoxMoveDrag {
    bool firstMove = true;
    Ogre::Vector3 dragStart{0, 0, 0};  // box space
    Ogre::Vector3 positionAtPress{0, 0, 0};
    Ogre::Vector3 positionOffset{0, 0, 0};

    void begin(const Ogre::Vector3& start, const Ogre::Vector3& position) {
        firstMove = true;
        dragStart = start;
        positionAtPress = position;
        positionOffset = Ogre::Vector3::ZERO;
    }
    // One step for the box-space ray; `axis` is the box's rotated axis of the dragged face
    // (world direction of one box unit along it is axis times halfSize[a]). False when the
    // ray does not reach the face's line.
    bool step(const Ogre::Ray& boxRay, int face, const Ogre::Vector3& halfSize,
              const Ogre::Vector3& axis, const Ogre::Vector3& position, Ogre::Vector3& newPosition);
};
