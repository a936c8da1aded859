#pragma once

#include "app/workspace/operation.h"
#include "gui/residuals/residualstatistics.h"

#include <QRectF>
#include <QString>

class QPagedPaintDevice;
class QTextDocument;

namespace TolvOmbrin {
class Scan;
}

// One processing report: what the report dialog chose and the paint device the PDF is
// printed on. The job reads the Application's project without a lock, on the worker thread
// of the long-job helper, while the GUI thread waits (nothing changes the project meanwhile).
struct ProcessingReport {
    QPagedPaintDevice* printer = nullptr;  // not owned; its page set-up lays out the pages
    bool skipUnregisteredGroups = true;    // leave out groups of fewer than two scans
    bool skipOperationsHistory = false;    // leave out the operation listing only
    int distanceType = 4;                  // residuals: 0 point-point, 4 plane-point
    double inliersThreshold = 0.0;         // residuals and overlaps; 0: automatic

    // Where the residual and overlap passes take a scan's points in the project frame and
    // whether a scan's cloud is cached (tests); empty: the Application's cache.
    WorldPointsLoader loader;
    CachedScanTest cached;

    // Each appends at the end of the document through a cursor of its own.
    void writeTitle(QTextDocument& document) const;
    void writeSummary(QTextDocument& document) const;
    void build(QTextDocument& document) const;

    // The printer's page rectangle in its device units.
    QRectF pageRect() const;
};

// The report job: builds the document (title, summary, one section per group) and prints
// it on the report's printer, under the progress scope "Printing processing report...".
// Exceptions (a cloud that cannot be loaded) leave the job.
void printProcessingReport(const ProcessingReport& report);

// "<complete base name of the scan's file> (Scan #<index>)".
QString scanLabel(const TolvOmbrin::Scan& scan);
// The labels of the set's scans in its iteration order, one a line; unknown scans (null)
// are left out.
QString scanSetLabel(const ScanSet& scans);
