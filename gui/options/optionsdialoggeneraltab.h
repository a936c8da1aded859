#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

// The "General" tab of the options: thread count, point-cloud cache budget, language, theme,
// tool-bar icon size and the periodic system-information log. Each control writes its
// setting as soon as its value changes and, except the language and the log unit (read at
// start-up only), applies it to the running program at once. GUI thread only.
class OptionsDialogGeneralTab : public QWidget {
    Q_OBJECT

public:
    explicit OptionsDialogGeneralTab(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

private:
    void onMaxCpuCoresChanged(int threads);
    void onPointCloudCacheBudgetChanged(double gigabytes);
    void onLanguageChanged(int index);
    void onStyleSheetChanged(int index);
    void onToolBarIconsSizeChanged(int index);
    void onSystemInfoLogToggled(bool enabled);
    void onSystemInfoLogIntervalChanged(int seconds);
    void onSystemInfoLogUnitChanged(int index);

    void fillControls();

    // Children, in the order of the form.
    QSpinBox* maxCpuCoresSpinBox;
    QDoubleSpinBox* pointCloudCacheBudgetSpinBox;  // GB
    QComboBox* languageComboBox;
    QComboBox* styleSheetComboBox;
    QComboBox* toolBarIconsSizeComboBox;
    QCheckBox* systemInfoLogCheckBox;
    QSpinBox* systemInfoLogIntervalSpinBox;  // seconds; the setting is in milliseconds
    QComboBox* systemInfoLogUnitComboBox;
};
