/*
 * Compares the scan pairs of a group and writes the results into the report as a residual part and
 * an overlap part. Both go through comparePair(), which loads two clouds and returns their
 * statistics or null. For the residuals, the distances of the pairs are joined into one vector
 * that feeds the summary, the colour range and the histogram; the histogram is drawn by Qwt,
 * packed as PNG and inserted by resource name. The overlaps become one table row per pair. Large
 * buffers are dropped as soon as the next step no longer needs them, so the order of steps matters
 * for memory.
 */
#include "gui/report/reportresiduals.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/plots/colormapplothistogram.h"
#include "gui/report/processingreport.h"
#include "gui/report/reportformats.h"
#include "quibcuda/quibimage/quibimageutils.h"
#include "tolvcore/math/pointcloudstats.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QThread>
#include <QUrl>

#include <qwt_plot.h>
#include <qwt_plot_renderer.h>
#include <qwt_text.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

QString tr(const char* text) {
    // Free functions have no tr() of their own, so the texts are looked up in this fixed context.
    return QCoreApplication::translate("ProcessingReport", text);
}

QString unitText(const QString& unit) {
    return unit.isEmpty() ? tr("N/A") : unit;
}

// A number as the report writes it: default locale, 6 significant digits.
QString number(double value) {
    return QLocale().toString(value, 'g', 6);
}

// A share as a percentage with two decimals, so that a column of them lines up.
QString percent(double share) {
    // For example, 0.4567 becomes 45.67% in an English locale.
    return QLocale().toString(share * 100, 'f', 2) + QStringLiteral("%");
}

Eigen::MatrixXd pointsOf(const ProcessingReport& report, const TolvOmbrin::ScansGroup& group,
                         int index) {
    // A null entry is refused just like an index out of range, so the scan can be dereferenced
    // below. The report's own loader goes first; without one the points come from
    // loadScanWorldPoints().
    if (index < 0 || size_t(index) >= group.scans.size() || !group.scans[size_t(index)])
        throw std::out_of_range("invalid vector<T> subscript");
    return report.loader ? report.loader(*group.scans[size_t(index)])
                         : loadScanWorldPoints(group.scans, index);
}

// The reference belongs to the group's scan list and must not outlive the scan held there.
const TolvOmbrin::Scan& scanAt(const TolvOmbrin::ScansGroup& group, int index) {
    if (index < 0 || size_t(index) >= group.scans.size() || !group.scans[size_t(index)])
        throw std::out_of_range("invalid vector<T> subscript");
    return *group.scans[size_t(index)];
}

// Runs the comparison of one pair; null when there is nothing to compare (an empty cloud,
// or too few points for planes), in which case the pair contributes nothing.
std::unique_ptr<TolvCore::PointCloudStats> comparePair(const ProcessingReport& report,
                                                       const TolvOmbrin::ScansGroup& group,
                                                       const Pairing& pair, int distanceType) {
    Eigen::MatrixXd first = pointsOf(report, group, pair.fixed);
    Eigen::MatrixXd second = pointsOf(report, group, pair.moving);
    if (first.cols() == 0 || second.cols() == 0) return nullptr;
    auto stats = std::make_unique<TolvCore::PointCloudStats>(first, second, report.inliersThreshold,
                                                             distanceType);
    // The stats keep their own copies; ours go before the trees are built.
    first.resize(3, 0);
    second.resize(3, 0);
    if (!stats->compute()) return nullptr;
    return stats;
}

QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write gives an empty array, so a partly written PNG never reaches the document.
    if (!writer.write(image)) return QByteArray();
    return bytes;
}

void setBoldFont(QwtText& text, int points) {
    // font() hands out a copy, so the change has to be set back. Setting it also makes Qwt prefer
    // this font to the axis title's default.
    QFont font = text.font();
    font.setPointSize(points);
    font.setBold(true);
    text.setFont(font);
}

}  // namespace

double pairPointRatio(const TolvOmbrin::Scan& first, const TolvOmbrin::Scan& second) {
    // Summed as the counts are stored: unsigned 32-bit.
    const uint32_t full = uint32_t(WorkspaceUtils::scanPointCount(&first, 3)) +
                          uint32_t(WorkspaceUtils::scanPointCount(&second, 3));
    const uint32_t main = uint32_t(WorkspaceUtils::scanPointCount(&first, 1)) +
                          uint32_t(WorkspaceUtils::scanPointCount(&second, 1));
    // Full counts of 3,000,000 and 1,000,000 over main counts of 400,000 and 100,000 give 8. The
    // fallback of 1 avoids a division by zero and leaves histogram counts unscaled.
    return main == 0 ? 1.0 : double(full) / double(main);
}

// Example: 300 residuals at ratio 2 and 100 at ratio 4 give 0.75 × 2 + 0.25 × 4 = 2.5. A pair
// without residuals has no influence, whatever its ratio.
double weightedPointRatio(const std::vector<PairResiduals>& records) {
    double total = 0;
    for (const PairResiduals& r : records) total += double(r.residuals.size());
    if (total == 0) return 0;
    double weight = 0;
    for (const PairResiduals& r : records)
        weight += double(r.residuals.size()) / total * r.pointRatio;
    return weight;
}

QVector<QwtIntervalSample> residualPlotSamples(const std::vector<HistogramBin>& bins,
                                               double weight) {
    // With a weight of 2.5, a bin of 1001 becomes 2502.5, rounds to 2503 and is plotted as
    // 0.002503, matching the axis title in millions. Rounding comes before the scaling to
    // millions; the other way round, small bins would vanish.
    QVector<QwtIntervalSample> samples;
    samples.reserve(int(bins.size()));
    for (const HistogramBin& bin : bins)
        samples.append(
            QwtIntervalSample(std::round(double(bin.count) * weight) * 1e-6,
                              QwtInterval(bin.low, bin.high, QwtInterval::IncludeBorders)));
    return samples;
}

QImage renderResidualPlot(const ResidualPlotRequest& request) {
    QwtPlot plot;
    plot.setAutoReplot(false);
    plot.setCanvasBackground(QColor::fromRgbF(0.95, 0.95, 0.95, 1.0));

    QwtText bottomTitle(tr("Residuals [%1]").arg(unitText(request.unit)));
    setBoldFont(bottomTitle, 48);
    plot.setAxisTitle(QwtPlot::xBottom, bottomTitle);
    QwtText leftTitle(tr("Samples [M]"));
    setBoldFont(leftTitle, 48);
    plot.setAxisTitle(QwtPlot::yLeft, leftTitle);
    for (int axis : {int(QwtPlot::xBottom), int(QwtPlot::yLeft)}) {
        QFont scaleFont = plot.axisFont(axis);
        scaleFont.setPointSize(36);
        plot.setAxisFont(axis, scaleFont);
    }

    auto* histogram = new ColormapPlotHistogram(QString());  // owned by the plot
    histogram->setSamples(request.samples);
    histogram->setMinValue(request.minValue);
    histogram->setMaxValue(request.maxValue);
    histogram->setColormap(QuibImageUtils::viridisColormap());
    histogram->attach(&plot);
    // Automatic replotting is off, so the axis scales are fitted to the attached histogram only
    // here. It must come after attach() and before the rendering.
    plot.replot();

    // What the renderer's document rendering does for an image file, kept in memory.
    const double mmToInch = 1.0 / 25.4;
    // Millimetres to pixels: 170 mm at 300 dots per inch is 2007.9, rounded to 2008.
    const QSizeF size = request.sizeMM * mmToInch * request.dotsPerInch;
    const QRect imageRect = QRectF(QPointF(0, 0), size).toRect();
    if (imageRect.isEmpty()) return QImage();
    QImage image(imageRect.size(), QImage::Format_RGB32);
    if (image.isNull()) return QImage();  // too large to allocate: the page keeps a blank place
    // 300 dots per inch make 11811 dots per metre. The resolution has to be set before the painter
    // opens, because font sizes in points are scaled by it: 48 points at 300 dots per inch are
    // about 200 pixels.
    const int dotsPerMeter = qRound(request.dotsPerInch * mmToInch * 1000.0);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    // A new QImage has uninitialised pixels, which would show wherever the renderer paints
    // nothing.
    image.fill(Qt::white);
    QPainter painter(&image);
    QwtPlotRenderer().render(&plot, &painter, imageRect);
    painter.end();
    return image;
}

QImage renderResidualPlotOnGuiThread(const ResidualPlotRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call from the GUI thread to itself would deadlock, so there the plot is
    // drawn directly.
    if (!app || QThread::currentThread() == app->thread()) return renderResidualPlot(request);
    QImage image;
    // Capturing by reference works because the call returns only after the lambda has run, while
    // both objects are still alive on this stack.
    QMetaObject::invokeMethod(
        app, [&request, &image]() { image = renderResidualPlot(request); },
        Qt::BlockingQueuedConnection);
    return image;
}

std::vector<PairOverlap> computeOverlaps(const ProcessingReport& report,
                                         const TolvOmbrin::ScansGroup& group, PairingVector pairs) {
    // The list is taken by value, so this reordering does not reach the caller.
    orderPairsCachedFirst(pairs, group, report.cached);
    std::vector<PairOverlap> overlaps;
    for (const Pairing& pair : pairs) {
        PairOverlap record;
        record.pair = pair;
        if (report.inliersThreshold <= 0) {
            // No threshold: every point of two non-empty scans has its neighbour within
            // reach. (The comparison's own automatic limit is for residuals, not overlaps.)
            record.overlap = pointsOf(report, group, pair.fixed).cols() > 0 &&
                                     pointsOf(report, group, pair.moving).cols() > 0
                                 ? 1.0
                                 : 0.0;
        } else if (const auto stats = comparePair(report, group, pair, 0)) {
            // Always point to point, whatever the residuals use.
            record.overlap = stats->inlierRatio(0);
        }
        // A pair that could not be compared is still recorded, with its default overlap of 0, so
        // no pair is missing from the table.
        overlaps.push_back(record);
    }
    // Undoes the cached-first order: (0, 2), (1, 0), (0, 1) end up as (0, 1), (0, 2), (1, 0).
    std::stable_sort(overlaps.begin(), overlaps.end(),
                     [](const PairOverlap& a, const PairOverlap& b) {
                         return a.pair.fixed != b.pair.fixed ? a.pair.fixed < b.pair.fixed
                                                             : a.pair.moving < b.pair.moving;
                     });
    return overlaps;
}

void writeResidualPart(const ProcessingReport& report, QTextDocument& document, QTextCursor& cursor,
                       const TolvOmbrin::ScansGroup& group, int groupIndex,
                       const PairingVector& pairs) {
    PairingVector ordered = pairs;
    orderPairsCachedFirst(ordered, group, report.cached);
    std::vector<PairResiduals> records;
    Eigen::Index count = 0;
    // All pairs are compared before the cursor writes anything, so an invalid scan index throws
    // without leaving half of this part in the document.
    for (const Pairing& pair : ordered) {
        PairResiduals record;
        record.pointRatio = pairPointRatio(scanAt(group, pair.fixed), scanAt(group, pair.moving));
        if (auto stats = comparePair(report, group, pair, report.distanceType)) {
            const std::vector<double>& distances = stats->distances();
            // The map only views the vector inside the stats; assigning it copies the values,
            // which must outlive the stats.
            record.residuals =
                Eigen::Map<const Eigen::VectorXd>(distances.data(), Eigen::Index(distances.size()));
        }
        count += record.residuals.size();
        records.push_back(std::move(record));
    }

    cursor.insertBlock(ReportFormats::subsectionHeading());
    ReportFormats::insertLine(cursor, tr("Residuals"), ReportFormats::subtitleText());
    // The minimum and maximum taken further down need at least one value, so an empty result has
    // to end here.
    if (count == 0) {
        // Every pair came out empty: nothing to plot or summarise.
        cursor.insertBlock(ReportFormats::body());
        ReportFormats::insertLine(cursor, tr("No residuals available."), ReportFormats::plain());
        cursor.movePosition(QTextCursor::End);
        return;
    }

    Eigen::VectorXd all(count);
    {
        Eigen::Index at = 0;
        for (const PairResiduals& r : records) {
            // Records of 3, 2 and 4 residuals start at 0, 3 and 5 and fill the 9 places exactly,
            // since count was summed from the same sizes.
            all.segment(at, r.residuals.size()) = r.residuals;
            at += r.residuals.size();
        }
    }
    // Has to be taken before the records are cleared. They go right after it, so the residuals are
    // not held twice during the statistics and the drawing.
    const double weight = weightedPointRatio(records);
    records.clear();
    records.shrink_to_fit();

    WorkspaceDocument* doc =
        Application::instance() ? Application::instance()->workspaceDocument() : nullptr;
    const QString unit = doc ? doc->unitOfMeasurement() : QString();
    // Without an application or a workspace document the unit is empty and the accuracy passed is
    // 0.
    const ResidualSummary summary = summarizeResiduals(all, doc ? doc->accuracy() : 0.0);

    ResidualPlotRequest plot;
    plot.samples = residualPlotSamples(computeHistogram(all), weight);
    // The colours span the real range of the residuals. Both ends must be read before the vector
    // is emptied below.
    plot.minValue = all.minCoeff();
    plot.maxValue = all.maxCoeff();
    plot.unit = unit;
    const QRectF page = report.pageRect();
    plot.sizeMM = QSizeF(page.width(), 0.5 * page.height());
    all.resize(0);

    // The document keeps the compressed image only; the decoded one goes here, so a long
    // report never holds more than one of them.
    QByteArray png = encodePng(renderResidualPlotOnGuiThread(plot));
    // The image format further down finds the picture by this same name. The group index keeps
    // names apart; a repeated index would replace the earlier group's picture.
    const QString name = QStringLiteral("resources:group-%1-hist.png").arg(groupIndex);
    document.addResource(QTextDocument::ImageResource, QUrl(name), png);

    cursor.insertBlock(ReportFormats::centred());
    QTextImageFormat image;
    image.setName(name);
    image.setQuality(100);
    // Width and height keep the proportions the plot was drawn in, page width to half the page
    // height, so it is not stretched.
    image.setWidth(page.width());
    image.setHeight(0.5 * page.height());
    cursor.insertImage(image);
    cursor.insertBlock(ReportFormats::body());
    ReportFormats::insertLine(cursor, tr("Statistics"), ReportFormats::plain());

    // Types other than 0 and 4 leave the cell blank.
    const QString type = report.distanceType == 0   ? tr("Point-Point")
                         : report.distanceType == 4 ? tr("Plane-Point")
                                                    : QString();
    QTextTable* table = cursor.insertTable(3, 2, ReportFormats::table());
    ReportFormats::writeRow(*table, 0, {tr("Distance Type"), type}, 0);
    ReportFormats::writeRow(*table, 1, {tr("Median"), number(summary.median) + unit}, 1);
    // The variance of lengths is an area: its unit is the square of the length's.
    const QString squared = unit.isEmpty() ? unit : unit + QStringLiteral("\u00B2");
    ReportFormats::writeRow(*table, 2, {tr("Variance"), number(summary.variance) + squared}, 2);
    // insertTable() leaves the cursor in the table's first cell; without this move, whatever is
    // written next would land inside the table.
    cursor.movePosition(QTextCursor::End);
}

void writeOverlapPart(const ProcessingReport& report, QTextCursor& cursor,
                      const TolvOmbrin::ScansGroup& group, const PairingVector& pairs) {
    const std::vector<PairOverlap> overlaps = computeOverlaps(report, group, pairs);
    cursor.insertBlock(ReportFormats::subsectionHeading());
    ReportFormats::insertLine(cursor, tr("Overlaps"), ReportFormats::subtitleText());
    cursor.insertBlock(ReportFormats::body());
    ReportFormats::insertLine(cursor, tr("Overlaps"), ReportFormats::plain());

    // One row more than there are pairs, for the header; without pairs the table is the header
    // alone.
    QTextTable* table = cursor.insertTable(int(overlaps.size()) + 1, 3, ReportFormats::table());
    ReportFormats::writeHeaderRow(*table, {tr("Fixed"), tr("Moving"), tr("Overlap")});
    for (size_t i = 0; i < overlaps.size(); ++i) {
        const PairOverlap& o = overlaps[i];
        // Row 1 is light, as the first row under every header.
        ReportFormats::writeRow(*table, int(i) + 1,
                                {scanLabel(scanAt(group, o.pair.fixed)),
                                 scanLabel(scanAt(group, o.pair.moving)), percent(o.overlap)},
                                int(i));
    }
    // Leaves the table again, so that the next part starts below it.
    cursor.movePosition(QTextCursor::End);
}
