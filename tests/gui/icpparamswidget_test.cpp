/*
 * Checks that the ICP parameter panel loads its controls from the application settings, writes
 * each edit back at once and keeps coupled controls consistent. The fixture installs fresh
 * settings before each test; the test then builds panels, edits controls and compares both the
 * partner control and the stored key. The two panel modes store under different key prefixes, ICP
 * and MultiICP, and several tests check that one mode leaves the other's values alone. Values put
 * into the store or the document by hand must be there before the panel is built, since it loads
 * them on construction.
 */
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/icpparamswidget.h"
#include "tests/gui/guitestapplication.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ICPParamsPanel : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        // Fetched after the reset, because the reset installs a new Settings object and a pointer
        // taken earlier would still refer to the old one.
        settings = guiTestApplication().settings();
    }
    // Reads the store directly, so a test can tell a value that was written from one that is only
    // shown in a control.
    double storedDouble(const char* key) { return settings->getDouble("Application", key); }
    int storedInt(const char* key) { return settings->getInt("Application", key); }

    Settings* settings = nullptr;
};

// With one step the two thresholds act as a single value: whichever is edited, the other takes the
// same number. The link starts when the step count changes to 1, which is why 0.10 and 0.01 can
// stand side by side at three steps.
TEST_F(ICPParamsPanel, OneStepKeepsBothThresholdsEqualAndStoresEachAtOnce) {
    ICPParamsWidget panel(ICPParamsWidget::ICP);
    // As loaded: the factory values, not yet interlocked.
    EXPECT_DOUBLE_EQ(panel.maxThresholdSpinBox->value(), 0.10);
    EXPECT_DOUBLE_EQ(panel.minThresholdSpinBox->value(), 0.01);
    EXPECT_EQ(panel.thresholdStepsSpinBox->value(), 3);

    panel.thresholdStepsSpinBox->setValue(1);  // copies the minimum into the maximum
    // The minimum wins here: the maximum drops from 0.10 to 0.01, and the copied value must reach
    // the store as well as the control.
    EXPECT_DOUBLE_EQ(panel.maxThresholdSpinBox->value(), 0.01);
    EXPECT_EQ(storedInt("ICPThresholdSteps"), 1);
    EXPECT_DOUBLE_EQ(storedDouble("ICPMaxThreshold"), 0.01);

    panel.maxThresholdSpinBox->setValue(0.2);  // the minimum follows, both keys are written
    EXPECT_DOUBLE_EQ(panel.minThresholdSpinBox->value(), 0.2);
    EXPECT_DOUBLE_EQ(storedDouble("ICPMaxThreshold"), 0.2);
    EXPECT_DOUBLE_EQ(storedDouble("ICPMinThreshold"), 0.2);

    panel.minThresholdSpinBox->setValue(0.05);  // and the other way round
    EXPECT_DOUBLE_EQ(panel.maxThresholdSpinBox->value(), 0.05);
    EXPECT_DOUBLE_EQ(storedDouble("ICPMaxThreshold"), 0.05);
    EXPECT_DOUBLE_EQ(storedDouble("ICPMinThreshold"), 0.05);
}

// Lengths carry the project's unit; the relative error is a ratio and carries none.
TEST_F(ICPParamsPanel, LengthsShowTheUnitAndTheRelativeErrorNone) {
    // Set before the panels are built, so the test covers the suffix a new panel starts with, not
    // a unit change while it is open.
    guiTestApplication().workspaceDocument()->setUnitOfMeasurement(QStringLiteral("m"));
    for (const auto mode : {ICPParamsWidget::ICP, ICPParamsWidget::MULTI_ICP}) {
        ICPParamsWidget panel(mode);
        EXPECT_EQ(panel.maxThresholdSpinBox->suffix(), "m");
        EXPECT_EQ(panel.absoluteEpsilonSpinBox->suffix(), "m");
        EXPECT_EQ(panel.relativeEpsilonSpinBox->suffix(), "");
    }
}

// With the factory's three steps the thresholds are independent as long as the minimum stays at or
// below the maximum. An edit that crosses the partner drags it along to the edited value, so the
// pair never ends up reversed.
TEST_F(ICPParamsPanel, SeveralStepsMoveThePartnerOnlyWhenTheyCross) {
    ICPParamsWidget panel(ICPParamsWidget::ICP);
    struct Case {
        bool editMax;
        double value;
        double expectedMax, expectedMin;
    };
    // Starting from max 0.10, min 0.01 each time.
    const Case cases[] = {
        {false, 0.3, 0.3, 0.3},       // minimum above the maximum raises it
        {true, 0.005, 0.005, 0.005},  // maximum below the minimum lowers it
        {true, 0.5, 0.5, 0.01},       // no crossing: the partner stays
        {false, 0.05, 0.10, 0.05},
    };
    for (const Case& c : cases) {
        // The reset itself runs through the rule under test. After the first case both stand at
        // 0.3; setting the maximum to 0.10 pulls the minimum down to 0.10, and the next line then
        // lowers it alone to 0.01.
        panel.maxThresholdSpinBox->setValue(0.10);
        panel.minThresholdSpinBox->setValue(0.01);
        (c.editMax ? panel.maxThresholdSpinBox : panel.minThresholdSpinBox)->setValue(c.value);
        EXPECT_DOUBLE_EQ(panel.maxThresholdSpinBox->value(), c.expectedMax) << c.value;
        EXPECT_DOUBLE_EQ(panel.minThresholdSpinBox->value(), c.expectedMin) << c.value;
        // The store is compared too, because a partner that was moved by the rule must be saved
        // like the control that was edited.
        EXPECT_DOUBLE_EQ(storedDouble("ICPMaxThreshold"), c.expectedMax) << c.value;
        EXPECT_DOUBLE_EQ(storedDouble("ICPMinThreshold"), c.expectedMin) << c.value;
    }
}

// The coupling works both ways and the last edit wins: lowering the limit pulls the matches down
// to it, while raising the matches above the limit pushes the limit up.
TEST_F(ICPParamsPanel, NumberOfMatchesNeverExceedsTheSamplingLimit) {
    ICPParamsWidget panel(ICPParamsWidget::MULTI_ICP);
    panel.numberOfMatchesSpinBox->setValue(300000);
    panel.samplingLimitSpinBox->setValue(100000);
    EXPECT_EQ(panel.numberOfMatchesSpinBox->value(), 100000);
    EXPECT_EQ(storedInt("MultiICPNumberOfMatches"), 100000);

    panel.numberOfMatchesSpinBox->setValue(2000000);  // above the control's range
    EXPECT_EQ(panel.numberOfMatchesSpinBox->value(), 1000000);

    // Lowers the limit again so that the following 900000 really crosses it; against a limit of
    // 1000000 that edit would move nothing.
    panel.samplingLimitSpinBox->setValue(500000);
    panel.numberOfMatchesSpinBox->setValue(900000);
    EXPECT_EQ(panel.samplingLimitSpinBox->value(), 900000);
    EXPECT_EQ(storedInt("MultiICPSamplingLimit"), 900000);
    // Mode 1 writes only its own keys.
    EXPECT_EQ(storedInt("ICPSamplingLimit"), 1000000);
}

TEST_F(ICPParamsPanel, AReopenedPanelShowsEveryStoredValue) {
    {
        // This panel is destroyed at the end of the block, so the next one can get these values
        // only from the settings.
        ICPParamsWidget panel(ICPParamsWidget::ICP);
        panel.thresholdStepsSpinBox->setValue(4);
        panel.maxThresholdSpinBox->setValue(0.75);
        panel.minThresholdSpinBox->setValue(0.02);
        panel.normalsThresholdSpinBox->setValue(30.5);
        panel.maxIterationsSpinBox->setValue(250);
        // A double spin box rounds to its number of decimals, so 0.0002 survives only if the
        // control keeps at least four.
        panel.relativeEpsilonSpinBox->setValue(0.0002);
        panel.samplingLimitSpinBox->setValue(2000000);
        panel.numberOfMatchesSpinBox->setValue(50000);
        panel.forceUpAxisCheckBox->setChecked(true);
    }
    ICPParamsWidget again(ICPParamsWidget::ICP);
    EXPECT_EQ(again.thresholdStepsSpinBox->value(), 4);
    EXPECT_DOUBLE_EQ(again.maxThresholdSpinBox->value(), 0.75);
    EXPECT_DOUBLE_EQ(again.minThresholdSpinBox->value(), 0.02);
    EXPECT_DOUBLE_EQ(again.normalsThresholdSpinBox->value(), 30.5);
    EXPECT_EQ(again.maxIterationsSpinBox->value(), 250);
    EXPECT_DOUBLE_EQ(again.relativeEpsilonSpinBox->value(), 0.0002);
    EXPECT_EQ(again.samplingLimitSpinBox->value(), 2000000);
    EXPECT_EQ(again.numberOfMatchesSpinBox->value(), 50000);
    EXPECT_TRUE(again.forceUpAxisCheckBox->isChecked());

    // The other mode keeps its own values.
    ICPParamsWidget multi(ICPParamsWidget::MULTI_ICP);
    // 100 iterations and one step are the Multi-ICP defaults; 250 and 4 here would mean that the
    // two modes share keys.
    EXPECT_EQ(multi.maxIterationsSpinBox->value(), 100);
    EXPECT_EQ(multi.thresholdStepsSpinBox->value(), 1);
}

TEST_F(ICPParamsPanel, AutomaticThresholdExistsOnlyForThePairwiseIcp) {
    settings->set("Application", "ICPUseAutomaticThreshold", true);
    settings->set("Application", "ICPMaxThreshold", 50000.0);  // out of range: clamped on load
    ICPParamsWidget icp(ICPParamsWidget::ICP);
    ICPParamsWidget multi(ICPParamsWidget::MULTI_ICP);

    EXPECT_TRUE(icp.useAutoInliersCheckBox->isChecked());
    // The casts give the braced list one element type, as it mixes pointers to QDoubleSpinBox and
    // QSpinBox.
    for (QWidget* w : {static_cast<QWidget*>(icp.maxThresholdSpinBox),
                       static_cast<QWidget*>(icp.minThresholdSpinBox),
                       static_cast<QWidget*>(icp.thresholdStepsSpinBox)})
        EXPECT_FALSE(w->isEnabled());
    // The panels are never shown, so isVisible() would be false for every control; isVisibleTo()
    // tells whether the control would appear once its panel does.
    EXPECT_TRUE(icp.useAutoInliersCheckBox->isVisibleTo(&icp));
    EXPECT_FALSE(icp.absoluteEpsilonSpinBox->isVisibleTo(&icp));
    EXPECT_DOUBLE_EQ(icp.maxThresholdSpinBox->value(), 10000.0);
    // Clamping on load changes only what is shown: 50000 appears as 10000, but the stored number
    // stays until the user edits the control.
    EXPECT_DOUBLE_EQ(storedDouble("ICPMaxThreshold"), 50000.0);  // not written back

    // The stored flag is true at this point, so an unchecked box shows that the Multi-ICP panel
    // does not load it.
    EXPECT_FALSE(multi.useAutoInliersCheckBox->isChecked());
    EXPECT_FALSE(multi.useAutoInliersCheckBox->isVisibleTo(&multi));
    EXPECT_TRUE(multi.maxThresholdSpinBox->isEnabled());
    EXPECT_TRUE(multi.absoluteEpsilonSpinBox->isVisibleTo(&multi));

    // Unchecking re-enables the thresholds and is stored; mode 1 never stores the key.
    icp.useAutoInliersCheckBox->setChecked(false);
    EXPECT_TRUE(icp.maxThresholdSpinBox->isEnabled());
    EXPECT_FALSE(settings->getBool("Application", "ICPUseAutomaticThreshold"));
    // The key was just stored as false, so if this panel wrote its own state the next line would
    // read true.
    multi.useAutoInliersCheckBox->setChecked(true);
    EXPECT_FALSE(settings->getBool("Application", "ICPUseAutomaticThreshold"));

    // Controls are found by their names, as the Multi-ICP settings page does.
    for (const char* name :
         {"InliersMaxThresholdSpinBox", "InliersMinThresholdSpinBox",
          "InliersNormalsThresholdSpinBox", "AbsoluteEpsilonSpinBox", "RelativeEpsilonSpinBox"})
        EXPECT_NE(multi.findChild<QDoubleSpinBox*>(name), nullptr) << name;
    // findChild() matches the type as well as the name, and QSpinBox is not a QDoubleSpinBox,
    // hence the separate lists.
    for (const char* name : {"InliersThresholdStepsSpinBox", "MaxIterationsSpinBox",
                             "SamplingLimitSpinBox", "NumberOfMatchesSpinBox"})
        EXPECT_NE(multi.findChild<QSpinBox*>(name), nullptr) << name;
    EXPECT_NE(multi.findChild<QCheckBox*>("ForceUpAxisCheckBox"), nullptr);
}

}  // namespace
