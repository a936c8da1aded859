#pragma once

#include "app/systeminfo/systeminfo.h"

#include <QVector>
#include <QWidget>

#include <functional>

class QTimer;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotItem;

// Plots the machine's load over the last minute, one value per second: CPU, physical
// memory, disk and per GPU its memory, work, fan and temperature, all in percent.
class SystemInfoWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int HistoryLength = 60;

    // Where snapshots come from; by default the Application's system-information workflow.
    using SnapshotSource = std::function<SystemInfo()>;
    explicit SystemInfoWidget(SnapshotSource source = {});
    ~SystemInfoWidget() override;

    struct GpuSeries {
        QwtPlotCurve* curves[4] = {};  // memory, work, fan, temperature; null when not made
        QVector<double> values[4];
    };

    QTimer* updateTimer;
    QwtPlot* plot;
    QwtPlotCurve* cpuCurve;
    QwtPlotCurve* diskCurve;
    QwtPlotCurve* memoryCurve;
    QVector<double> xValues;
    QVector<double> cpuValues, diskValues, memoryValues;
    QVector<GpuSeries> gpuSeries;
    int valueCount = 0;

public slots:
    void onUpdateTimerTimeout();
    void legendChecked(const QVariant& info, bool on);

public:
    void showCurve(QwtPlotItem* item, bool on);

private:
    SystemInfo snapshot();
    QwtPlotCurve* addCurve(const QString& title, double& hue);

    SnapshotSource source;
};
