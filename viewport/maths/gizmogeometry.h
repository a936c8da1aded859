#pragma once

#include <OGRE/OgreVector.h>

#include <vector>

// Vertex lists of the handles of the interactive tools. Triangle lists hold three vertices
// per triangle (counter-clockwise seen from outside), line lists two per segment.
using VertexList = std::vector<Ogre::Vector3>;

// Faces of an axis-aligned box; bit k of a face mask selects face k (63: all).
enum BoxFace {
    BoxFacePosZ = 0,
    BoxFaceNegZ = 1,
    BoxFaceNegX = 2,
    BoxFacePosX = 3,
    BoxFacePosY = 4,
    BoxFaceNegY = 5
};

// The 12 triangles of the box with corners (+-1, +-1, +-1), scaled by halfExtents.
VertexList makeBoxTriangles(const Ogre::Vector3& halfExtents);
// Triangles 2k and 2k + 1 of the unit box for every face k selected by the mask.
VertexList makeBoxFaceTriangles(int faceMask);
// The 12 edges of the cube with corners +-(1 + margin), as a line list.
VertexList makeBoxEdges(double margin);
// Unit outward normal of a face; the zero vector for an index outside 0 .. 5.
Ogre::Vector3 boxFaceNormal(int face);
// 864 vertices of a unit sphere (12 bands x 12 segments, pole triangles included).
VertexList makeSphereTriangles();
// 3000 vertices of a torus around the Y axis with a pentagonal tube.
VertexList makeTorusTriangles(float innerRadius, float tubeRadius);
// segments + 1 points of a closed circle in the XZ plane, the first at 45 degrees.
VertexList makeCirclePoints(unsigned segments, float radius);
