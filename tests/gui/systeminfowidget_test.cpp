/*
 * Feeds a SystemInfoWidget with made-up snapshots and calls its timer slot by hand, so a minute of
 * history can be checked at once. Each snapshot's CPU load is its running number, which lets a
 * curve's point be traced back to the tick that made it.
 */
#include "gui/plots/systeminfowidget.h"
#include "tests/gui/guitestapplication.h"

#include <QTimer>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include <gtest/gtest.h>

namespace {

// Snapshots with a rising CPU load and one GPU whose fan cannot be read.
struct FakeMachine {
    SystemInfo operator()() {
        SystemInfo info;
        info.totalCpuPercent = ++calls;
        info.physUsedPercent = 50.0;
        info.diskUsedPercent = 25.0;
        GpuStatus gpu;
        // The fan's flag is left out, and the widget is expected to make no curve for it.
        gpu.flags =
            GpuStatus::MemoryValid | GpuStatus::UtilisationValid | GpuStatus::TemperatureValid;
        gpu.memoryUsedPercent = 10.0;
        info.gpus.push_back(gpu);
        return info;
    }
    int calls = 0;
};

QStringList curveTitles(QwtPlot* plot) {
    QStringList titles;
    for (QwtPlotItem* item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        titles << item->title().text();
    return titles;
}

TEST(SystemInfoWidget, KeepsTheLastMinuteNewestFirst) {
    guiTestApplication();
    SystemInfoWidget widget(FakeMachine{});
    // A real tick would add a sample and shift every number below.
    widget.updateTimer->stop();
    EXPECT_EQ(curveTitles(widget.plot),
              QStringList({"Cpu total", "Physical memory occupied", "Disk occupied",
                           "`unknown` memory", "`unknown` work", "`unknown` temperature"}));
    for (int i = 0; i < 3; ++i) widget.onUpdateTimerTimeout();
    ASSERT_EQ(widget.cpuCurve->dataSize(), 3u);
    // Entry k sits at 59 - k plus the number of ticks: 62, 61, 60 after three ticks.
    EXPECT_DOUBLE_EQ(widget.cpuCurve->sample(0).x(), 62.0);
    EXPECT_DOUBLE_EQ(widget.cpuCurve->sample(2).x(), 60.0);
    EXPECT_DOUBLE_EQ(widget.cpuCurve->sample(0).y(),
                     4.0);  // the newest (the first came at construction)
    const QwtScaleDiv axis = widget.plot->axisScaleDiv(QwtPlot::xBottom);
    // The axis spans 0 to 59 before any tick and moves by one with each: 3 to 62 after three.
    EXPECT_DOUBLE_EQ(axis.lowerBound(), 3.0);
    EXPECT_DOUBLE_EQ(axis.upperBound(), 62.0);

    // 3 + 97 = 100 ticks and the snapshot at construction make 101. The newest 60 are kept, so
    // loads run from 101 down to 42.
    for (int i = 0; i < 97; ++i) widget.onUpdateTimerTimeout();
    EXPECT_EQ(widget.cpuCurve->dataSize(), 60u);
    EXPECT_DOUBLE_EQ(widget.cpuCurve->sample(0).y(), 101.0);
    EXPECT_DOUBLE_EQ(widget.cpuCurve->sample(59).y(), 42.0);
    EXPECT_EQ(widget.gpuSeries[0].curves[2], nullptr);  // no fan curve
    EXPECT_EQ(widget.gpuSeries[0].curves[0]->dataSize(), 60u);

    widget.showCurve(widget.diskCurve, false);
    EXPECT_FALSE(widget.diskCurve->isVisible());
    widget.legendChecked(widget.plot->itemToInfo(widget.diskCurve), true);
    EXPECT_TRUE(widget.diskCurve->isVisible());
}

}  // namespace
