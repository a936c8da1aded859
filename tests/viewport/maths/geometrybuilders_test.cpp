/*
 * Checks the vertex lists built for spheres, gizmo shapes and thick lines, and the unpacking of
 * packed colours. The builders return plain data, so counts, radii and single vertices can be
 * compared without a renderer. Order matters as much as position: consecutive vertices form
 * triangles or edges, and the winding decides which side faces outwards. The counts follow from
 * the subdivision, so a changed step count or a dropped triangle shows up there first.
 */
#include "viewport/gizmo/thickline.h"
#include "viewport/maths/colourmaths.h"
#include "viewport/maths/gizmogeometry.h"
#include "viewport/maths/uvsphere.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(UvSphere, PolesRingsAndTriangles) {
    const UvSphereMesh mesh = makeUvSphere(0.5f, 64, 32);
    // Rings are stored one after another, poles included, so vertex (i, j) sits at i * 32 + j. The
    // 32 columns span 31 steps, as u runs from 0 to 1.
    ASSERT_EQ(mesh.vertexCount(), 64u * 32u);
    // Caps of one triangle per segment step, two triangles per step for the 61 inner bands.
    EXPECT_EQ(mesh.triangleCount(), 31u * (2u + 2u * 61u));
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float r = std::sqrt(mesh.positions[3 * v] * mesh.positions[3 * v] +
                                  mesh.positions[3 * v + 1] * mesh.positions[3 * v + 1] +
                                  mesh.positions[3 * v + 2] * mesh.positions[3 * v + 2]);
        ASSERT_NEAR(r, 0.5f, 1e-6f) << v;
    }
    EXPECT_NEAR(mesh.positions[2], -0.5f, 1e-7f);                 // ring 0: the -z pole
    EXPECT_NEAR(mesh.positions[3 * (63 * 32) + 2], 0.5f, 1e-7f);  // last ring: the +z pole
    EXPECT_FLOAT_EQ(mesh.textureCoordinates[1], 1.0f);            // v = 1 - i / (R - 1)
    EXPECT_FLOAT_EQ(mesh.textureCoordinates[2 * 31], 1.0f);       // u = j / (S - 1)
    for (uint64_t index : mesh.triangles) ASSERT_LT(index, mesh.vertexCount());
    // First triangle: the lower cap (v(0,0), v(1,1), v(1,0)).
    EXPECT_EQ(mesh.triangles[0], 0u);
    // v(1,1) is 1 * 32 + 1 = 33.
    EXPECT_EQ(mesh.triangles[1], 33u);
    EXPECT_EQ(mesh.triangles[2], 32u);
    // Two rings are just the two poles with no ring between them, so no triangles can be built.
    EXPECT_TRUE(makeUvSphere(1.0f, 2, 16).triangles.empty());
}

TEST(GizmoGeometry, Boxes) {
    // The mask has one bit per face index; 63 sets all six, giving 6 * 2 * 3 = 36 vertices.
    const VertexList all = makeBoxFaceTriangles(63);
    const VertexList scaled = makeBoxTriangles(Ogre::Vector3(1, 1, 1));
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(all, scaled);
    EXPECT_TRUE(makeBoxFaceTriangles(0).empty());
    const VertexList top = makeBoxFaceTriangles(1 << BoxFaceNegX);
    ASSERT_EQ(top.size(), 6u);
    for (const auto& v : top) EXPECT_EQ(v.x, -1.0f);
    // The argument is the half extent, so the corner (1, 1, 1) moves to (2, 3, 4).
    const VertexList half = makeBoxTriangles(Ogre::Vector3(2, 3, 4));
    EXPECT_EQ(half[0], Ogre::Vector3(2, 3, 4));
    // Every triangle is counter-clockwise seen from outside: its normal points away from 0.
    for (size_t t = 0; t < 36; t += 3) {
        // The sum of the corners is three times the triangle's centre, which points outwards
        // because the box surrounds the origin. Swapping two corners would flip the sign.
        const Ogre::Vector3 n = (scaled[t + 1] - scaled[t]).crossProduct(scaled[t + 2] - scaled[t]);
        EXPECT_GT(n.dotProduct(scaled[t] + scaled[t + 1] + scaled[t + 2]), 0.0f) << t / 3;
    }
    for (double margin : {0.0, 0.02}) {
        const VertexList edges = makeBoxEdges(margin);
        // Twelve edges with two ends each. The margin lifts them off the faces: 0.02 puts y at
        // 1.02 or -1.02.
        ASSERT_EQ(edges.size(), 24u);
        for (const auto& v : edges) EXPECT_FLOAT_EQ(std::abs(v.y), float(1.0 + margin));
    }
    EXPECT_EQ(boxFaceNormal(BoxFacePosY), Ogre::Vector3(0, 1, 0));
    EXPECT_EQ(boxFaceNormal(6), Ogre::Vector3::ZERO);
    EXPECT_EQ(boxFaceNormal(-1), Ogre::Vector3::ZERO);
}

TEST(GizmoGeometry, SphereTorusAndCircle) {
    const VertexList sphere = makeSphereTriangles();
    ASSERT_EQ(sphere.size(), 864u);
    EXPECT_EQ(sphere[0], Ogre::Vector3(0, 1, 0));
    EXPECT_NEAR(sphere[1].y, std::cos(M_PI / 12), 1e-6);
    EXPECT_NEAR(sphere[1].z, std::sin(M_PI / 12), 1e-6);
    // The first triangle has two corners on the pole and so no area, yet it counts among the 288.
    EXPECT_EQ(sphere[2], Ogre::Vector3(0, 1, 0));

    const VertexList torus = makeTorusTriangles(1.0f, 0.1f);
    ASSERT_EQ(torus.size(), 3000u);
    for (const auto& v : torus) {
        const float ring = std::sqrt(v.x * v.x + v.z * v.z);
        // The first argument is the inner edge of the ring, not its centre line: the tube reaches
        // out to 1 + 2 * 0.1 = 1.2.
        ASSERT_GE(ring, 1.0f - 1e-5f);
        ASSERT_LE(ring, 1.2f + 1e-5f);
    }

    const VertexList circle = makeCirclePoints(100, 1.1f);
    // The first point is repeated to close the loop. It starts at 45 degrees, where x and z are
    // both 1.1 * 0.7071 = 0.7778.
    ASSERT_EQ(circle.size(), 101u);
    EXPECT_EQ(circle.front(), circle.back());
    EXPECT_NEAR(circle[0].x, 0.7778f, 1e-4f);
    EXPECT_NEAR(circle[0].z, 0.7778f, 1e-4f);
    EXPECT_EQ(circle[0].y, 0.0f);
}

TEST(ThickLine, VerticesOfSegmentsAndJoints) {
    EXPECT_TRUE(ThickLine::lineVertices({Ogre::Vector3(1, 2, 3)}).empty());
    const auto two = ThickLine::lineVertices({Ogre::Vector3(0, 0, 0), Ogre::Vector3(1, 0, 0)});
    ASSERT_EQ(two.size(), 6u);
    // Each vertex pairs a line point with that point shifted by plus or minus the segment vector
    // d, here (1, 0, 0).
    EXPECT_EQ(two[0].second, Ogre::Vector3(1, 0, 0));   // a + d
    EXPECT_EQ(two[1].second, Ogre::Vector3(-1, 0, 0));  // a - d
    EXPECT_EQ(two[4].first, Ogre::Vector3(1, 0, 0));
    EXPECT_EQ(two[4].second, Ogre::Vector3(0, 0, 0));  // b - d
    const auto three = ThickLine::lineVertices(
        {Ogre::Vector3(0, 0, 0), Ogre::Vector3(1, 0, 0), Ogre::Vector3(1, 2, 0)});
    // Two segments of six vertices come first, then six for the joint, all anchored at the middle
    // point.
    ASSERT_EQ(three.size(), 18u);
    for (size_t k = 12; k < 18; ++k) EXPECT_EQ(three[k].first, Ogre::Vector3(1, 0, 0));
    // d2 is the whole segment (0, 2, 0), not a unit vector, so the sum is (1, 2, 0).
    EXPECT_EQ(three[14].second, Ogre::Vector3(1, 2, 0));  // p + d2
}

TEST(ColourMaths, ArgbBytes) {
    const Ogre::ColourValue red = argbToColour(0xFFFF0000u);
    EXPECT_EQ(red, Ogre::ColourValue(1, 0, 0, 1));
    // Four different bytes expose swapped channels: the top byte is alpha, 0x80 = 128, followed by
    // red, green and blue.
    const Ogre::ColourValue mixed = argbToColour(0x80336699u);
    EXPECT_FLOAT_EQ(mixed.a, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(mixed.r, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(mixed.g, 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(mixed.b, 0x99 / 255.0f);
}
