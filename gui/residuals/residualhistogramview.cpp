/*
 * Switches a two-page stack between a message and a residual plot. The constructor creates the
 * histogram and the markers once and attaches them to the plot; showResiduals() then replaces the
 * samples and moves the markers. Automatic replotting is off, so these changes appear together
 * with the one replot at its end.
 */
#include "gui/residuals/residualhistogramview.h"

#include "gui/plots/colormapplothistogram.h"
#include "gui/residuals/residualstatistics.h"
#include "quibcuda/quibimage/quibimageutils.h"

#include <QLabel>
#include <QPen>

#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_samples.h>
#include <qwt_text.h>

namespace {

const QColor kMarkerColour(QStringLiteral("#ea9101"));

QwtPlotMarker* makeMarker(QwtPlot* plot, Qt::PenStyle style) {
    auto* marker = new QwtPlotMarker;
    marker->setLineStyle(QwtPlotMarker::VLine);
    // Width 0 makes a cosmetic pen, one pixel wide at any scale.
    marker->setLinePen(kMarkerColour, 0, style);
    marker->attach(plot);
    return marker;
}

}  // namespace

ResidualHistogramView::ResidualHistogramView(QWidget* parent) : QStackedWidget(parent) {
    m_label = new QLabel(tr("No data available"), this);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("QLabel { font-size: 24px; font-style: bold; }"));

    m_plot = new QwtPlot(this);
    m_plot->enableAxis(QwtPlot::yLeft, false);
    m_plot->setAutoReplot(false);
    m_plot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    m_histogram = new ColormapPlotHistogram(QString());
    m_histogram->setColormap(QuibImageUtils::viridisColormap());
    m_histogram->attach(m_plot);

    m_median = makeMarker(m_plot, Qt::SolidLine);
    m_median->setLabel(QwtText(tr("Median")));
    m_median->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    m_lower = makeMarker(m_plot, Qt::DashLine);
    m_upper = makeMarker(m_plot, Qt::DashLine);

    // The order fixes the page numbers, label 0 and plot 1, that the show methods and showsData()
    // rely on.
    addWidget(m_label);
    addWidget(m_plot);
    setCurrentIndex(0);
    setUnit(QString());
}

ResidualHistogramView::~ResidualHistogramView() = default;

void ResidualHistogramView::showNoData() {
    setCurrentIndex(0);
}

void ResidualHistogramView::showResiduals(const Eigen::VectorXd& residuals, double median,
                                          double variance) {
    // The extremes taken below do not exist for an empty vector, so this case must leave first.
    if (residuals.size() == 0) {
        showNoData();
        return;
    }
    QVector<QwtIntervalSample> samples;
    for (const HistogramBin& bin : computeHistogram(residuals))
        samples.append(QwtIntervalSample(double(bin.count), bin.low, bin.high));
    m_histogram->setSamples(samples);
    // The same extremes as the outer edges of the first and last bin.
    m_histogram->setMinValue(residuals.minCoeff());
    m_histogram->setMaxValue(residuals.maxCoeff());

    m_median->setXValue(median);
    // Six fixed decimals: a variance of 0.0000004 reads as 0.000000.
    m_median->setLabel(
        QwtText(tr("Median: %1\nVariance: %2").arg(median, 0, 'f', 6).arg(variance, 0, 'f', 6)));
    // A median of 0.5 with a variance of 0.1 puts the dashed lines at 0.4 and 0.6.
    m_lower->setXValue(median - variance);
    m_upper->setXValue(median + variance);
    m_plot->replot();
    setCurrentIndex(1);
}

void ResidualHistogramView::setUnit(const QString& unit) {
    m_plot->setAxisTitle(QwtPlot::xBottom,
                         tr("Residuals [%1]").arg(unit.isEmpty() ? tr("N/A") : unit));
}
