#include "gui/multiicp/multiicpwizardsettingspage.h"

#include "gui/alignment/icpparamswidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The panel's control of that type and object name.
template <class Control>
Control* control(ICPParamsWidget* panel, const char* objectName) {
    auto* found = panel->findChild<Control*>(QLatin1String(objectName));
    if (!found) throw std::logic_error(std::string("no control ") + objectName);
    return found;
}

}  // namespace

MultiICPWizardSettingsPage::MultiICPWizardSettingsPage(QWidget* parent)
    : QWizardPage(parent), m_params(new ICPParamsWidget(ICPParamsWidget::MULTI_ICP, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_params);
    setTitle(tr("Settings"));
    setSubTitle(tr("Set the bundle adjustment's parameters."));

    // The automatic-threshold box is no field: the bundle adjustment always runs the
    // threshold schedule.
    registerField(QStringLiteral("inliersMinThreshold"),
                  control<QDoubleSpinBox>(m_params, "InliersMinThresholdSpinBox"), "value");
    registerField(QStringLiteral("inliersMaxThreshold"),
                  control<QDoubleSpinBox>(m_params, "InliersMaxThresholdSpinBox"), "value");
    registerField(QStringLiteral("inliersThresholdSteps"),
                  control<QSpinBox>(m_params, "InliersThresholdStepsSpinBox"), "value");
    registerField(QStringLiteral("inliersNormalsThreshold"),
                  control<QDoubleSpinBox>(m_params, "InliersNormalsThresholdSpinBox"), "value");
    registerField(QStringLiteral("maxIterations"),
                  control<QSpinBox>(m_params, "MaxIterationsSpinBox"), "value");
    registerField(QStringLiteral("absoluteEpsilon"),
                  control<QDoubleSpinBox>(m_params, "AbsoluteEpsilonSpinBox"), "value");
    registerField(QStringLiteral("relativeEpsilon"),
                  control<QDoubleSpinBox>(m_params, "RelativeEpsilonSpinBox"), "value");
    registerField(QStringLiteral("samplingLimit"),
                  control<QSpinBox>(m_params, "SamplingLimitSpinBox"), "value");
    registerField(QStringLiteral("numberOfMatches"),
                  control<QSpinBox>(m_params, "NumberOfMatchesSpinBox"), "value");
    registerField(QStringLiteral("forceUpAxis"),
                  control<QCheckBox>(m_params, "ForceUpAxisCheckBox"), "checked");
}
