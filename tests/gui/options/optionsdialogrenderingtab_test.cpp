/*
 * Checks the rendering page of the options dialog: camera and point settings, the coupled point
 * limits, and the 3D-mouse section with its device list and response curve. Fake device backends
 * are handed to the shared connexion controller, so the device list does not depend on attached
 * hardware. Backends and settings are prepared before a tab is built, because its constructor
 * fills the controls from them. The tests then change controls and compare the settings, the
 * ranges of related controls and the samples of the plotted curve.
 */
#include "app/settings/settings.h"
#include "gui/options/optionsdialogrenderingtab.h"
#include "tests/gui/guitestapplication.h"
#include "viewport/connexion/connexioncontroller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A 3D-mouse path that lists the devices it was given.
class ListedDevices : public TolvPlatform::SpaceMouseBackend {
public:
    explicit ListedDevices(std::vector<std::pair<std::string, int>> devices)
        : mDevices(std::move(devices)) {}
    // Opening succeeds only when there is a device, so an empty list behaves like a path with
    // nothing attached.
    bool open() override { return !mDevices.empty(); }
    void close() override {}
    // There is no descriptor to wait on: this backend only lists devices and delivers no events.
    int fileDescriptor() const override { return -1; }
    void readPending(const Sink&) override {}
    std::string deviceName() const override { return mDevices.empty() ? "" : mDevices[0].first; }
    std::vector<std::pair<std::string, int>> devices() override { return mDevices; }

private:
    std::vector<std::pair<std::string, int>> mDevices;
};

class RenderingTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        // Both paths start empty, so a test sees devices only if it calls useDevices itself, and
        // must do so before building its tab.
        useDevices({}, {});
    }
    // The controller is a single shared instance; without this the fake devices would stay in
    // place for later tests.
    void TearDown() override { ConnexionController::instance()->setBackends(nullptr, nullptr); }

    // Each pair is a device name and its number. The number is what the settings store, and it
    // need not equal the position in the list.
    static void useDevices(std::vector<std::pair<std::string, int>> driver,
                           std::vector<std::pair<std::string, int>> raw) {
        ConnexionController::instance()->setBackends(std::make_unique<ListedDevices>(driver),
                                                     std::make_unique<ListedDevices>(raw));
    }
    static Settings& settings() { return *guiTestApplication().settings(); }
    // Controls in form order.
    template <typename T>
    static T* control(QWidget& tab, int i) {
        // Positions count per widget type. Among the double spin boxes, 0 is the constraint scale,
        // 1 the free look speed, 4 the translation sensitivity, 6 the dead zone, 7 the exponent
        // and 8 the pivot interval. A control inserted in the form shifts those after it, and at()
        // needs an existing index.
        return tab.findChildren<T*>().at(i);
    }
    static QwtPlotCurve* curve(QWidget& tab) {
        auto* plot = tab.findChild<QwtPlot*>();
        // Filtering by the curve type is what makes the cast valid; the plot must already hold at
        // least one curve.
        return static_cast<QwtPlotCurve*>(plot->itemList(QwtPlotItem::Rtti_PlotCurve).at(0));
    }
    static QStringList itemTexts(const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts;
    }
};

TEST_F(RenderingTabTest, ControlsShowAndWriteTheirKeys) {
    OptionsDialogRenderingTab tab;
    auto* freeLook = control<QDoubleSpinBox>(tab, 1);
    EXPECT_DOUBLE_EQ(freeLook->value(), 50.0);
    EXPECT_DOUBLE_EQ(freeLook->minimum(), 5.0);
    EXPECT_DOUBLE_EQ(freeLook->maximum(), 1000.0);
    freeLook->setValue(120.5);
    EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "CameraFreeLookSpeed"), 120.5);

    auto* pointSize = control<QSpinBox>(tab, 2);
    EXPECT_EQ(pointSize->minimum(), 1);
    EXPECT_EQ(pointSize->maximum(), 5);
    pointSize->setValue(3);
    EXPECT_EQ(settings().getInt("Rendering", "PointCloudPointsSize"), 3);

    // Labels repeat between the orbit, pivot and 3D-mouse groups, so only the position tells which
    // key a box should write.
    const struct {
        int index;
        const char* text;
        const char* key;
    } checks[] = {
        {0, "Invert pitch", "CameraOrbitInvertPitch"},
        {1, "Invert yaw", "CameraOrbitInvertYaw"},
        {2, "Invert pitch", "CameraPivotInvertPitch"},
        {3, "Invert yaw", "CameraPivotInvertYaw"},
        {4, "Invert translation", "CameraConnxInvertTranslation"},
        {5, "Invert pitch", "CameraConnxInvertPitch"},
        {6, "Invert yaw", "CameraConnxInvertYaw"},
    };
    for (const auto& c : checks) {
        auto* box = control<QCheckBox>(tab, c.index);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.text));
        // The box has to start unchecked: setting a checked box to checked again emits no signal,
        // and nothing would be written.
        EXPECT_FALSE(box->isChecked()) << c.key;
        box->setChecked(true);
        EXPECT_TRUE(settings().getBool("Rendering", c.key)) << c.key;
    }
    EXPECT_EQ(control<QDoubleSpinBox>(tab, 8)->text(), QStringLiteral("0.70s"));
}

TEST_F(RenderingTabTest, InactiveLimitStaysAtOrBelowTheActiveOne) {
    // The stored pair breaks the rule on purpose, with 30 million inactive above 20 million active
    // points. The tab settles it by raising the active limit, not by lowering the inactive one.
    settings().set("Rendering", "RenderWidgetPointsLimit", 20000000);
    settings().set("Rendering", "RenderWidgetInactivePointsLimit", 30000000);
    OptionsDialogRenderingTab tab;
    auto* active = control<QSpinBox>(tab, 0);
    auto* inactive = control<QSpinBox>(tab, 1);
    // Opening raised the active limit to the inactive one and wrote it.
    EXPECT_EQ(active->value(), 30000000);
    EXPECT_EQ(settings().getInt("Rendering", "RenderWidgetPointsLimit"), 30000000);

    // Each limit bounds the other: the inactive value becomes the active minimum, and the active
    // value the inactive maximum. Once both stand at 5000000, 1000000 is stopped from below and
    // 90000000 from above.
    inactive->setValue(5000000);
    EXPECT_EQ(active->minimum(), 5000000);
    active->setValue(1000000);  // stops at the inactive limit
    EXPECT_EQ(active->value(), 5000000);
    EXPECT_EQ(inactive->maximum(), 5000000);
    inactive->setValue(90000000);
    EXPECT_EQ(inactive->value(), 5000000);
    EXPECT_EQ(settings().getInt("Rendering", "RenderWidgetInactivePointsLimit"), 5000000);
}

TEST_F(RenderingTabTest, ConstraintScaleShowsThreeDecimals) {
    // 0.0125 has more decimals than the box and is rounded to 0.013; 0.05 lies above the range and
    // shows as its upper end, 0.02.
    const struct { double stored, shown; } cases[] = {{0.0125, 0.013}, {0.01, 0.01}, {0.05, 0.02}};
    for (const auto& c : cases) {
        settings().set("Rendering", "ConstraintPointsScale", c.stored);
        OptionsDialogRenderingTab tab;
        auto* scale = control<QDoubleSpinBox>(tab, 0);
        EXPECT_EQ(scale->decimals(), 3);
        EXPECT_DOUBLE_EQ(scale->value(), c.shown) << c.stored;
        // A finer stored scale is rounded and written; one out of range is only shown
        // clamped, as every filled control is.
        const double expected = c.stored == 0.0125 ? 0.013 : c.stored;
        EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "ConstraintPointsScale"), expected)
            << c.stored;
    }
}

// The samples lie at x = i / 127. With no dead zone the height is x to the power of the exponent,
// times sensitivity / 50, so the default 40 gives 0.8 at the right end.
TEST_F(RenderingTabTest, ResponseCurveFollowsSensitivityDeadZoneAndExponent) {
    OptionsDialogRenderingTab tab;
    QwtPlotCurve* response = curve(tab);
    ASSERT_EQ(response->dataSize(), 128u);
    EXPECT_DOUBLE_EQ(response->sample(0).y(), 0.0);
    EXPECT_DOUBLE_EQ(response->sample(127).x(), 1.0);
    EXPECT_NEAR(response->sample(127).y(), 0.8, 1e-12);  // defaults: 40 of 100, no dead zone
    const double x64 = 64.0 / 127.0;
    // Sample 64 lies near the middle, where the default exponent 1.5 bends the curve visibly:
    // about 0.504^1.5 x 0.8 = 0.286. The end point alone could not show this, as 1 to any power is
    // 1.
    EXPECT_NEAR(response->sample(64).y(), std::pow(x64, 1.5) * 0.8, 1e-12);

    control<QDoubleSpinBox>(tab, 7)->setValue(1.0);  // exponent 1: a straight line
    for (int i : {10, 64, 127})
        EXPECT_NEAR(response->sample(size_t(i)).y(), i / 127.0 * 0.8, 1e-12) << i;
    // The dead zone is subtracted without stretching the rest, so the right end falls to (1 - 0.5)
    // x 0.8 = 0.4. Samples 0 to 63 are flat, since 63 / 127 is just below 0.5.
    control<QDoubleSpinBox>(tab, 6)->setValue(0.5);  // dead zone: flat up to 0.5
    for (size_t i = 0; i < 128; ++i) {
        if (response->sample(i).x() < 0.5) EXPECT_EQ(response->sample(i).y(), 0.0) << i;
    }
    EXPECT_NEAR(response->sample(127).y(), 0.5 * 0.8, 1e-12);
    // Sensitivity 100 gives the factor 100 / 50 = 2, and with the dead zone still at 0.5 the end
    // comes to 0.5 x 2 = 1.
    control<QDoubleSpinBox>(tab, 4)->setValue(100.0);  // full sensitivity doubles the height
    EXPECT_NEAR(response->sample(127).y(), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "CameraConnxTranslationSens"), 100.0);
    EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "CameraConnxDeadzoneRadius"), 0.5);
    EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "CameraConnxSmoothnessExponent"), 1.0);
}

// The fixture's empty backends leave a single placeholder entry, and the whole section is switched
// off with the list.
TEST_F(RenderingTabTest, WithoutAStoredDeviceThe3DMouseSectionIsDisabled) {
    OptionsDialogRenderingTab tab;
    auto* devices = tab.findChild<QComboBox*>();
    EXPECT_EQ(itemTexts(devices), QStringList({"No device available"}));
    EXPECT_FALSE(devices->isEnabled());
    EXPECT_FALSE(tab.findChild<QwtPlot*>()->isEnabled());
    for (int i = 4; i <= 8; ++i)  // sensitivities, dead zone, exponent, interval
        EXPECT_FALSE(control<QDoubleSpinBox>(tab, i)->isEnabled()) << i;
    for (int i = 4; i <= 7; ++i) EXPECT_FALSE(control<QCheckBox>(tab, i)->isEnabled()) << i;
    // The camera controls stay usable.
    EXPECT_TRUE(control<QDoubleSpinBox>(tab, 1)->isEnabled());
}

TEST_F(RenderingTabTest, DeviceChoiceWritesDeviceAndCompatibilityFlag) {
    // The raw path also has a device, but the list expected below names only those of the driver
    // path.
    useDevices({{"SpaceMouse Pro", 1}, {"SpaceMouse Wireless", 2}}, {{"3Dconnexion HID", 7}});
    settings().set("Rendering", "CameraConnxDevice", 2);
    // Stored before the tab opens, so that the interval has to come up disabled without a click on
    // the check box.
    settings().set("Rendering", "CameraConnxAutoPickEnabled", false);
    OptionsDialogRenderingTab tab;
    auto* devices = tab.findChild<QComboBox*>();
    EXPECT_EQ(itemTexts(devices),
              QStringList({"SpaceMouse Pro", "SpaceMouse Wireless", "", "Any compatible device"}));
    EXPECT_EQ(devices->currentText(), QStringLiteral("SpaceMouse Wireless"));
    EXPECT_TRUE(devices->isEnabled());
    EXPECT_TRUE(tab.findChild<QwtPlot*>()->isEnabled());

    // Automatic pivoting off: the interval is disabled and follows the check box.
    auto* autoPick = control<QCheckBox>(tab, 7);
    auto* interval = control<QDoubleSpinBox>(tab, 8);
    EXPECT_EQ(autoPick->text(), QStringLiteral("Automatic pivoting"));
    EXPECT_FALSE(interval->isEnabled());
    autoPick->setChecked(true);
    EXPECT_TRUE(interval->isEnabled());
    autoPick->setChecked(false);
    EXPECT_FALSE(interval->isEnabled());

    // The empty entry takes up index 2, which puts the last choice at 3.
    devices->setCurrentIndex(3);  // any compatible device keeps the device number
    EXPECT_TRUE(settings().getBool("Rendering", "CameraConnxCompatibilityModeEnabled"));
    EXPECT_EQ(settings().getInt("Rendering", "CameraConnxDevice"), 2);
    // The first entry stores 1, its device number, and not its index 0.
    devices->setCurrentIndex(0);
    EXPECT_FALSE(settings().getBool("Rendering", "CameraConnxCompatibilityModeEnabled"));
    EXPECT_EQ(settings().getInt("Rendering", "CameraConnxDevice"), 1);

    // Device 1 is still stored and attached, yet the reopened tab shows the compatible entry: the
    // flag takes precedence over the number.
    settings().set("Rendering", "CameraConnxCompatibilityModeEnabled", true);
    OptionsDialogRenderingTab reopened;
    EXPECT_EQ(reopened.findChild<QComboBox*>()->currentText(),
              QStringLiteral("Any compatible device"));

    // A stored device that is not attached leaves the list without a current item.
    settings().set("Rendering", "CameraConnxCompatibilityModeEnabled", false);
    // With the flag off, number 5 matches neither 1 nor 2. The list stays enabled, unlike the case
    // without any device, so another device can be picked.
    settings().set("Rendering", "CameraConnxDevice", 5);
    OptionsDialogRenderingTab absent;
    EXPECT_EQ(absent.findChild<QComboBox*>()->currentIndex(), -1);
    EXPECT_TRUE(absent.findChild<QComboBox*>()->isEnabled());
}

}  // namespace
