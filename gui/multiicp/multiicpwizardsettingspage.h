#pragma once

#include <QWizardPage>

class ICPParamsWidget;

// The Multi-ICP wizard's third page: the bundle adjustment's parameters in the ICP
// parameter panel (Multi-ICP keys, so the wizard opens with the values last used). Its
// controls are registered as the parameter fields the run page reads.
class MultiICPWizardSettingsPage : public QWizardPage {
    Q_OBJECT

public:
    explicit MultiICPWizardSettingsPage(QWidget* parent = nullptr);

    ICPParamsWidget* paramsWidget() const { return m_params; }

private:
    ICPParamsWidget* m_params;  // child
};
