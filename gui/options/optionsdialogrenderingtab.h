#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;

// The "Rendering" tab of the options: point budgets of the main 3D view, point size,
// constraint-marker size, camera controller speeds and inversions, and the 3D mouse (device,
// sensitivities, dead zone, response exponent, inversions, automatic pivoting) with a plot of
// its response curve. Every control writes its "Rendering" key at once; the point limits, the
// point size and the constraint scale also change the running viewport, the rest is read
// when a camera controller is next set. GUI thread only.
class OptionsDialogRenderingTab : public QWidget {
    Q_OBJECT

public:
    explicit OptionsDialogRenderingTab(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

private:
    // Keeps the inactive limit at or below the active one.
    void updatePointsLimitRanges();
    // Draws the response to a normalised 3D-mouse deflection from the current values.
    void updateResponseCurve();

    void connectControls();
    void fillControls();
    void fillConnexionDevices();
    void onConnexionDeviceChanged(int index);
    void setUpPlot();
    void layOut();

    // Children, in the order of the form.
    QSpinBox* pointsLimitSpinBox;
    QSpinBox* inactivePointsLimitSpinBox;
    QSpinBox* pointSizeSpinBox;
    QDoubleSpinBox* constraintPointsScaleSpinBox;
    QDoubleSpinBox* freeLookSpeedSpinBox;
    QDoubleSpinBox* orbitZoomSpeedSpinBox;
    QCheckBox* orbitInvertPitchCheckBox;
    QCheckBox* orbitInvertYawCheckBox;
    QDoubleSpinBox* pivotZoomSpeedSpinBox;
    QCheckBox* pivotInvertPitchCheckBox;
    QCheckBox* pivotInvertYawCheckBox;
    QComboBox* connexionDeviceComboBox;  // data: driver device number, -2 any, -1 none
    QDoubleSpinBox* connexionTranslationSensSpinBox;
    QDoubleSpinBox* connexionRotationSensSpinBox;
    QDoubleSpinBox* connexionDeadzoneRadiusSpinBox;
    QDoubleSpinBox* connexionSmoothnessExponentSpinBox;
    QCheckBox* connexionInvertTranslationCheckBox;
    QCheckBox* connexionInvertPitchCheckBox;
    QCheckBox* connexionInvertYawCheckBox;
    QCheckBox* connexionAutoPickCheckBox;
    QDoubleSpinBox* connexionAutoPickIntervalSpinBox;  // seconds

    QwtPlot* responsePlot;
    QwtPlotCurve* responseCurve;    // owned by the plot
    QwtPlotMarker* deadzoneMarker;  // owned by the plot
};
