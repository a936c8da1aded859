/*
 * Exercises a widget that edits a three-part vector with a spin box and a check box per
 * coordinate. Values go in through setValue or a single spin box and come back as one signal with
 * the whole vector; a check box switches its spin box on or off. The last test compares size hints
 * with plain Qt spin boxes.
 */
#include "gui/widgets/coordinateswidget.h"
#include "tests/gui/guitestapplication.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <cfloat>

namespace {

struct CoordinatesWidgetTest : ::testing::Test {
    // Qt needs its application object before a widget is built.
    void SetUp() override { guiTestApplication(); }
};

TEST_F(CoordinatesWidgetTest, SetValueEmitsOnceWithTheClampedValues) {
    CoordinatesWidget widget;
    std::vector<Ogre::Vector3> values;
    QObject::connect(&widget, &CoordinatesWidget::valueChanged,
                     [&](const Ogre::Vector3& v) { values.push_back(v); });
    // Qt's default range (0 .. 99.99, two decimals) clamps and rounds.
    widget.setValue(Ogre::Vector3(150, -3, 1.234f));
    ASSERT_EQ(values.size(), 1u);
    // 150 is cut to 99.99, -3 is raised to 0 and 1.234 is rounded to 1.23.
    EXPECT_FLOAT_EQ(values[0].x, 99.99f);
    EXPECT_FLOAT_EQ(values[0].y, 0.0f);
    EXPECT_FLOAT_EQ(values[0].z, 1.23f);
    // A single spin box edited by the user reports all three values.
    widget.spinBoxes[1]->setValue(7);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], Ogre::Vector3(99.99f, 7, 1.23f));
}

TEST_F(CoordinatesWidgetTest, UncheckingACoordinateDisablesItsSpinBox) {
    CoordinatesWidget widget;
    for (QCheckBox* box : widget.checkBoxes) EXPECT_TRUE(box->isChecked());
    std::vector<std::pair<CoordinatesWidget::Coordinate, bool>> toggled;
    QObject::connect(
        &widget, &CoordinatesWidget::coordinateToggled,
        [&](CoordinatesWidget::Coordinate c, bool on) { toggled.emplace_back(c, on); });
    widget.checkBoxes[CoordinatesWidget::Y]->setChecked(false);
    EXPECT_FALSE(widget.spinBoxes[1]->isEnabled());
    EXPECT_TRUE(widget.spinBoxes[0]->isEnabled());
    ASSERT_EQ(toggled.size(), 1u);
    EXPECT_EQ(toggled[0].first, CoordinatesWidget::Y);
    EXPECT_FALSE(toggled[0].second);
}

TEST_F(CoordinatesWidgetTest, AnUnboundedRangeKeepsASensibleWidth) {
    CoordinatesWidget widget;
    QDoubleSpinBox plain, sixDigits;
    // All three get the same decimals, suffix and separators, so width differences come from the
    // range or from the widget's own box.
    for (QDoubleSpinBox* box : {widget.spinBoxes[0], &plain, &sixDigits}) {
        box->setDecimals(6);
        box->setRange(-DBL_MAX, DBL_MAX);
        box->setSuffix(" m");
        box->setGroupSeparatorShown(true);
    }
    sixDigits.setRange(-999999, 999999);
    // Ours asks for what six integer digits need, a plain box for eighteen.
    const int width = widget.spinBoxes[0]->sizeHint().width();
    EXPECT_NEAR(width, sixDigits.sizeHint().width(), 2);
    EXPECT_LT(width, plain.sizeHint().width() - 20);
    // A minimum hint above the preferred width would let layouts bring the excess width back.
    EXPECT_LE(widget.spinBoxes[0]->minimumSizeHint().width(), width);
    // A small range keeps Qt's own hint.
    CoordinatesWidget small;
    QDoubleSpinBox reference;
    reference.setGroupSeparatorShown(true);
    EXPECT_EQ(small.spinBoxes[2]->sizeHint(), reference.sizeHint());
}

}  // namespace
