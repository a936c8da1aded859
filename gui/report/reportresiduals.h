#pragma once

#include "app/workspace/pairing.h"
#include "gui/residuals/residualstatistics.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <qwt_samples.h>

#include <vector>

class QTextCursor;
class QTextDocument;
struct ProcessingReport;

namespace TolvOmbrin {
class ScansGroup;
}

// The residual and overlap parts that end a group's section of the processing report.

// The residuals of one scan pair and its point ratio (full over cached point count).
struct PairResiduals {
    Eigen::VectorXd residuals;
    double pointRatio = 1.0;
};

// A scan pair and the share of the points of both scans within the threshold of the other.
struct PairOverlap {
    Pairing pair;
    double overlap = 0.0;  // 0 .. 1
};

// The full point count of both scans over their main point count: scales histogram counts
// from the cached points to whole clouds. 1 when the main count is 0.
double pairPointRatio(const TolvOmbrin::Scan& first, const TolvOmbrin::Scan& second);

// Σ (nᵢ / N) × ratioᵢ over the records, N the number of all residuals; 0 when there are none.
double weightedPointRatio(const std::vector<PairResiduals>& records);

// One plot sample per bin: the count times the weight rounded to a whole number (halves
// away from zero), in millions.
QVector<QwtIntervalSample> residualPlotSamples(const std::vector<HistogramBin>& bins,
                                               double weight);

// What the report's residual plot shows and how large it is drawn.
struct ResidualPlotRequest {
    QVector<QwtIntervalSample> samples;
    double minValue = 0.0;  // colour range
    double maxValue = 1.0;
    QString unit;   // bottom axis; "N/A" when empty
    QSizeF sizeMM;  // document size
    int dotsPerInch = 300;
};

// Draws the plot into an image with Qwt's plot renderer. GUI thread only: it builds a
// (never shown) plot widget.
QImage renderResidualPlot(const ResidualPlotRequest& request);
// The same from any thread: on a worker it hands the drawing to the GUI thread and waits
// (the GUI thread keeps its event loop running while a long job runs).
QImage renderResidualPlotOnGuiThread(const ResidualPlotRequest& request);

// The overlap of every pair (point-to-point at the report's threshold; 1 for two non-empty
// scans when there is no threshold), sorted by first then second scan index. Cached pairs
// are computed first.
std::vector<PairOverlap> computeOverlaps(const ProcessingReport& report,
                                         const TolvOmbrin::ScansGroup& group, PairingVector pairs);

// Writes "Residuals" (histogram image and statistics) for the group's pairs. The plot image
// is held by the document as PNG bytes only, so a report of many groups keeps one decoded
// image at a time. `groupIndex` names the image resource.
void writeResidualPart(const ProcessingReport& report, QTextDocument& document, QTextCursor& cursor,
                       const TolvOmbrin::ScansGroup& group, int groupIndex,
                       const PairingVector& pairs);
// Writes "Overlaps": one row per pair, in scan order.
void writeOverlapPart(const ProcessingReport& report, QTextCursor& cursor,
                      const TolvOmbrin::ScansGroup& group, const PairingVector& pairs);
