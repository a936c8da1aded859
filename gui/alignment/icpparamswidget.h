#pragma once

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

// Editor of the pairwise ICP parameters (mode 0, "ICP..." keys) or of the bundle ICP's (mode
// 1, "MultiICP..." keys) of the "Application" settings. Each control shows its key's value
// when the panel is built and writes the key the moment it changes, so the settings always
// hold what the panel shows. Interlocks keep minimum <= maximum threshold (equal with one
// step) and number of matches <= sampling limit. Owners read the controls directly; other
// code finds them by object name. GUI thread only.
class ICPParamsWidget : public QWidget {
    Q_OBJECT

public:
    enum Mode { ICP = 0, MULTI_ICP = 1 };

    explicit ICPParamsWidget(int mode, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ICPParamsWidget() override;

    int mode() const { return m_mode; }

    // The controls, in table order; children of the panel.
    QDoubleSpinBox* maxThresholdSpinBox = nullptr;
    QDoubleSpinBox* minThresholdSpinBox = nullptr;
    QSpinBox* thresholdStepsSpinBox = nullptr;
    QCheckBox* useAutoInliersCheckBox = nullptr;
    QDoubleSpinBox* normalsThresholdSpinBox = nullptr;
    QSpinBox* maxIterationsSpinBox = nullptr;
    QDoubleSpinBox* absoluteEpsilonSpinBox = nullptr;
    QDoubleSpinBox* relativeEpsilonSpinBox = nullptr;
    QSpinBox* samplingLimitSpinBox = nullptr;
    QSpinBox* numberOfMatchesSpinBox = nullptr;
    QCheckBox* forceUpAxisCheckBox = nullptr;

private slots:
    void onMaxThresholdChanged(double value);
    void onMinThresholdChanged(double value);
    void onThresholdStepsChanged(int value);
    void onUseAutoInliersToggled(bool checked);
    void onNormalsThresholdChanged(double value);
    void onMaxIterationsChanged(int value);
    void onAbsoluteEpsilonChanged(double value);
    void onRelativeEpsilonChanged(double value);
    void onSamplingLimitChanged(int value);
    void onNumberOfMatchesChanged(int value);
    void onForceUpAxisToggled(bool checked);

private:
    // The settings key of a control in this panel's mode ("ICPMaxThreshold" or
    // "MultiICPMaxThreshold" for "MaxThreshold").
    std::string key(const char* icpKey, const char* multiIcpKey) const;
    void store(const std::string& key, double value);
    void store(const std::string& key, int value);
    void store(const std::string& key, bool value);
    void loadValues();
    void buildLayout();

    int m_mode;
    QLabel* m_useAutoInliersLabel = nullptr;
    QLabel* m_absoluteEpsilonLabel = nullptr;
};
