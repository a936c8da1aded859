/*
 * Edits the engine's parameters in the settings store. Entering the page copies the stored values
 * into the widgets, and Next copies them back; in between nothing is stored, so going Back drops
 * the edits. The two matching values are shown as one choice of three, translated by preset and
 * matchingTypeOf in opposite directions.
 */
#include "gui/automerge/automergewizardsettingspage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"

namespace {

constexpr const char* kCategory = "Drevantis";

// A template because setStepType belongs to QSpinBox and QDoubleSpinBox separately, not to their
// shared base. The adaptive step follows the value: by 10 at 900, by 100 at 1000.
template <class Box>
void configure(Box* box) {
    const QSignalBlocker blocker(box);
    box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    box->setGroupSeparatorShown(true);
    box->setAccelerated(true);
}

}  // namespace

AutoMergeWizardSettingsPage::MatchingPreset AutoMergeWizardSettingsPage::preset(MatchingType type) {
    switch (type) {
        case VeryFast:
            return {2, 8};
        case Fast:
            return {1, 10};
        case Accurate:
            break;
    }
    // Accurate and any value outside the enum end here.
    return {0, 0};
}

AutoMergeWizardSettingsPage::MatchingType AutoMergeWizardSettingsPage::matchingTypeOf(
    int breakup, int preemptiveNeighborFeatures) {
    if (breakup == 2 && preemptiveNeighborFeatures == 8) return VeryFast;
    if (breakup == 0 && preemptiveNeighborFeatures == 0) return Accurate;
    // A stored pair that fits no preset, such as 2 with 10, is shown as Fast, and Next then stores
    // 1 with 10 in its place.
    return Fast;
}

AutoMergeWizardSettingsPage::AutoMergeWizardSettingsPage(QWidget* parent)
    : QWizardPage(parent),
      m_inliersThreshold(new QDoubleSpinBox(this)),
      m_downscaleFactor(new QSpinBox(this)),
      m_maxKeypoints(new QSpinBox(this)),
      m_matchingType(new QButtonGroup(this)) {
    setTitle(tr("Settings Page"));
    setSubTitle(tr("Set the automatic registration parameters."));

    configure(m_inliersThreshold);
    {
        const QSignalBlocker blocker(m_inliersThreshold);
        // Decimals come before the range, because the box rounds its limits to the decimals in
        // force: with the default of two, 0.001 would become 0.
        m_inliersThreshold->setDecimals(3);
        m_inliersThreshold->setRange(0.001, 10000.0);
        m_inliersThreshold->setSuffix(
            Application::instance()->workspaceDocument()->unitOfMeasurement());
    }
    configure(m_downscaleFactor);
    {
        const QSignalBlocker blocker(m_downscaleFactor);
        m_downscaleFactor->setRange(0, 4);
    }
    configure(m_maxKeypoints);
    {
        const QSignalBlocker blocker(m_maxKeypoints);
        m_maxKeypoints->setRange(3000, 20000);
    }
    m_inliersThreshold->setObjectName(QStringLiteral("inliersThreshold"));
    m_downscaleFactor->setObjectName(QStringLiteral("downscaleFactor"));
    m_maxKeypoints->setObjectName(QStringLiteral("maxKeypoints"));

    auto* buttons = new QHBoxLayout;
    const QString names[] = {tr("Very fast"), tr("Fast"), tr("Accurate")};
    buttons->addStretch();
    // The id serves as button id, as matching type and as index into names, so names has to follow
    // the order of the enum.
    for (int id = VeryFast; id <= Accurate; ++id) {
        auto* button = new QRadioButton(names[id], this);
        button->setCheckable(true);
        m_matchingType->addButton(button, id);
        buttons->addWidget(button);
        buttons->addStretch();
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Inliers threshold:"), this), 0, 0);
    grid->addWidget(m_inliersThreshold, 0, 1);
    grid->addWidget(new QLabel(tr("Downscale factor:"), this), 1, 0);
    grid->addWidget(m_downscaleFactor, 1, 1);
    grid->addWidget(new QLabel(tr("Max keypoints per image:"), this), 2, 0);
    grid->addWidget(m_maxKeypoints, 2, 1);
    grid->addWidget(new QLabel(tr("Matching type:"), this), 3, 0);
    grid->addLayout(buttons, 3, 1);
}

void AutoMergeWizardSettingsPage::initializePage() {
    try {
        // The widgets are set one after another, so a read that throws leaves the later ones as
        // they were.
        readSettings();
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Automatic registration settings: " << e.what());
    }
}

bool AutoMergeWizardSettingsPage::validatePage() {
    try {
        // A failed write is logged and does not hold the user here; the run then uses whatever the
        // store holds.
        writeSettings();
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Automatic registration settings: " << e.what());
    }
    return true;
}

void AutoMergeWizardSettingsPage::readSettings() {
    TolvCore::Settings& settings = *Application::instance()->settings();
    // The box rounds to three decimals and clamps to its range, so a stored 0.0004 shows as 0.001,
    // and Next stores that.
    m_inliersThreshold->setValue(settings.getDouble(kCategory, "AccuracyThreshold"));
    // Truncated toward zero, then clamped by the box.
    m_downscaleFactor->setValue(int(settings.getDouble(kCategory, "DownscaleFactor")));
    m_maxKeypoints->setValue(settings.getInt(kCategory, "MaxKeypointsPerImage"));
    const MatchingType type =
        matchingTypeOf(settings.getInt(kCategory, "MatchingBreakup"),
                       settings.getInt(kCategory, "MatchingPreemptiveNeighborFeatures"));
    m_matchingType->button(type)->setChecked(true);
}

void AutoMergeWizardSettingsPage::writeSettings() {
    TolvCore::Settings& settings = *Application::instance()->settings();
    settings.set(kCategory, "AccuracyThreshold", m_inliersThreshold->value());
    settings.set(kCategory, "DownscaleFactor", m_downscaleFactor->value());
    settings.set(kCategory, "MaxKeypointsPerImage", m_maxKeypoints->value());
    const int id = m_matchingType->checkedId();
    // With no button checked, checkedId() is -1 and the stored matching pair is left alone.
    // Otherwise both values are written together, so they stay a preset's pair.
    if (id >= VeryFast && id <= Accurate) {
        const MatchingPreset values = preset(MatchingType(id));
        settings.set(kCategory, "MatchingBreakup", values.breakup);
        settings.set(kCategory, "MatchingPreemptiveNeighborFeatures",
                     values.preemptiveNeighborFeatures);
    }
}
