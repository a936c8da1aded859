/*
 * Builds the form for the rendering, camera and 3D-mouse options. Small helpers tie a control to a
 * key of the "Rendering" category: bind writes each change and runs an optional side effect, fill
 * loads the stored range and value without writing. The constructor connects first, then fills,
 * sets up the plot and lays out the form, and at the end lets the two point limits bound each
 * other and draws the response curve. Point limits, point size and marker scale are passed on to
 * the live scenes and materials, whereas the camera and mouse keys are only stored here.
 */
#include "gui/options/optionsdialogrenderingtab.h"

#include "app/settings/settings.h"
#include "gui/options/optionsform.h"
#include "viewport/connexion/connexioncontroller.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/abstractrenderobject.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreGpuProgramParams.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreResourceGroupManager.h>
#include <OGRE/OgreTechnique.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPen>
#include <QSignalBlocker>
#include <QSpinBox>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

// Each key bound or filled in this tab lives in this category.
const char* const kCategory = "Rendering";
const char* const kMainScene = "Main_Scene";
// Item data of the 3D-mouse list beside the driver's device numbers.
constexpr int kAnyCompatibleDevice = -2;
// Also the value of "CameraConnxDevice" while no device is chosen; fillControls tests for it.
constexpr int kNoDevice = -1;
// Samples of the response curve: 128 points give 127 equal steps from 0 to 1.
constexpr int kCurvePoints = 128;

// Returns false when the setting has no range; the callers then keep the range the box already
// has.
bool storedRange(const char* key, double& minimum, double& maximum) {
    return optionsSettings().range(QString::fromLatin1(kCategory), QString::fromLatin1(key),
                                   minimum, maximum);
}

// The setter family: each control writes its key with the setter of its type, then runs the
// side effect, if any.
void bind(QSpinBox* box, const char* key, std::function<void(int)> then = {}) {
    // The box is both sender and context, so the connection ends with it. The lambda keeps only
    // the pointer to the key, which therefore has to outlive the box; the string literals passed
    // here do.
    QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), box,
                     [key, then = std::move(then)](int value) {
                         // The setting is written before the side effect runs, so code reached
                         // from there already reads the new value.
                         writeOption(kCategory, key, value);
                         if (then) then(value);
                     });
}

void bind(QDoubleSpinBox* box, const char* key, std::function<void(double)> then = {}) {
    QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), box,
                     [key, then = std::move(then)](double value) {
                         writeOption(kCategory, key, value);
                         if (then) then(value);
                     });
}

void bind(QCheckBox* box, const char* key, std::function<void(bool)> then = {}) {
    // Listens to toggled, which also reports changes made by code, so filling has to block the
    // signals.
    QObject::connect(box, &QCheckBox::toggled, box, [key, then = std::move(then)](bool value) {
        writeOption(kCategory, key, value);
        if (then) then(value);
    });
}

// Filling writes nothing: the control's signals are blocked meanwhile.
void fill(QSpinBox* box, const char* key) {
    // Range first, value second: a fresh QSpinBox runs from 0 to 99, and a point limit of
    // 5,000,000 set before its range would be cut to 99.
    const QSignalBlocker blocker(box);
    double minimum = 0.0, maximum = 0.0;
    if (storedRange(key, minimum, maximum))
        box->setRange(int(std::lround(minimum)), int(std::lround(maximum)));
    box->setValue(optionsSettings().getInt(kCategory, key));
    box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    box->setGroupSeparatorShown(true);
}

void fill(QDoubleSpinBox* box, const char* key) {
    // The box also rounds to its number of decimals, two by default. A stored 0.127 shows as 0.13,
    // and the setting keeps 0.127 because the signals are blocked. A box that needs more must get
    // its decimals before this call.
    const QSignalBlocker blocker(box);
    double minimum = 0.0, maximum = 0.0;
    if (storedRange(key, minimum, maximum)) box->setRange(minimum, maximum);
    box->setValue(optionsSettings().getDouble(kCategory, key));
    box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    box->setGroupSeparatorShown(true);
}

void fill(QCheckBox* box, const char* key) {
    const QSignalBlocker blocker(box);
    box->setChecked(optionsSettings().getDouble(kCategory, key) != 0.0);
}

// Gives null when there is no Ogre manager or when it finds no main scene, so callers have to test
// the result. The point limits are then only stored.
Scene* mainScene() {
    OgreManager* manager = OgreManager::instance();
    return manager ? manager->findScene(kMainScene) : nullptr;
}

// Every scan drawn in any view, dialog views included, gets the new size at once.
void applyPointSize(int size) {
    // The options can be changed while no Ogre manager exists; the size is then only stored.
    OgreManager* manager = OgreManager::instance();
    if (!manager) return;
    for (Scene* scene : manager->scenes())
        for (AbstractRenderObject* object : scene->renderObjects())
            if (object->kind == AbstractRenderObject::Scan)
                static_cast<ScanRenderObject*>(object)->setPointSize(Ogre::Real(size));
}

// The constraint markers share one material: its vertex program scales every marker.
void applyConstraintPointsScale(double scale) {
    // Without the manager, Ogre's singletons may not exist either. The steps below go from
    // material to technique to pass and stop quietly at the first one that is absent, because
    // Ogre's getters expect a valid index.
    if (!OgreManager::instance()) return;
    Ogre::MaterialManager* materials = Ogre::MaterialManager::getSingletonPtr();
    if (!materials) return;
    Ogre::MaterialPtr material = materials->getByName(
        "ConstraintPoint", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!material || material->getNumTechniques() == 0) return;
    Ogre::Technique* technique = material->getTechnique(0);
    if (technique->getNumPasses() == 0) return;
    Ogre::Pass* pass = technique->getPass(0);
    // Ogre throws when the parameters of a missing vertex program are asked for, so this test has
    // to come first.
    if (!pass->hasVertexProgram()) return;
    pass->getVertexProgramParameters()->setNamedConstant("scale", Ogre::Real(scale));
}

// The marker has no owner until attach hands it to the plot, which deletes its attached items by
// default. The returned pointer is only for setting it up further.
QwtPlotMarker* makeMarker(QwtPlot* plot, QwtPlotMarker::LineStyle style, double z) {
    auto* marker = new QwtPlotMarker();
    marker->setLineStyle(style);
    marker->setLinePen(QPen(QColor(QStringLiteral("#181818"))));
    marker->setZ(z);
    marker->attach(plot);
    return marker;
}

}  // namespace

// The curve and the dead-zone marker are plot items, not widgets, so they get no parent here;
// setUpPlot must attach them for the plot to draw and own them.
OptionsDialogRenderingTab::OptionsDialogRenderingTab(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      pointsLimitSpinBox(new QSpinBox(this)),
      inactivePointsLimitSpinBox(new QSpinBox(this)),
      pointSizeSpinBox(new QSpinBox(this)),
      constraintPointsScaleSpinBox(new QDoubleSpinBox(this)),
      freeLookSpeedSpinBox(new QDoubleSpinBox(this)),
      orbitZoomSpeedSpinBox(new QDoubleSpinBox(this)),
      orbitInvertPitchCheckBox(new QCheckBox(tr("Invert pitch"), this)),
      orbitInvertYawCheckBox(new QCheckBox(tr("Invert yaw"), this)),
      pivotZoomSpeedSpinBox(new QDoubleSpinBox(this)),
      pivotInvertPitchCheckBox(new QCheckBox(tr("Invert pitch"), this)),
      pivotInvertYawCheckBox(new QCheckBox(tr("Invert yaw"), this)),
      connexionDeviceComboBox(new QComboBox(this)),
      connexionTranslationSensSpinBox(new QDoubleSpinBox(this)),
      connexionRotationSensSpinBox(new QDoubleSpinBox(this)),
      connexionDeadzoneRadiusSpinBox(new QDoubleSpinBox(this)),
      connexionSmoothnessExponentSpinBox(new QDoubleSpinBox(this)),
      connexionInvertTranslationCheckBox(new QCheckBox(tr("Invert translation"), this)),
      connexionInvertPitchCheckBox(new QCheckBox(tr("Invert pitch"), this)),
      connexionInvertYawCheckBox(new QCheckBox(tr("Invert yaw"), this)),
      connexionAutoPickCheckBox(new QCheckBox(tr("Automatic pivoting"), this)),
      connexionAutoPickIntervalSpinBox(new QDoubleSpinBox(this)),
      responsePlot(new QwtPlot(this)),
      responseCurve(new QwtPlotCurve()),
      deadzoneMarker(new QwtPlotMarker()) {
    setObjectName(QStringLiteral("OptionsDialogRenderingTab"));
    // Connected before the filling because the marker scale may be rounded in fillControls with
    // the signals live, and that correction has to be stored and applied.
    connectControls();
    fillControls();
    setUpPlot();
    layOut();
    // With the signals live: a range that moves a value writes and applies it.
    updatePointsLimitRanges();
    // The signals were blocked while the sensitivity, dead zone and exponent were loaded, so
    // nothing has drawn the curve yet.
    updateResponseCurve();
}

// Ties each control to its key. The side effects that use this tab capture it by pointer, which
// holds because the boxes are its children. The device list has a slot of its own since one choice
// there concerns two keys.
void OptionsDialogRenderingTab::connectControls() {
    bind(pointsLimitSpinBox, "RenderWidgetPointsLimit", [this](int value) {
        // Counts from the main view's next refresh.
        if (Scene* scene = mainScene()) scene->pointsLimit = uint32_t(value);
        // A new value also moves the bound of the other box.
        updatePointsLimitRanges();
    });
    bind(inactivePointsLimitSpinBox, "RenderWidgetInactivePointsLimit", [this](int value) {
        if (Scene* scene = mainScene()) scene->inactivePointsLimit = uint32_t(value);
        updatePointsLimitRanges();
    });
    bind(pointSizeSpinBox, "PointCloudPointsSize", applyPointSize);
    bind(constraintPointsScaleSpinBox, "ConstraintPointsScale", applyConstraintPointsScale);
    // The camera and 3D-mouse keys are read when a camera controller is next set on a view.
    bind(freeLookSpeedSpinBox, "CameraFreeLookSpeed");
    bind(orbitZoomSpeedSpinBox, "CameraOrbitZoomSpeed");
    bind(orbitInvertPitchCheckBox, "CameraOrbitInvertPitch");
    bind(orbitInvertYawCheckBox, "CameraOrbitInvertYaw");
    bind(pivotZoomSpeedSpinBox, "CameraPivotZoomSpeed");
    bind(pivotInvertPitchCheckBox, "CameraPivotInvertPitch");
    bind(pivotInvertYawCheckBox, "CameraPivotInvertYaw");
    connect(connexionDeviceComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsDialogRenderingTab::onConnexionDeviceChanged);
    // The curve shows translation only, so the rotation sensitivity below needs no redraw.
    bind(connexionTranslationSensSpinBox, "CameraConnxTranslationSens",
         [this](double) { updateResponseCurve(); });
    bind(connexionRotationSensSpinBox, "CameraConnxRotationSens");
    bind(connexionDeadzoneRadiusSpinBox, "CameraConnxDeadzoneRadius",
         [this](double) { updateResponseCurve(); });
    bind(connexionSmoothnessExponentSpinBox, "CameraConnxSmoothnessExponent",
         [this](double) { updateResponseCurve(); });
    bind(connexionInvertTranslationCheckBox, "CameraConnxInvertTranslation");
    bind(connexionInvertPitchCheckBox, "CameraConnxInvertPitch");
    bind(connexionInvertYawCheckBox, "CameraConnxInvertYaw");
    bind(connexionAutoPickCheckBox, "CameraConnxAutoPickEnabled",
         [this](bool enabled) { connexionAutoPickIntervalSpinBox->setEnabled(enabled); });
    bind(connexionAutoPickIntervalSpinBox, "CameraConnxAutoPickInterval");
}

// Loads the stored values, then sets what depends on them: the final decimals, the suffix and
// which 3D-mouse controls can be used. The keys must match those in connectControls, or a control
// would show one setting and write another.
void OptionsDialogRenderingTab::fillControls() {
    fill(pointsLimitSpinBox, "RenderWidgetPointsLimit");
    fill(inactivePointsLimitSpinBox, "RenderWidgetInactivePointsLimit");
    fill(pointSizeSpinBox, "PointCloudPointsSize");
    // Read at full precision; the three decimals shown are set below with the signals live,
    // so that a finer stored scale is rounded once and the rounded value is kept.
    constraintPointsScaleSpinBox->setDecimals(15);
    fill(constraintPointsScaleSpinBox, "ConstraintPointsScale");
    fill(freeLookSpeedSpinBox, "CameraFreeLookSpeed");
    fill(orbitZoomSpeedSpinBox, "CameraOrbitZoomSpeed");
    fill(orbitInvertPitchCheckBox, "CameraOrbitInvertPitch");
    fill(orbitInvertYawCheckBox, "CameraOrbitInvertYaw");
    fill(pivotZoomSpeedSpinBox, "CameraPivotZoomSpeed");
    fill(pivotInvertPitchCheckBox, "CameraPivotInvertPitch");
    fill(pivotInvertYawCheckBox, "CameraPivotInvertYaw");
    // The list depends on the devices present, so it is built here and can't use fill.
    fillConnexionDevices();
    fill(connexionTranslationSensSpinBox, "CameraConnxTranslationSens");
    fill(connexionRotationSensSpinBox, "CameraConnxRotationSens");
    fill(connexionDeadzoneRadiusSpinBox, "CameraConnxDeadzoneRadius");
    fill(connexionSmoothnessExponentSpinBox, "CameraConnxSmoothnessExponent");
    fill(connexionInvertTranslationCheckBox, "CameraConnxInvertTranslation");
    fill(connexionInvertPitchCheckBox, "CameraConnxInvertPitch");
    fill(connexionInvertYawCheckBox, "CameraConnxInvertYaw");
    fill(connexionAutoPickCheckBox, "CameraConnxAutoPickEnabled");
    fill(connexionAutoPickIntervalSpinBox, "CameraConnxAutoPickInterval");

    constraintPointsScaleSpinBox->setDecimals(3);
    connexionAutoPickIntervalSpinBox->setSuffix(QStringLiteral("s"));

    // The 3D-mouse section works only once a device number is stored (the controller reads
    // it at start-up); the test is on the stored number, not on the list's current item.
    Settings& settings = optionsSettings();
    const bool deviceChosen = settings.getInt(kCategory, "CameraConnxDevice") != kNoDevice;
    for (QWidget* control : std::initializer_list<QWidget*>{
             connexionDeviceComboBox, connexionTranslationSensSpinBox, connexionRotationSensSpinBox,
             connexionDeadzoneRadiusSpinBox, connexionSmoothnessExponentSpinBox, responsePlot,
             connexionInvertTranslationCheckBox, connexionInvertPitchCheckBox,
             connexionInvertYawCheckBox, connexionAutoPickCheckBox})
        control->setEnabled(deviceChosen);
    // Needs both a chosen device and automatic pivoting. Later the check box alone switches it,
    // which is enough because the user can't toggle that box while it is disabled.
    connexionAutoPickIntervalSpinBox->setEnabled(
        deviceChosen && settings.getBool(kCategory, "CameraConnxAutoPickEnabled"));
}

// Builds the list from the driver's devices, a separator and the entry for any compatible device,
// then selects the stored choice.
void OptionsDialogRenderingTab::fillConnexionDevices() {
    // The first item added becomes current by itself; with the signals live that would store the
    // first device over the user's choice.
    const QSignalBlocker blocker(connexionDeviceComboBox);
    ConnexionController* controller = ConnexionController::instance();
    // The second part of each pair is the device number; it becomes the item data and is what gets
    // stored.
    for (const auto& device : controller->availableDevices())
        connexionDeviceComboBox->addItem(device.first, device.second);
    if (connexionDeviceComboBox->count() > 0)
        connexionDeviceComboBox->insertSeparator(connexionDeviceComboBox->count());
    // Offered only if raw input finds a device, independently of the driver's list.
    if (!controller->availableRawInputDevices().empty())
        connexionDeviceComboBox->addItem(tr("Any compatible device"), kAnyCompatibleDevice);
    // Reached with an empty list only if neither the driver nor raw input offered a device.
    if (connexionDeviceComboBox->count() == 0)
        connexionDeviceComboBox->addItem(tr("No device available"), kNoDevice);

    Settings& settings = optionsSettings();
    // The compatibility mode wins over the device number: with the mode on and device 3 stored,
    // the entry for any compatible device is selected.
    const int wanted = settings.getBool(kCategory, "CameraConnxCompatibilityModeEnabled")
                           ? kAnyCompatibleDevice
                           : settings.getInt(kCategory, "CameraConnxDevice");
    // A stored number that is not in the list gives -1: with 3 stored and only 0 and 1 present,
    // the box shows no choice and the setting keeps 3.
    connexionDeviceComboBox->setCurrentIndex(connexionDeviceComboBox->findData(wanted));
}

// Turns one choice into two settings. Picking device 3 stores 3 and switches the compatibility
// mode off; picking any compatible device only switches the mode on. fillConnexionDevices reads
// the pair back in the same way.
void OptionsDialogRenderingTab::onConnexionDeviceChanged(int index) {
    if (index < 0) return;
    const QVariant data = connexionDeviceComboBox->itemData(index);
    if (!data.isValid()) return;  // the separator
    Settings& settings = optionsSettings();
    const int device = data.toInt();
    // "Any compatible device" keeps the driver's device number for a later switch back.
    if (device == kAnyCompatibleDevice) {
        writeOption(kCategory, "CameraConnxCompatibilityModeEnabled", true);
        return;
    }
    settings.set(kCategory, "CameraConnxDevice", device);
    writeOption(kCategory, "CameraConnxCompatibilityModeEnabled", false);
}

void OptionsDialogRenderingTab::setUpPlot() {
    // Changes to the items don't redraw the plot by themselves; updateResponseCurve changes the
    // curve and the marker and then calls replot once.
    responsePlot->setAutoReplot(false);
    responsePlot->enableAxis(QwtPlot::yLeft, false);
    responsePlot->enableAxis(QwtPlot::xBottom, false);
    // The scales still count with the axes hidden. They leave a margin of 0.2 around the unit
    // square, and fixing them keeps the picture from rescaling as the curve changes.
    responsePlot->setAxisScale(QwtPlot::yLeft, -0.2, 1.2);
    responsePlot->setAxisScale(QwtPlot::xBottom, -0.2, 1.2);
    responsePlot->setFixedHeight(180);

    responseCurve->setRenderHint(QwtPlotItem::RenderAntialiased);
    responseCurve->setPen(QPen(QColor(QStringLiteral("#EA9101"))));
    // Items with a higher z are drawn later, so the curve and the dead-zone line at 1 lie over the
    // reference lines at 0.
    responseCurve->setZ(1);
    responseCurve->attach(responsePlot);

    deadzoneMarker->setLineStyle(QwtPlotMarker::VLine);
    deadzoneMarker->setLinePen(QPen(QColor(QStringLiteral("#181818"))));
    deadzoneMarker->setZ(1);
    deadzoneMarker->attach(responsePlot);

    // The axes through the origin and the full deflection at x = 1; owned by the plot.
    makeMarker(responsePlot, QwtPlotMarker::HLine, 0)->setValue(0.0, 0.0);
    makeMarker(responsePlot, QwtPlotMarker::VLine, 0)->setValue(0.0, 0.0);
    QwtPlotMarker* full = makeMarker(responsePlot, QwtPlotMarker::VLine, 0);
    full->setValue(1.0, 0.0);
    full->setLabel(QwtText(QStringLiteral("1.0")));
    full->setLabelAlignment(Qt::AlignBottom | Qt::AlignRight);
}

void OptionsDialogRenderingTab::layOut() {
    QGridLayout* form = createOptionsForm(this);
    // Puts a label in the first column and its control in the second.
    const auto row = [form](int at, const QString& label, QWidget* control) {
        form->addWidget(new QLabel(label), at, 0);
        form->addWidget(control, at, 1);
    };
    // Spans one row and both columns, for controls that carry their own text or need the full
    // width.
    const auto wide = [form](int at, QWidget* control) { form->addWidget(control, at, 0, 1, 2); };

    addOptionsSection(form, 0, tr("Render Widget"));
    row(1, tr("Points limit:"), pointsLimitSpinBox);
    row(2, tr("Points limit (inactive window):"), inactivePointsLimitSpinBox);
    row(3, tr("Point Cloud points size:"), pointSizeSpinBox);
    row(4, tr("Constraint points scale:"), constraintPointsScaleSpinBox);
    addOptionsSection(form, 5, tr("Free Look Camera"));
    row(6, tr("Speed:"), freeLookSpeedSpinBox);
    addOptionsSection(form, 7, tr("Orbit Camera"));
    row(8, tr("Zoom speed:"), orbitZoomSpeedSpinBox);
    wide(9, orbitInvertPitchCheckBox);
    wide(10, orbitInvertYawCheckBox);
    addOptionsSection(form, 11, tr("Pivot Camera"));
    row(12, tr("Zoom speed:"), pivotZoomSpeedSpinBox);
    wide(13, pivotInvertPitchCheckBox);
    wide(14, pivotInvertYawCheckBox);
    addOptionsSection(form, 15, tr("3D Mouse"));
    row(16, tr("Device:"), connexionDeviceComboBox);
    row(17, tr("Translation sensitivity:"), connexionTranslationSensSpinBox);
    row(18, tr("Rotation sensitivity:"), connexionRotationSensSpinBox);
    row(19, tr("Dead zone radius:"), connexionDeadzoneRadiusSpinBox);
    row(20, tr("Sensitivity exponent:"), connexionSmoothnessExponentSpinBox);
    wide(21, responsePlot);
    wide(22, connexionInvertTranslationCheckBox);
    wide(23, connexionInvertPitchCheckBox);
    wide(24, connexionInvertYawCheckBox);
    // The check box takes the place of the label, so the interval it switches stands beside it.
    form->addWidget(connexionAutoPickCheckBox, 25, 0);
    form->addWidget(connexionAutoPickIntervalSpinBox, 25, 1);
}

// Keeps the limit of inactive windows at or below the main one by making each value the other
// box's bound. With 2,000,000 and 5,000,000 stored, the first line raises the main limit to
// 5,000,000, which is written and calls this method again from its handler. The nesting ends
// because a spin box signals only a real change.
void OptionsDialogRenderingTab::updatePointsLimitRanges() {
    pointsLimitSpinBox->setMinimum(inactivePointsLimitSpinBox->value());
    inactivePointsLimitSpinBox->setMaximum(pointsLimitSpinBox->value());
}

// Samples the response for deflections from 0 to 1 and redraws the plot. It reads the boxes, not
// the settings, so they have to be filled first.
void OptionsDialogRenderingTab::updateResponseCurve() {
    const double sensitivity = connexionTranslationSensSpinBox->value();
    const double maximum = connexionTranslationSensSpinBox->maximum();
    const double deadzone = connexionDeadzoneRadiusSpinBox->value();
    const double exponent = connexionSmoothnessExponentSpinBox->value();
    QVector<double> x(kCurvePoints), y(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        x[i] = i * (1.0 / (kCurvePoints - 1));
        // Inside the dead zone the response is 0; beyond it, it starts from 0 at the edge, without
        // a jump. The test also keeps the base of the power from being negative, which would give
        // NaN for a fractional exponent. A dead zone of 0.2 and an exponent of 2 turn x = 0.7 into
        // 0.5 squared, 0.25.
        const double height =
            deadzone > x[i] ? 0.0
                            : std::copysign(std::pow(std::abs(x[i]) - deadzone, exponent), x[i]);
        // Scaled so that half the largest sensitivity leaves the height as it is: 5 of 10 gives a
        // factor of 1, 10 gives 2. Heights above 1.2 run out of the visible part of the plot.
        y[i] = height * (sensitivity / (maximum * 0.5));
    }
    responseCurve->setSamples(x, y);
    // A vertical line uses only the x value, so the 0 has no effect on the picture.
    deadzoneMarker->setValue(deadzone, 0.0);
    responsePlot->replot();
}
