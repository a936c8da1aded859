#include "gui/alignment/gizmomodes.h"

#include "tests/gui/guitestapplication.h"

#include <OGRE/OgreMatrix3.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSet>
#include <QWidget>

namespace {

Eigen::Matrix3d ogreRotation(const Eigen::Vector3d& degrees) {
    Ogre::Matrix3 m;
    m.FromEulerAnglesXYZ(Ogre::Degree(Ogre::Real(degrees.x())),
                         Ogre::Degree(Ogre::Real(degrees.y())),
                         Ogre::Degree(Ogre::Real(degrees.z())));
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = m[i][j];
    return r;
}

Eigen::Matrix4d translation(const Eigen::Vector3d& t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = t;
    return m;
}

}  // namespace

// The angles in the editors mean what Ogre's X-Y-Z Euler angles mean, read back the same way,
// including the two gimbal-locked poses.
TEST(GizmoModes, EulerAnglesMatchOgresConventionAndReadBack) {
    const Eigen::Vector3d cases[] = {{0, 0, 90},      {30, -20, 110}, {-179.5, 45, 3},
                                     {10, 89.9, -60}, {0, 0, -180},   {12, -70, 170}};
    for (const Eigen::Vector3d& angles : cases) {
        const Eigen::Matrix3d r = GizmoModes::rotationFromDegrees(angles);
        EXPECT_LT((r - ogreRotation(angles)).norm(), 1e-5) << angles.transpose();
        const Eigen::Vector3d back = GizmoModes::degreesFromRotation(r);
        EXPECT_LT((GizmoModes::rotationFromDegrees(back) - r).norm(), 1e-12) << angles.transpose();
        EXPECT_LT((back - angles).norm(), 1e-9) << angles.transpose() << " / " << back.transpose();
    }
    // y = +-90: only x - z (or x + z) is defined; z reads 0 and x carries the turn.
    for (const double y : {90.0, -90.0}) {
        const Eigen::Matrix3d r = GizmoModes::rotationFromDegrees(Eigen::Vector3d(25, y, 15));
        const Eigen::Vector3d back = GizmoModes::degreesFromRotation(r);
        EXPECT_EQ(back.z(), 0.0);
        EXPECT_NEAR(back.y(), y, 1e-6);
        EXPECT_LT((GizmoModes::rotationFromDegrees(back) - r).norm(), 1e-9) << y;
    }
}

TEST(GizmoModes, ModeTable) {
    struct Row {
        int mode, translation, rotation;
        Ogre::Vector3 direction;
    };
    const Row rows[] = {
        {0, 7, 7, {-1, -1, 1}}, {1, 3, 4, {0, 0, 1}}, {2, 6, 1, {-1, 0, 0}}, {3, 5, 2, {0, -1, 0}}};
    for (const Row& r : rows) {
        EXPECT_EQ(GizmoModes::translationAxes(r.mode), r.translation) << r.mode;
        EXPECT_EQ(GizmoModes::rotationAxes(r.mode), r.rotation) << r.mode;
        EXPECT_EQ(GizmoModes::viewDirection(r.mode), r.direction) << r.mode;
    }
    const int modes[] = {-1, -1, 0, 1, 2, 2, 3, 1, 3, -1};  // codes 0 to 9
    for (int code = 0; code < 10; ++code)
        EXPECT_EQ(GizmoModes::modeForConnexionButton(code), modes[code]) << code;
}

// Swap with a pending move that turns: the new moving group must be carried back by the
// inverse of the whole move, so the two groups keep their relative placement; inverting only
// the node's own transform about the new pivot would not.
TEST(GizmoModes, SwapCarriesTheInverseOfTheWholePendingMove) {
    const Eigen::Vector3d p1(10, -4, 2), p2(-3, 7, 1);
    Eigen::Matrix4d node = Eigen::Matrix4d::Identity();
    node.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    node.block<3, 1>(0, 3) = Eigen::Vector3d(0.5, 1.5, -2);
    const Eigen::Matrix4d move = translation(p1) * node * translation(-p1);

    const Eigen::Matrix4d own = GizmoModes::swappedOwnTransform(move, p2);
    const Eigen::Matrix4d applied = translation(p2) * own * translation(-p2);
    EXPECT_LT((applied * move - Eigen::Matrix4d::Identity()).norm(), 1e-12);
    // The former answer, the node's inverse about the new pivot, misses by metres here.
    const Eigen::Matrix4d naive = translation(p2) * node.inverse() * translation(-p2);
    EXPECT_GT((naive * move - Eigen::Matrix4d::Identity()).norm(), 1.0);
    // Without a pending move nothing moves.
    EXPECT_LT((GizmoModes::swappedOwnTransform(Eigen::Matrix4d::Identity(), p2) -
               Eigen::Matrix4d::Identity())
                  .norm(),
              1e-12);
}

// The mode buttons show a picture where the build has one, else their name: never four blank
// buttons a user cannot tell apart.
TEST(GizmoModes, EveryModeButtonCanBeToldApart) {
    guiTestApplication();
    QWidget parent;
    QButtonGroup group;
    std::unique_ptr<QHBoxLayout> row(GizmoModes::createModeButtons(&parent, &group));
    ASSERT_EQ(group.buttons().size(), 4);
    QSet<QString> looks;
    for (QAbstractButton* button : group.buttons()) {
        // A missing picture is a non-null icon that draws nothing: test what it draws.
        EXPECT_FALSE(button->icon().pixmap(16, 16).isNull() && button->text().isEmpty())
            << group.id(button);
        EXPECT_FALSE(button->toolTip().isEmpty());
        looks.insert(button->text() + QString::number(button->icon().cacheKey()));
    }
    EXPECT_EQ(looks.size(), 4);
}
