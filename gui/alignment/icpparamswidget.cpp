/*
 * Builds a two-column panel of ICP settings and ties each control to a key in the settings store.
 * The constructor creates the controls, connects their handlers, loads the stored values and only
 * then lays everything out. After that a change runs through its handler, which first adjusts the
 * partner control where two values depend on each other and then stores its own value. The
 * partner's handler stores the adjusted value in turn, and the chain ends there because a spin box
 * emits nothing when its value stays the same.
 */
#include "gui/alignment/icpparamswidget.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/widgets/sharedwidgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kCategory = "Application";

// Null when there is no Application. The panel then still opens, showing the fallback values from
// loadValues(), and its changes are kept nowhere but in the controls.
TolvCore::Settings* settingsStore() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

// Read once while the panel loads, so the suffixes keep the unit the document had when the panel
// was built. Without a document they stay empty.
QString unitSuffix() {
    Application* app = Application::instance();
    return app && app->workspaceDocument() ? app->workspaceDocument()->unitOfMeasurement()
                                           : QString();
}

}  // namespace

ICPParamsWidget::ICPParamsWidget(int mode, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_mode(mode) {
    setObjectName(QStringLiteral("ICPParamsWidget"));
    setWindowTitle(tr("Fine Alignment Parameters"));

    maxThresholdSpinBox = new QDoubleSpinBox(this);
    minThresholdSpinBox = new QDoubleSpinBox(this);
    thresholdStepsSpinBox = new QSpinBox(this);
    useAutoInliersCheckBox = new QCheckBox(this);
    normalsThresholdSpinBox = new QDoubleSpinBox(this);
    maxIterationsSpinBox = new QSpinBox(this);
    absoluteEpsilonSpinBox = new QDoubleSpinBox(this);
    relativeEpsilonSpinBox = new QDoubleSpinBox(this);
    samplingLimitSpinBox = new QSpinBox(this);
    numberOfMatchesSpinBox = new QSpinBox(this);
    forceUpAxisCheckBox = new QCheckBox(this);

    connect(maxThresholdSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ICPParamsWidget::onMaxThresholdChanged);
    connect(minThresholdSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ICPParamsWidget::onMinThresholdChanged);
    connect(thresholdStepsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &ICPParamsWidget::onThresholdStepsChanged);
    connect(useAutoInliersCheckBox, &QCheckBox::toggled, this,
            &ICPParamsWidget::onUseAutoInliersToggled);
    connect(normalsThresholdSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ICPParamsWidget::onNormalsThresholdChanged);
    connect(maxIterationsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &ICPParamsWidget::onMaxIterationsChanged);
    connect(absoluteEpsilonSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ICPParamsWidget::onAbsoluteEpsilonChanged);
    connect(relativeEpsilonSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ICPParamsWidget::onRelativeEpsilonChanged);
    connect(samplingLimitSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &ICPParamsWidget::onSamplingLimitChanged);
    connect(numberOfMatchesSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &ICPParamsWidget::onNumberOfMatchesChanged);
    connect(forceUpAxisCheckBox, &QCheckBox::toggled, this, &ICPParamsWidget::onForceUpAxisToggled);

    // Must follow the connections above: loading a checked automatic threshold relies on its
    // handler to grey out the threshold controls. The spin boxes and the up-axis box block their
    // signals while loading, so for them the order makes no difference.
    loadValues();
    buildLayout();
}

ICPParamsWidget::~ICPParamsWidget() = default;

// Both names are passed in full because the pairs do not always differ by prefix alone: the
// relative error is "ICPEpsilon" in one mode and "MultiICPRelativeEpsilon" in the other. Any mode
// other than MULTI_ICP uses the first name.
std::string ICPParamsWidget::key(const char* icpKey, const char* multiIcpKey) const {
    return m_mode == MULTI_ICP ? multiIcpKey : icpKey;
}

// One overload per value type, so a setting is written with the type it is later read with.
// Without the bool overload a checkbox state would be promoted to int and go through that one.
void ICPParamsWidget::store(const std::string& key, double value) {
    if (TolvCore::Settings* s = settingsStore()) s->set(kCategory, key, value);
}
void ICPParamsWidget::store(const std::string& key, int value) {
    if (TolvCore::Settings* s = settingsStore()) s->set(kCategory, key, value);
}
void ICPParamsWidget::store(const std::string& key, bool value) {
    if (TolvCore::Settings* s = settingsStore()) s->set(kCategory, key, value);
}

void ICPParamsWidget::loadValues() {
    TolvCore::Settings* s = settingsStore();
    const QString unit = unitSuffix();
    // The fallbacks serve only when there is no settings store. With a store, whatever it returns
    // for the key is shown, subject to the range and decimals of the control.
    auto readDouble = [&](const std::string& k, double fallback) {
        return s ? s->getDouble(kCategory, k) : fallback;
    };
    auto readInt = [&](const std::string& k, int fallback) {
        return s ? s->getInt(kCategory, k) : fallback;
    };
    auto readBool = [&](const std::string& k) { return s ? s->getBool(kCategory, k) : false; };
    auto setUpThreshold = [&](QDoubleSpinBox* box, const std::string& k, double fallback,
                              const char* name) {
        // Without the blocker, loading one control would run the interlocks against controls not
        // loaded yet. With a stored maximum of 0.10 and minimum of 0.01, setting the maximum while
        // the steps box is still at its initial 0 would take the one-step branch, copy 0.10 into
        // the minimum and store it, and the 0.01 would be lost before it was read.
        const QSignalBlocker block(box);
        box->setRange(0.001, 10000);
        box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        // Set before the value, because a double spin box rounds what it is given to its decimals.
        // With the default of two, 0.001 would become 0.00.
        box->setDecimals(9);
        box->setGroupSeparatorShown(true);
        box->setSuffix(unit);
        box->setValue(readDouble(k, fallback));
        box->setObjectName(QLatin1String(name));
    };

    setUpThreshold(maxThresholdSpinBox, key("ICPMaxThreshold", "MultiICPMaxThreshold"),
                   m_mode == MULTI_ICP ? 0.01 : 0.10, "InliersMaxThresholdSpinBox");
    setUpThreshold(minThresholdSpinBox, key("ICPMinThreshold", "MultiICPMinThreshold"), 0.01,
                   "InliersMinThresholdSpinBox");
    {
        const QSignalBlocker block(thresholdStepsSpinBox);
        thresholdStepsSpinBox->setRange(1, 5);
        // The mode serves as a truth value here: ICP is 0 and falls back to 3 steps, MULTI_ICP to
        // 1.
        thresholdStepsSpinBox->setValue(
            readInt(key("ICPThresholdSteps", "MultiICPThresholdSteps"), m_mode ? 1 : 3));
        thresholdStepsSpinBox->setObjectName(QStringLiteral("InliersThresholdStepsSpinBox"));
    }
    // Loaded with live signals: a stored "true" disables the three threshold controls at once.
    useAutoInliersCheckBox->setObjectName(QStringLiteral("UseAutoInliersCheckBox"));
    // The mode is tested first, so the bundle panel never reads this key and its box stays
    // unchecked. Checking the box runs onUseAutoInliersToggled(), which also writes back the same
    // "true"; a stored "false" changes nothing and so emits nothing.
    useAutoInliersCheckBox->setChecked(m_mode == ICP && readBool("ICPUseAutomaticThreshold"));
    {
        const QSignalBlocker block(normalsThresholdSpinBox);
        normalsThresholdSpinBox->setRange(0, 180);
        normalsThresholdSpinBox->setSingleStep(1);
        normalsThresholdSpinBox->setDecimals(2);
        normalsThresholdSpinBox->setSuffix(QStringLiteral("\u00b0"));
        normalsThresholdSpinBox->setValue(
            readDouble(key("ICPNormalsThreshold", "MultiICPNormalsThreshold"), 45.0));
        normalsThresholdSpinBox->setObjectName(QStringLiteral("InliersNormalsThresholdSpinBox"));
    }
    {
        const QSignalBlocker block(maxIterationsSpinBox);
        maxIterationsSpinBox->setRange(1, 1000);
        maxIterationsSpinBox->setGroupSeparatorShown(true);
        maxIterationsSpinBox->setValue(
            readInt(key("ICPMaxIterations", "MultiICPMaxIterations"), 100));
        maxIterationsSpinBox->setObjectName(QStringLiteral("MaxIterationsSpinBox"));
    }
    // Does not block signals itself, so each caller holds a blocker around it. Nine decimals are
    // needed for the smallest values: 1e-9 is the last step they can show, and the bundle fallback
    // of 1e-8 would otherwise round to zero.
    auto setUpEpsilon = [&](QDoubleSpinBox* box, const char* name) {
        box->setRange(1e-9, 100);
        box->setDecimals(9);
        box->setGroupSeparatorShown(true);
        box->setSuffix(unit);
        box->setObjectName(QLatin1String(name));
    };
    {
        const QSignalBlocker block(absoluteEpsilonSpinBox);
        setUpEpsilon(absoluteEpsilonSpinBox, "AbsoluteEpsilonSpinBox");
        // The pairwise mode has no key for an absolute error. Its control keeps the value the
        // range gives it, stays hidden, and its handler stores nothing.
        if (m_mode == MULTI_ICP)
            absoluteEpsilonSpinBox->setValue(readDouble("MultiICPAbsoluteEpsilon", 1e-6));
    }
    {
        const QSignalBlocker block(relativeEpsilonSpinBox);
        setUpEpsilon(relativeEpsilonSpinBox, "RelativeEpsilonSpinBox");
        relativeEpsilonSpinBox->setSuffix(QString());  // a ratio: no unit
        relativeEpsilonSpinBox->setValue(readDouble(key("ICPEpsilon", "MultiICPRelativeEpsilon"),
                                                    m_mode == MULTI_ICP ? 1e-8 : 1e-5));
    }
    {
        const QSignalBlocker block(samplingLimitSpinBox);
        samplingLimitSpinBox->setRange(100000, 1000000000);
        samplingLimitSpinBox->setGroupSeparatorShown(true);
        samplingLimitSpinBox->setValue(
            readInt(key("ICPSamplingLimit", "MultiICPSamplingLimit"), 1000000));
        samplingLimitSpinBox->setObjectName(QStringLiteral("SamplingLimitSpinBox"));
    }
    {
        const QSignalBlocker block(numberOfMatchesSpinBox);
        numberOfMatchesSpinBox->setRange(1000, 1000000);
        numberOfMatchesSpinBox->setGroupSeparatorShown(true);
        numberOfMatchesSpinBox->setValue(
            readInt(key("ICPNumberOfMatches", "MultiICPNumberOfMatches"), 100000));
        numberOfMatchesSpinBox->setObjectName(QStringLiteral("NumberOfMatchesSpinBox"));
    }
    {
        const QSignalBlocker block(forceUpAxisCheckBox);
        forceUpAxisCheckBox->setChecked(readBool(key("ICPForceUpAxis", "MultiICPForceUpAxis")));
        forceUpAxisCheckBox->setObjectName(QStringLiteral("ForceUpAxisCheckBox"));
    }
}

void ICPParamsWidget::buildLayout() {
    auto* search = new QGroupBox(tr("Search Parameters"), this);
    auto* advanced = new QGroupBox(tr("Advanced Settings"), this);
    m_useAutoInliersLabel = new QLabel(tr("Use automatic inliers threshold:"), search);
    m_absoluteEpsilonLabel = new QLabel(tr("Absolute error:"), advanced);

    // Adding a control to a grid makes the group box its parent, although it was created as a
    // direct child of the panel. It can still be found from the panel by object name, since that
    // search is recursive by default.
    auto* searchGrid = new QGridLayout(search);
    searchGrid->addWidget(new QLabel(tr("Max inliers threshold:"), search), 0, 0);
    searchGrid->addWidget(maxThresholdSpinBox, 0, 1);
    searchGrid->addWidget(new QLabel(tr("Min inliers threshold:"), search), 1, 0);
    searchGrid->addWidget(minThresholdSpinBox, 1, 1);
    searchGrid->addWidget(new QLabel(tr("Steps:"), search), 2, 0);
    searchGrid->addWidget(thresholdStepsSpinBox, 2, 1);
    searchGrid->addWidget(m_useAutoInliersLabel, 3, 0);
    searchGrid->addWidget(useAutoInliersCheckBox, 3, 1);
    searchGrid->addWidget(createSeparatorLine(search), 4, 0, 1, 2);
    searchGrid->addWidget(new QLabel(tr("Inliers normals threshold:"), search), 5, 0);
    searchGrid->addWidget(normalsThresholdSpinBox, 5, 1);

    auto* advancedGrid = new QGridLayout(advanced);
    advancedGrid->addWidget(new QLabel(tr("Max iterations:"), advanced), 0, 0);
    advancedGrid->addWidget(maxIterationsSpinBox, 0, 1);
    advancedGrid->addWidget(m_absoluteEpsilonLabel, 1, 0);
    advancedGrid->addWidget(absoluteEpsilonSpinBox, 1, 1);
    advancedGrid->addWidget(new QLabel(tr("Relative error:"), advanced), 2, 0);
    advancedGrid->addWidget(relativeEpsilonSpinBox, 2, 1);
    advancedGrid->addWidget(new QLabel(tr("Sampling limit:"), advanced), 3, 0);
    advancedGrid->addWidget(samplingLimitSpinBox, 3, 1);
    advancedGrid->addWidget(new QLabel(tr("Number of matches:"), advanced), 4, 0);
    advancedGrid->addWidget(numberOfMatchesSpinBox, 4, 1);
    advancedGrid->addWidget(new QLabel(tr("Force up axis:"), advanced), 5, 0);
    advancedGrid->addWidget(forceUpAxisCheckBox, 5, 1);

    // Each mode hides the row it has no key for, label and control together, which is why these
    // two labels are members. Hidden widgets take no room in a grid, so the row closes up.
    const bool icp = m_mode == ICP;
    m_useAutoInliersLabel->setVisible(icp);
    useAutoInliersCheckBox->setVisible(icp);
    m_absoluteEpsilonLabel->setVisible(!icp);
    absoluteEpsilonSpinBox->setVisible(!icp);

    auto* left = new QVBoxLayout;
    left->addWidget(search);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(advanced);
    right->addStretch();
    auto* columns = new QHBoxLayout(this);
    columns->addLayout(left);
    columns->addLayout(right);
}

// With two or more steps the minimum is only pulled down when it would exceed the new maximum: at
// a minimum of 0.05, a maximum of 0.02 lowers it to 0.02, while 0.10 leaves it alone. With one
// step there is a single threshold, so the minimum copies the value. The nested call to
// onMinThresholdChanged() finds the maximum already right and ends the chain.
void ICPParamsWidget::onMaxThresholdChanged(double value) {
    if (thresholdStepsSpinBox->value() >= 2)
        minThresholdSpinBox->setValue(std::min(minThresholdSpinBox->value(), value));
    else
        minThresholdSpinBox->setValue(value);
    store(key("ICPMaxThreshold", "MultiICPMaxThreshold"), value);
}

// The mirror of onMaxThresholdChanged(): the maximum is pushed up when the minimum passes it, or
// copies it with one step. At a maximum of 0.10, a minimum of 0.20 raises it to 0.20.
void ICPParamsWidget::onMinThresholdChanged(double value) {
    if (thresholdStepsSpinBox->value() >= 2)
        maxThresholdSpinBox->setValue(std::max(maxThresholdSpinBox->value(), value));
    else
        maxThresholdSpinBox->setValue(value);
    store(key("ICPMinThreshold", "MultiICPMinThreshold"), value);
}

// Going down to one step keeps the minimum and gives up the maximum: 0.10 and 0.01 become 0.01 and
// 0.01, and the old maximum is also overwritten in the settings. Going back up does not restore
// it.
void ICPParamsWidget::onThresholdStepsChanged(int value) {
    if (value == 1) maxThresholdSpinBox->setValue(minThresholdSpinBox->value());
    store(key("ICPThresholdSteps", "MultiICPThresholdSteps"), value);
}

// The numbers stay in the disabled controls and in the settings, so unchecking the box brings them
// back as they were.
void ICPParamsWidget::onUseAutoInliersToggled(bool checked) {
    maxThresholdSpinBox->setEnabled(!checked);
    minThresholdSpinBox->setEnabled(!checked);
    thresholdStepsSpinBox->setEnabled(!checked);
    if (m_mode == ICP) store(std::string("ICPUseAutomaticThreshold"), checked);
}

void ICPParamsWidget::onNormalsThresholdChanged(double value) {
    store(key("ICPNormalsThreshold", "MultiICPNormalsThreshold"), value);
}

void ICPParamsWidget::onMaxIterationsChanged(int value) {
    store(key("ICPMaxIterations", "MultiICPMaxIterations"), value);
}

void ICPParamsWidget::onAbsoluteEpsilonChanged(double value) {
    if (m_mode == MULTI_ICP) store(std::string("MultiICPAbsoluteEpsilon"), value);
}

void ICPParamsWidget::onRelativeEpsilonChanged(double value) {
    store(key("ICPEpsilon", "MultiICPRelativeEpsilon"), value);
}

// Lowering the limit pulls the matches down with it: with 500000 matches, a limit of 300000 sets
// them to 300000, while a limit of 800000 leaves them. The smallest limit, 100000, lies well above
// the smallest number of matches, 1000, so the adjusted value is always within the range of the
// other box.
void ICPParamsWidget::onSamplingLimitChanged(int value) {
    numberOfMatchesSpinBox->setValue(std::min(numberOfMatchesSpinBox->value(), value));
    store(key("ICPSamplingLimit", "MultiICPSamplingLimit"), value);
}

// The opposite direction: more matches than the limit raise the limit to the same number. The
// largest number of matches, 1000000, fits within the limit's range, so the raised limit is not
// cut off.
void ICPParamsWidget::onNumberOfMatchesChanged(int value) {
    samplingLimitSpinBox->setValue(std::max(samplingLimitSpinBox->value(), value));
    store(key("ICPNumberOfMatches", "MultiICPNumberOfMatches"), value);
}

void ICPParamsWidget::onForceUpAxisToggled(bool checked) {
    store(key("ICPForceUpAxis", "MultiICPForceUpAxis"), checked);
}
