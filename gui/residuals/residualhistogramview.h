#pragma once

#include <QStackedWidget>

#include <Eigen/Core>

class ColormapPlotHistogram;
class QLabel;
class QwtPlot;
class QwtPlotMarker;

// The residual display shared by the merge summary and the group residuals dialog: page 0
// says "No data available", page 1 plots the 64-bin histogram of all residuals coloured by
// viridis, a solid marker at the median labelled with the median and the variance, and two
// dashed markers at median - variance and median + variance. GUI thread only.
class ResidualHistogramView : public QStackedWidget {
    Q_OBJECT

public:
    explicit ResidualHistogramView(QWidget* parent = nullptr);
    ~ResidualHistogramView() override;

    // Page 0.
    void showNoData();
    // Fills the plot from the residuals (not empty) with the given summary, replots and shows
    // page 1.
    void showResiduals(const Eigen::VectorXd& residuals, double median, double variance);
    // Bottom-axis title "Residuals [unit]", "N/A" for an empty unit.
    void setUnit(const QString& unit);

    bool showsData() const { return currentIndex() == 1; }
    QLabel* messageLabel() const { return m_label; }
    QwtPlot* plot() const { return m_plot; }
    ColormapPlotHistogram* histogram() const { return m_histogram; }
    QwtPlotMarker* medianMarker() const { return m_median; }
    QwtPlotMarker* lowerMarker() const { return m_lower; }
    QwtPlotMarker* upperMarker() const { return m_upper; }

private:
    QLabel* m_label = nullptr;                     // page 0
    QwtPlot* m_plot = nullptr;                     // page 1
    ColormapPlotHistogram* m_histogram = nullptr;  // owned by the plot
    QwtPlotMarker* m_median = nullptr;             // owned by the plot
    QwtPlotMarker* m_lower = nullptr;              // owned by the plot
    QwtPlotMarker* m_upper = nullptr;              // owned by the plot
};
