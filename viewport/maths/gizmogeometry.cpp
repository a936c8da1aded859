/*
 * Builds the vertex lists of the tool handles from scratch on every call, with no shared state
 * beyond two constant corner tables. Boxes come from the tables by scaling corner signs; the
 * sphere, torus and circle are sampled from angles. Curved shapes are cut into quads of two
 * triangles each, and closing the seam, by index or by a repeated point, is what keeps them free
 * of gaps.
 */
#include "viewport/maths/gizmogeometry.h"

#include <cmath>

namespace {

// Corner signs of the 12 box triangles, face by face (+Z, -Z, -X, +X, +Y, -Y).
const signed char kBoxTriangles[12][3][3] = {
    {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}},     {{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}},
    {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}, {{-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}},
    {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}},  {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}},
    {{1, 1, 1}, {1, -1, 1}, {1, 1, -1}},     {{1, -1, -1}, {1, 1, -1}, {1, -1, 1}},
    {{1, 1, 1}, {1, 1, -1}, {-1, 1, 1}},     {{-1, 1, -1}, {-1, 1, 1}, {1, 1, -1}},
    {{1, -1, 1}, {-1, -1, 1}, {1, -1, -1}},  {{-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}},
};

// The two corners of an edge differ in exactly one sign. The first four edges run round the +Z
// face, and no edge is listed twice.
const signed char kBoxEdges[12][2][3] = {
    {{1, 1, 1}, {-1, 1, 1}},     {{-1, 1, 1}, {-1, -1, 1}},   {{-1, -1, 1}, {1, -1, 1}},
    {{1, -1, 1}, {1, 1, 1}},     {{1, 1, 1}, {1, 1, -1}},     {{1, 1, -1}, {1, -1, -1}},
    {{1, -1, -1}, {1, -1, 1}},   {{1, -1, -1}, {-1, -1, -1}}, {{-1, -1, -1}, {-1, -1, 1}},
    {{-1, -1, -1}, {-1, 1, -1}}, {{-1, 1, -1}, {-1, 1, 1}},   {{-1, 1, -1}, {1, 1, -1}},
};

Ogre::Vector3 corner(const signed char* signs, float scale = 1.0f) {
    return Ogre::Vector3(signs[0] * scale, signs[1] * scale, signs[2] * scale);
}

}  // namespace

// The product works per component: the corner (1, -1, 1) with half extents (2, 1, 0.5) becomes (2,
// -1, 0.5). The extents must be positive, since a single negative one mirrors the box and reverses
// the winding.
VertexList makeBoxTriangles(const Ogre::Vector3& halfExtents) {
    VertexList vertices;
    vertices.reserve(36);
    for (const auto& triangle : kBoxTriangles)
        for (const auto& signs : triangle) vertices.push_back(corner(signs) * halfExtents);
    return vertices;
}

// Relies on kBoxTriangles listing its faces in the order of BoxFace. Mask 5 has bits 0 and 2 set,
// so it picks triangles 0, 1, 4 and 5, which is 12 vertices. Bits above 5 are ignored, and mask 0
// gives an empty list.
VertexList makeBoxFaceTriangles(int faceMask) {
    VertexList vertices;
    for (int face = 0; face < 6; ++face) {
        if (!(faceMask & (1 << face))) continue;
        for (int t = 2 * face; t <= 2 * face + 1; ++t)
            for (const auto& signs : kBoxTriangles[t]) vertices.push_back(corner(signs));
    }
    return vertices;
}

VertexList makeBoxEdges(double margin) {
    VertexList vertices;
    vertices.reserve(24);
    // A margin of 0.1 puts the corners at 1.1, which lifts the lines off the faces of the unit
    // box.
    const float scale = float(1.0 + margin);
    for (const auto& edge : kBoxEdges)
        for (const auto& signs : edge) vertices.push_back(corner(signs, scale));
    return vertices;
}

Ogre::Vector3 boxFaceNormal(int face) {
    switch (face) {
        case BoxFacePosZ:
            return Ogre::Vector3(0, 0, 1);
        case BoxFaceNegZ:
            return Ogre::Vector3(0, 0, -1);
        case BoxFaceNegX:
            return Ogre::Vector3(-1, 0, 0);
        case BoxFacePosX:
            return Ogre::Vector3(1, 0, 0);
        case BoxFacePosY:
            return Ogre::Vector3(0, 1, 0);
        case BoxFaceNegY:
            return Ogre::Vector3(0, -1, 0);
        default:
            return Ogre::Vector3(0, 0, 0);
    }
}

VertexList makeSphereTriangles() {
    constexpr int kBands = 12, kSegments = 12;
    Ogre::Vector3 grid[kBands + 1][kSegments];
    for (int i = 0; i <= kBands; ++i) {
        // Theta is measured from the +Y pole, so row 0 of the grid is a single point repeated for
        // every segment.
        const float theta = float(i) / float(kBands) * float(M_PI);
        for (int j = 0; j < kSegments; ++j) {
            const float phi = float(j) / float(kSegments) * 2.0f * float(M_PI);
            grid[i][j] = Ogre::Vector3(std::sin(theta) * std::sin(phi), std::cos(theta),
                                       std::sin(theta) * std::cos(phi));
        }
    }
    VertexList vertices;
    vertices.reserve(kBands * kSegments * 6);
    for (int i = 0; i < kBands; ++i) {
        for (int j = 0; j < kSegments; ++j) {
            // The wrap joins segment 11 back to segment 0, which is why the grid stores no
            // duplicate column.
            const int next = (j + 1) % kSegments;
            // In the first and last band one triangle of each quad shrinks to practically no area
            // at the pole. These are kept, so the count stays at 12 * 12 * 6 = 864.
            vertices.insert(vertices.end(), {grid[i][j], grid[i + 1][j], grid[i][next],
                                             grid[i][next], grid[i + 1][j], grid[i + 1][next]});
        }
    }
    return vertices;
}

VertexList makeTorusTriangles(float innerRadius, float tubeRadius) {
    constexpr int kRings = 100, kSides = 5;
    Ogre::Vector3 profile[kSides + 1];
    for (int k = 0; k < kSides; ++k) {
        const float alpha = float(k) / float(kSides) * 2.0f * float(M_PI) + float(M_PI) / 4.0f;
        // The tube's centre lies at innerRadius + tubeRadius from the axis: radii 1 and 0.1 put it
        // at 1.1.
        profile[k] = Ogre::Vector3(0.0f, tubeRadius * std::cos(alpha),
                                   tubeRadius * std::sin(alpha) + innerRadius + tubeRadius);
    }
    // The repeated corner lets the loop below use k + 1 without a wrap.
    profile[kSides] = profile[0];
    auto ringPoint = [&profile](int ring, int k) {
        // The step is a full turn divided by kRings (2 * pi / 100), so the two must change
        // together. Ring 100 then falls back onto ring 0.
        const double beta = ring * 0.06283185166739451;
        const float c = float(std::cos(beta)), s = float(std::sin(beta));
        const Ogre::Vector3& p = profile[k];
        return Ogre::Vector3(c * p.x + s * p.z, p.y, -s * p.x + c * p.z);
    };
    VertexList vertices;
    vertices.reserve(kRings * kSides * 6);
    for (int i = 0; i < kRings; ++i) {
        for (int k = 0; k < kSides; ++k) {
            const Ogre::Vector3 a0 = ringPoint(i, k), a1 = ringPoint(i, k + 1);
            const Ogre::Vector3 b0 = ringPoint(i + 1, k), b1 = ringPoint(i + 1, k + 1);
            vertices.insert(vertices.end(), {a0, a1, b0, b0, a1, b1});
        }
    }
    return vertices;
}

VertexList makeCirclePoints(unsigned segments, float radius) {
    VertexList points;
    // Widening before the addition keeps the largest segment count from wrapping to 0.
    points.reserve(size_t(segments) + 1);
    for (unsigned i = 0; i < segments; ++i) {
        const float phi = float(i) / float(segments) * 2.0f * float(M_PI) + float(M_PI) / 4.0f;
        points.push_back(Ogre::Vector3(radius * std::cos(phi), 0.0f, radius * std::sin(phi)));
    }
    // The first point is copied, not computed from a full turn, so the circle closes exactly. Zero
    // segments give an empty list.
    if (segments > 0) points.push_back(points.front());
    return points;
}
