/*
 * Paints histogram columns in the colours of a map: drawColumn asks columnColor, which takes the
 * column's place in the map from colormapPosition and samples the three channels there.
 */
#include "gui/plots/colormapplothistogram.h"

#include "quibcuda/quibimage/quibimageutils.h"

#include <QPainter>

#include <cmath>

ColormapPlotHistogram::ColormapPlotHistogram(const QString& title)
    : QwtPlotHistogram(title), colormap(QuibImageUtils::jetColormap()) {}

ColormapPlotHistogram::~ColormapPlotHistogram() = default;

void ColormapPlotHistogram::setColormap(const QuibImage<float>& map) {
    colormap = map;
}

float ColormapPlotHistogram::colormapPosition(double a, double b) const {
    // With limits 0 and 1, a column over 0.2 to 0.4 has its middle at 0.3 and lands at 76.5. The
    // negated test below also turns a NaN middle into minValue.
    double c = (b + a) * 0.5;
    if (c > maxValue) c = maxValue;
    if (!(c > minValue)) c = minValue;
    const double range = maxValue - minValue;
    double x = range == 0.0 ? 127.5 : 255.0 / range * (c - minValue);
    // A range or a column that is not a finite number still gets a colour of the map.
    if (!std::isfinite(x)) x = 127.5;
    return float(std::min(255.0, std::max(0.0, x)));
}

QColor ColormapPlotHistogram::columnColor(double a, double b) const {
    const float x = colormapPosition(a, b);
    const int r = int(colormap.sampleBilinear(x, 0.0f, 0, 0));
    const int g = int(colormap.sampleBilinear(x, 0.0f, 0, 1));
    const int bl = int(colormap.sampleBilinear(x, 0.0f, 0, 2));
    return QColor::fromRgb(r, g, bl, 255);
}

void ColormapPlotHistogram::drawColumn(QPainter* painter, const QwtColumnRect& rect,
                                       const QwtIntervalSample& sample) const {
    painter->save();
    painter->setBrush(QBrush(columnColor(sample.interval.minValue(), sample.interval.maxValue()),
                             Qt::SolidPattern));
    // The base class fills a column without a symbol with the painter's brush, so the one set
    // above replaces the histogram's own.
    QwtPlotHistogram::drawColumn(painter, rect, sample);
    painter->restore();
}
