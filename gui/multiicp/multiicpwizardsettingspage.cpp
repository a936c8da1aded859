#include "gui/multiicp/multiicpwizardsettingspage.h"

#include "gui/alignment/icpparamswidget.h"

#include <QVBoxLayout>

#include <stdexcept>
#include <string>

namespace {

// The parameter fields, in the order they are registered: field name, the panel control's
// object name and the control's property.
struct ParameterField {
    const char* field;
    const char* objectName;
    const char* property;
};
constexpr ParameterField kFields[] = {
    {"inliersMinThreshold", "InliersMinThresholdSpinBox", "value"},
    {"inliersMaxThreshold", "InliersMaxThresholdSpinBox", "value"},
    {"inliersThresholdSteps", "InliersThresholdStepsSpinBox", "value"},
    {"inliersNormalsThreshold", "InliersNormalsThresholdSpinBox", "value"},
    {"maxIterations", "MaxIterationsSpinBox", "value"},
    {"absoluteEpsilon", "AbsoluteEpsilonSpinBox", "value"},
    {"relativeEpsilon", "RelativeEpsilonSpinBox", "value"},
    {"samplingLimit", "SamplingLimitSpinBox", "value"},
    {"numberOfMatches", "NumberOfMatchesSpinBox", "value"},
    {"forceUpAxis", "ForceUpAxisCheckBox", "checked"},
};

}  // namespace

MultiICPWizardSettingsPage::MultiICPWizardSettingsPage(QWidget* parent)
    : QWizardPage(parent), m_params(new ICPParamsWidget(ICPParamsWidget::MULTI_ICP, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_params);
    setTitle(tr("Settings"));
    setSubTitle(tr("Set the bundle adjustment's parameters."));

    // The automatic-threshold box is no field: the bundle adjustment always runs the
    // threshold schedule.
    for (const ParameterField& f : kFields) {
        QWidget* control = m_params->findChild<QWidget*>(QLatin1String(f.objectName));
        if (!control) throw std::logic_error(std::string("no control ") + f.objectName);
        registerField(QLatin1String(f.field), control, f.property);
    }
}
