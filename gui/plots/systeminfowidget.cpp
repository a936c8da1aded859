/*
 * Keeps a scrolling one-minute history of load values and draws it with Qwt. A timer ticks once a
 * second; each tick takes a snapshot, pushes its values to the front of the histories and hands
 * the buffers to the curves. The first snapshot, taken in the constructor, fixes how many GPUs are
 * followed and which of their curves exist. The histories share valueCount and xValues, so they
 * have to advance together. A click on a legend entry shows or hides its curve.
 */
#include "gui/plots/systeminfowidget.h"

#include "app/application/application.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "app/systeminfo/workflowmanager.h"
#include "platform/cudart/cudart.h"

#include <QTimer>
#include <QVBoxLayout>

#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_widget.h>

#include <cmath>

namespace {

// Uses the GPU's index in the snapshot as the CUDA device number. A failing call or an index
// beyond the device count gives "unknown".
QString gpuName(int device) {
    int count = 0;
    cudaDeviceProp properties{};
    if (cudaGetDeviceCount(&count) == cudaSuccess && count > device &&
        cudaGetDeviceProperties(&properties, device) == cudaSuccess)
        return QString::fromLocal8Bit(properties.name);
    return QStringLiteral("unknown");
}

// Shifts from the back so that no value is overwritten before it is copied: with count 2, pushing
// 7 onto 5, 4 gives 7, 5, 4. At count 60 the first step would write index 60 and is skipped, which
// drops the oldest value.
void pushFront(QVector<double>& values, int count, double value) {
    for (int k = count; k >= 1; --k)
        if (k < SystemInfoWidget::HistoryLength) values[k] = values[k - 1];
    values[0] = value;
}

}  // namespace

SystemInfoWidget::SystemInfoWidget(SnapshotSource snapshotSource)
    : QWidget(nullptr), source(std::move(snapshotSource)) {
    setObjectName(QStringLiteral("SystemInfoWidget"));
    setContentsMargins(0, 0, 0, 0);
    updateTimer = new QTimer(this);
    updateTimer->setInterval(1000);
    updateTimer->setSingleShot(false);

    xValues.resize(HistoryLength);
    // Runs from 59 down to 0, because index 0 holds the newest value and belongs at the right
    // edge.
    for (int k = 0; k < HistoryLength; ++k) xValues[k] = HistoryLength - 1 - k;
    cpuValues.fill(0.0, HistoryLength);
    diskValues.fill(0.0, HistoryLength);
    memoryValues.fill(0.0, HistoryLength);

    const SystemInfo first = snapshot();
    // Sized once and not resized later; the curves point into these buffers.
    gpuSeries.resize(int(first.gpus.size()));
    for (GpuSeries& series : gpuSeries)
        for (QVector<double>& v : series.values) v.fill(0.0, HistoryLength);

    plot = new QwtPlot(this);
    auto* legend = new QwtLegend();
    legend->setDefaultItemMode(QwtLegendData::Checkable);
    plot->insertLegend(legend, QwtPlot::RightLegend);
    plot->plotLayout()->setAlignCanvasToScales(true);
    QwtScaleWidget* bottom = plot->axisWidget(QwtPlot::xBottom);
    bottom->setMinBorderDist(0, QFontMetrics(bottom->font()).height() / 2);
    plot->setAxisScale(QwtPlot::yLeft, 0.0, 100.0);

    // Steps of the golden ratio's fraction keep neighbouring hues apart: 0, then 0.618, then 0.236
    // after wrapping at 1.
    double hue = 0.0;
    cpuCurve = addCurve(tr("Cpu total"), hue);
    memoryCurve = addCurve(tr("Physical memory occupied"), hue);
    diskCurve = addCurve(tr("Disk occupied"), hue);
    // The position of a kind is also its bit in the GPU's flags, and the tick fills its values in
    // the same order. Change all of them together.
    const char* const kinds[4] = {"`%1` memory", "`%1` work", "`%1` fan", "`%1` temperature"};
    for (int i = 0; i < gpuSeries.size(); ++i) {
        const QString name = gpuName(i);
        for (int kind = 0; kind < 4; ++kind)
            if (first.gpus[std::size_t(i)].flags & (1 << kind))
                gpuSeries[i].curves[kind] = addCurve(tr(kinds[kind]).arg(name), hue);
    }

    connect(updateTimer, &QTimer::timeout, this, &SystemInfoWidget::onUpdateTimerTimeout);
    connect(legend, &QwtLegend::checked, this,
            [this](const QVariant& info, bool on, int) { legendChecked(info, on); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot);
    updateTimer->start();
}

SystemInfoWidget::~SystemInfoWidget() = default;

QwtPlotCurve* SystemInfoWidget::addCurve(const QString& title, double& hue) {
    auto* curve = new QwtPlotCurve(title);
    curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    curve->setPen(QPen(QBrush(QColor::fromHsvF(hue, 0.65, 0.95, 1.0)), 2.0, Qt::SolidLine,
                       Qt::SquareCap, Qt::BevelJoin));
    hue = std::fmod(hue + 0.618033988749895, 1.0);
    // Attached before showCurve, which looks for the legend label that Qwt makes for an attached
    // item.
    curve->attach(plot);
    showCurve(curve, true);
    return curve;
}

// An injected source takes precedence. Without one, and without a running workflow, the result is
// a default SystemInfo with no GPUs.
SystemInfo SystemInfoWidget::snapshot() {
    if (source) return source();
    Application* app = Application::instance();
    WorkflowManager* manager = app ? app->workflowManager() : nullptr;
    if (manager && manager->systemInfoWorkflow())
        return manager->systemInfoWorkflow()->collectSystemInfo();
    return SystemInfo();
}

void SystemInfoWidget::onUpdateTimerTimeout() {
    SystemInfo info;
    try {
        info = snapshot();
    } catch (const std::exception&) {
        return;  // the plot keeps its values; the next second tries again
    }
    pushFront(cpuValues, valueCount, info.totalCpuPercent);
    pushFront(memoryValues, valueCount, info.physUsedPercent);
    pushFront(diskValues, valueCount, info.diskUsedPercent);
    for (int i = 0; i < gpuSeries.size(); ++i) {
        // A GPU missing from this snapshot gets default values, so its histories still move in
        // step with the others.
        const GpuStatus gpu =
            std::size_t(i) < info.gpus.size() ? info.gpus[std::size_t(i)] : GpuStatus();
        const double values[4] = {gpu.memoryUsedPercent, gpu.utilisationPercent, gpu.fanPercent,
                                  gpu.temperaturePercent};
        for (int kind = 0; kind < 4; ++kind)
            pushFront(gpuSeries[i].values[kind], valueCount, values[kind]);
    }
    // Raised only after all pushes, since pushFront expects the count before the new value. It
    // stops at 60.
    valueCount = std::min(valueCount + 1, HistoryLength);
    // Moving every x by one scrolls the axis: after the first tick it spans 1 to 60, with the
    // newest value at 60.
    for (double& x : xValues) x += 1.0;
    plot->setAxisScale(QwtPlot::xBottom, xValues[HistoryLength - 1], xValues[0]);
    // setRawSamples keeps the pointers and copies nothing, so the vectors must stay alive and keep
    // their size while the curves draw. The count has to be passed again as it grows.
    cpuCurve->setRawSamples(xValues.constData(), cpuValues.constData(), valueCount);
    memoryCurve->setRawSamples(xValues.constData(), memoryValues.constData(), valueCount);
    diskCurve->setRawSamples(xValues.constData(), diskValues.constData(), valueCount);
    for (int i = 0; i < gpuSeries.size(); ++i) {
        const int flags = std::size_t(i) < info.gpus.size() ? info.gpus[std::size_t(i)].flags : 0;
        for (int kind = 0; kind < 4; ++kind)
            if ((flags & (1 << kind)) && gpuSeries[i].curves[kind])
                gpuSeries[i].curves[kind]->setRawSamples(
                    xValues.constData(), gpuSeries[i].values[kind].constData(), valueCount);
    }
    plot->replot();
}

void SystemInfoWidget::legendChecked(const QVariant& info, bool on) {
    if (QwtPlotItem* item = plot->infoToItem(info)) showCurve(item, on);
}

// Also sets the legend label, so that a curve shown or hidden from code and its legend entry
// agree.
void SystemInfoWidget::showCurve(QwtPlotItem* item, bool on) {
    item->setVisible(on);
    if (auto* legend = qobject_cast<QwtLegend*>(plot->legend())) {
        const QList<QWidget*> widgets = legend->legendWidgets(plot->itemToInfo(item));
        if (widgets.size() == 1)
            if (auto* label = qobject_cast<QwtLegendLabel*>(widgets.first())) label->setChecked(on);
    }
    plot->replot();
}
