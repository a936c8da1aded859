#pragma once

#include "viewport/maths/gizmogeometry.h"

#include <OGRE/OgreColourValue.h>

namespace Ogre {
class ManualObject;
}

// How a ThickLine draws: vertex colour, width in pixels, and whether the width shrinks with
// distance.
struct LineStyle {
    Ogre::ColourValue colour = Ogre::ColourValue(1, 1, 1, 1);
    int thickness = 3;
    bool scaleWithDistance = false;
};

// Draws polylines as screen-space thick lines with the material "Line": every segment and
// joint becomes triangles whose vertices carry a neighbour point (the tangent) towards which
// the vertex program extrudes them. Appends one section per call; the caller clears the
// target before it redraws. GUI thread only.
class ThickLine {
public:
    // Default style: white, the "Rendering"/"LineWidth" setting, no distance scaling.
    explicit ThickLine(Ogre::ManualObject* target);

    // Nothing when the material "Line" does not exist or the polyline has fewer than two points.
    void drawPolyline(const VertexList& points);
    // Nothing when a coordinate of a or b is NaN.
    void drawSegment(const Ogre::Vector3& a, const Ogre::Vector3& b);

    LineStyle style;

    // The vertices (position, tangent) of a polyline, in drawing order: six per segment,
    // then six per interior joint.
    static std::vector<std::pair<Ogre::Vector3, Ogre::Vector3>> lineVertices(
        const VertexList& points);

private:
    Ogre::ManualObject* mTarget;  // not owned
};
