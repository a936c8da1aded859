#include "viewport/maths/gizmoplacement.h"
#include "viewport/maths/toolmaths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Ogre::Ray rayDown(float x, float z = 0) {
    // A ray from above (+Y) straight down through (x, 0, z).
    return Ogre::Ray(Ogre::Vector3(x, 50, z), Ogre::Vector3(0, -1, 0));
}

}  // namespace

TEST(ToolMaths, ClosestLineParameters) {
    struct Case {
        Ogre::Vector3 oA, dA, oB, dB;
        double s, t;
    };
    const Case cases[] = {
        // Skew perpendicular lines: x axis and a line along z through (2, 1, 0).
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 0, 1}, 2.0, 0.0},
        // Directions need not be unit: the parameters scale with them.
        {{0, 0, 0}, {2, 0, 0}, {2, 1, -3}, {0, 0, 3}, 1.0, 1.0},
        // A ray from above through (1.5, 0, 0) against the handle axis through -X along +X.
        {{1.5f, 5, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, 5.0, 2.5},
        // Parallel lines give (0, 0).
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto st = closestLineParameters(Ogre::Ray(c.oA, c.dA), Ogre::Ray(c.oB, c.dB));
        EXPECT_NEAR(st.first, c.s, 1e-6) << c.oA << c.dA;
        EXPECT_NEAR(st.second, c.t, 1e-6) << c.oA << c.dA;
    }
}

TEST(ToolMaths, RayInFrameUndoesTheNodeTransform) {
    // A frame at (1, 2, 3), turned 90 degrees about Z, scaled 2: its local +X is world +Y.
    Ogre::Affine3 frame;
    frame.makeTransform(Ogre::Vector3(1, 2, 3), Ogre::Vector3(2, 2, 2),
                        Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Z));
    const Ogre::Ray local =
        rayInFrame(frame, Ogre::Ray(Ogre::Vector3(1, 4, 3), Ogre::Vector3(0, 5, 0)));
    EXPECT_TRUE(local.getOrigin().positionEquals(Ogre::Vector3(1, 0, 0), 1e-5f));
    EXPECT_TRUE(local.getDirection().positionEquals(Ogre::Vector3(1, 0, 0), 1e-5f));
    const Ogre::Ray zero =
        rayInFrame(frame, Ogre::Ray(Ogre::Vector3(0, 0, 0), Ogre::Vector3::ZERO));
    EXPECT_EQ(zero.getDirection(), Ogre::Vector3::ZERO);
}

TEST(ToolMaths, HitTests) {
    const Ogre::Vector3 lo(-0.05f, 0, -0.05f), hi(0.05f, 1, 0.05f);
    EXPECT_NEAR(rayBoxHit(rayDown(0), lo, hi), 49.0, 1e-4);
    EXPECT_LT(rayBoxHit(rayDown(0.2f), lo, hi), 0);
    // A ray that starts inside meets the box at once.
    EXPECT_EQ(rayBoxHit(Ogre::Ray(Ogre::Vector3(0, 0.5f, 0), Ogre::Vector3::UNIT_X), lo, hi), 0);

    // The ring's hit torus covers radii 1.0 .. 1.2 around Y, both sides of its triangles.
    const VertexList torus = makeTorusTriangles(1.0f, 0.1f);
    EXPECT_NEAR(rayTrianglesHit(rayDown(1.1f, 0), torus), 50 - 0.1, 0.03);
    EXPECT_GT(rayTrianglesHit(Ogre::Ray(Ogre::Vector3(1.1f, -50, 0), Ogre::Vector3::UNIT_Y), torus),
              0);
    EXPECT_LT(rayTrianglesHit(rayDown(0.5f, 0), torus), 0);
    EXPECT_LT(rayTrianglesHit(rayDown(1.5f, 0), torus), 0);

    EXPECT_NEAR(raySphereHit(rayDown(0, 0), Ogre::Vector3::ZERO, 2), 48.0, 1e-4);
    EXPECT_EQ(
        raySphereHit(Ogre::Ray(Ogre::Vector3::ZERO, Ogre::Vector3::UNIT_X), Ogre::Vector3::ZERO, 2),
        0);
    EXPECT_LT(raySphereHit(rayDown(3, 0), Ogre::Vector3::ZERO, 2), 0);
}

TEST(ToolMaths, FaceUnderPoint) {
    struct Case {
        Ogre::Vector3 point, view;
        int face;
    };
    const Ogre::Vector3 oblique = Ogre::Vector3(-1, -1, -1).normalisedCopy();
    const Case cases[] = {
        {{1, 0.2f, 0.3f}, oblique, BoxFacePosX},
        {{-1, 0.2f, 0.3f}, oblique, BoxFaceNegX},
        {{0.2f, 1, -0.3f}, oblique, BoxFacePosY},
        {{0.2f, -1, 0.3f}, oblique, BoxFaceNegY},
        {{0.2f, 0.3f, 1}, oblique, BoxFacePosZ},
        {{0.2f, 0.3f, -1}, oblique, BoxFaceNegZ},
        // On an edge the lower axis wins.
        {{1, 1, 0}, oblique, BoxFacePosX},
        {{0, -1, -1}, oblique, BoxFaceNegY},
        // Looking straight along the face's normal: no face.
        {{1, 0, 0}, {-1, 0, 0}, -1},
        {{1, 0, 0}, Ogre::Vector3(-1, 0.09f, 0).normalisedCopy(), -1},
        {{1, 0, 0}, Ogre::Vector3(-1, 0.11f, 0).normalisedCopy(), BoxFacePosX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boxFaceUnderPoint(c.point, c.view), c.face) << c.point << c.view;
    EXPECT_EQ(boxFaceAxis(BoxFacePosZ), 2);
    EXPECT_EQ(boxFaceAxis(BoxFaceNegX), 0);
    EXPECT_EQ(boxFaceAxis(BoxFaceNegY), 1);
    EXPECT_EQ(boxFaceAxis(6), -1);
}

TEST(ToolMaths, RingPlaneAndAngle) {
    Ogre::Vector3 p;
    ASSERT_TRUE(ringPlanePoint(Ogre::Ray(Ogre::Vector3(1, 2, 3), Ogre::Vector3(0, -1, 0)), p));
    EXPECT_EQ(p, Ogre::Vector3(1, 0, 3));
    EXPECT_FALSE(ringPlanePoint(Ogre::Ray(Ogre::Vector3(1, 2, 3), Ogre::Vector3(0, 1, 0)), p));
    EXPECT_FALSE(ringPlanePoint(Ogre::Ray(Ogre::Vector3(1, 2, 3), Ogre::Vector3(1, 0, 0)), p));

    struct Case {
        Ogre::Vector3 from, to;
        bool accepted;
        double angle;
    };
    const double quarter = M_PI / 2;
    const Case cases[] = {
        // About +Y, +X turns to -Z by +90 degrees.
        {{1, 0, 0}, {0, 0, -2}, true, quarter},
        {{1, 0, 0}, {0, 0, 2}, true, -quarter},
        {{1, 0, 0}, {-1, 0, 0}, true, M_PI},
        {{1, 0, 0}, {0.1f, 0, 0.05f}, false, 0},  // nearer than 0.2 to the centre
        {{1, 0, 0}, {1, 0, 0.005f}, false, 0},    // below 0.01 rad
        {{1, 0, 0}, {1, 0, -0.02f}, true, 0.02},
    };
    for (const Case& c : cases) {
        double angle = 0;
        ASSERT_EQ(ringDragAngle(c.from, c.to, 0.2, 0.01, angle), c.accepted) << c.to;
        if (c.accepted) {
            EXPECT_NEAR(angle, c.angle, 1e-4) << c.to;
        }
    }
}

TEST(ToolMaths, GizmoScalingStaysUniformWithoutJumps) {
    // Scale handle +X sits at 1.3 on the tool's X axis; rays from above cross that axis at x.
    const double distance = 1.3;
    GizmoScaleDrag drag;
    const Ogre::Vector3 s(2, 2, 2);
    drag.begin(s);
    double c = 0;
    // Pressed off the handle's centre: the first movement there changes nothing.
    ASSERT_TRUE(drag.step(rayDown(1.4f, 0), 0, distance, s, c));
    EXPECT_NEAR(c, 2.0, 1e-6);
    // Moving outwards by one handle distance: g grows by 1, the scale by half of it.
    ASSERT_TRUE(drag.step(rayDown(2.7f, 0), 0, distance, s, c));
    EXPECT_NEAR(c, 2.0 + 0.5 * 2.0, 1e-5);
    // Near the centre no step is taken.
    EXPECT_FALSE(drag.step(rayDown(0.005f, 0), 0, distance, s, c));
    // Limits 0.01 .. 100.
    ASSERT_TRUE(drag.step(rayDown(-500, 0), 0, distance, s, c));
    EXPECT_EQ(c, 0.01);
    ASSERT_TRUE(drag.step(rayDown(5000, 0), 0, distance, Ogre::Vector3(50, 50, 50), c));
    EXPECT_EQ(c, 100.0);
    // The -Y handle: its axis runs along -Y, so moving down scales up.
    GizmoScaleDrag down;
    down.begin(Ogre::Vector3(1, 1, 1));
    const auto side = [](float y) {
        return Ogre::Ray(Ogre::Vector3(0, y, 50), Ogre::Vector3(0, 0, -1));
    };
    ASSERT_TRUE(down.step(side(-1.3f), 3, distance, Ogre::Vector3(1, 1, 1), c));
    EXPECT_NEAR(c, 1.0, 1e-6);
    ASSERT_TRUE(down.step(side(-2.6f), 3, distance, Ogre::Vector3(1, 1, 1), c));
    EXPECT_NEAR(c, 1.5, 1e-5);
    EXPECT_FALSE(down.step(side(-2.6f), 6, distance, Ogre::Vector3(1, 1, 1), c));
}

TEST(ToolMaths, BoxResizeGrowsTowardsTheDraggedFaceOnly) {
    // Box space: the box spans -1 .. 1; rays from above cross the X axis at x.
    BoxResizeDrag drag;
    const Ogre::Vector3 s(1, 2, 3), unit(1, 1, 1);
    drag.begin(s);
    Ogre::Vector3 half, shift;
    // Pressed a little inside the +X face: the first movement changes nothing.
    ASSERT_TRUE(drag.step(rayDown(0.8f, 0), BoxFacePosX, s, unit, half, shift));
    EXPECT_TRUE(half.positionEquals(s, 1e-5f));
    EXPECT_TRUE(shift.positionEquals(Ogre::Vector3::ZERO, 1e-5f));
    // Then one box unit outwards: the half size grows by half a unit, the centre follows by
    // the same, so the -X face stays where it was.
    ASSERT_TRUE(drag.step(rayDown(1.8f, 0), BoxFacePosX, s, unit, half, shift));
    EXPECT_NEAR(half.x, 1.5, 1e-4);
    EXPECT_NEAR(half.y, 2.0, 1e-6);
    EXPECT_NEAR(half.z, 3.0, 1e-6);
    EXPECT_NEAR(shift.x, 0.5, 1e-4);
    EXPECT_NEAR(shift.x - half.x, -s.x, 1e-4);  // the -X face
    // The -X face moves the other way.
    BoxResizeDrag left;
    left.begin(s);
    ASSERT_TRUE(left.step(rayDown(-1, 0), BoxFaceNegX, s, unit, half, shift));
    ASSERT_TRUE(left.step(rayDown(-3, 0), BoxFaceNegX, s, unit, half, shift));
    EXPECT_NEAR(half.x, 2.0, 1e-4);
    EXPECT_NEAR(shift.x, -1.0, 1e-4);
    // Never below one unit of the parent's scale.
    ASSERT_TRUE(drag.step(rayDown(-30, 0), BoxFacePosX, s, unit, half, shift));
    EXPECT_EQ(half.x, 1.0f);
    ASSERT_TRUE(drag.step(rayDown(-30, 0), BoxFacePosX, s, Ogre::Vector3(4, 4, 4), half, shift));
    EXPECT_EQ(half.x, 0.25f);
    // Near the face's line centre nothing happens; unknown faces neither.
    EXPECT_FALSE(drag.step(rayDown(0.005f, 0), BoxFacePosX, s, unit, half, shift));
    EXPECT_FALSE(drag.step(rayDown(2, 0), 7, s, unit, half, shift));
}

TEST(ToolMaths, BoxMoveFollowsTheMouseAfterTheFirstStep) {
    BoxMoveDrag drag;
    const Ogre::Vector3 s(2, 1, 1), axis(0, 1, 0);  // the box's X turned onto world Y
    const Ogre::Vector3 start(1.3f, 0, 0);
    drag.begin(start, Ogre::Vector3(10, 0, 0));
    Ogre::Vector3 position;
    ASSERT_TRUE(
        drag.step(rayDown(1.6f, 0), BoxFacePosX, s, axis, Ogre::Vector3(10, 0, 0), position));
    EXPECT_TRUE(position.positionEquals(Ogre::Vector3(10, 0, 0), 1e-5f));
    // In the moved box's space the mouse is 0.5 units further: 0.5 x half size 2 along axis.
    ASSERT_TRUE(drag.step(rayDown(2.1f, 0), BoxFacePosX, s, axis, position, position));
    EXPECT_TRUE(position.positionEquals(Ogre::Vector3(10, 1, 0), 1e-4f)) << position;
}

TEST(GizmoPlacement, PivotChangesKeepTheTransform) {
    GizmoPlacement placement;
    placement.pivot = Eigen::Vector3d(1, 2, 3);
    placement.position = Eigen::Vector3d(4, -5, 6);
    placement.orientation = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 2).normalized());
    placement.setUniformScale(1.5);
    const Eigen::Matrix4d before = placement.currentTransform();
    placement.setPivot(Eigen::Vector3d(-7, 8, 100));
    EXPECT_TRUE(placement.currentTransform().isApprox(before, 1e-12));
    EXPECT_NEAR(placement.scale.x(), 1.5, 1e-12);

    // Moving along the own X axis of a group turned 90 degrees about Z moves along world Y.
    GizmoPlacement turned;
    turned.orientation = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ());
    turned.translateAlongOwnAxis(0, 2.0);
    EXPECT_TRUE(turned.position.isApprox(Eigen::Vector3d(0, 2, 0), 1e-12));
}

TEST(GizmoPlacement, FarRotationStaysExactInDouble) {
    // A group five thousand kilometres out, turned 90 degrees about a pivot on it.
    GizmoPlacement placement;
    const Eigen::Vector3d pivot(5e6 + 0.125, 5e6 - 3.5, 212.25);
    placement.setPivot(pivot);
    placement.rotateLocal(Eigen::Vector3d::UnitZ(), M_PI / 2);
    const Eigen::Matrix4d t = placement.currentTransform();
    const Eigen::Matrix3d r = t.block<3, 3>(0, 0);
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-15));
    const Eigen::Vector3d fixed = (t * pivot.homogeneous()).head<3>();
    EXPECT_LT((fixed - pivot).norm() / pivot.norm(), 1e-15);
    const Eigen::Vector3d x = (t * (pivot + Eigen::Vector3d::UnitX()).homogeneous()).head<3>();
    EXPECT_LT((x - (pivot + Eigen::Vector3d::UnitY())).norm(), 1e-8);  // a few ulps at 5e6
}
