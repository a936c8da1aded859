#pragma once

#include "quibcuda/quibimage/quibimage.h"

#include <qwt_plot_histogram.h>

// A Qwt histogram whose columns take the colour a colour map gives to the middle of each
// column between minValue (map position 0) and maxValue (position 255).
class ColormapPlotHistogram : public QwtPlotHistogram {
public:
    explicit ColormapPlotHistogram(const QString& title = QString());
    ~ColormapPlotHistogram() override;

    void setColormap(const QuibImage<float>& colormap);
    void setMinValue(double value) { minValue = value; }
    void setMaxValue(double value) { maxValue = value; }

    // The colour-map position of a column over [a, b]; always within 0 to 255.
    float colormapPosition(double a, double b) const;
    QColor columnColor(double a, double b) const;

protected:
    void drawColumn(QPainter* painter, const QwtColumnRect& rect,
                    const QwtIntervalSample& sample) const override;

private:
    QuibImage<float> colormap;  // 256 x 1, three channels 0..255; shared with its source
    double minValue = 0.0;
    double maxValue = 1.0;
};
