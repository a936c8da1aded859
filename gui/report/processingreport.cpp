/*
 * Builds the processing report as one text document and prints it. printProcessingReport chooses
 * the thread, and buildAndPrint then writes title, summary and group sections in that order, which
 * fixes their order on paper because each writer appends at the end. The choices come from the
 * ProcessingReport, the project from the Application through document(). Within a group, one
 * filtered list of operations feeds both the history and the scan pairs behind the residual and
 * overlap parts.
 */
#include "gui/report/processingreport.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/report/operationhistorywriter.h"
#include "gui/report/reportformats.h"
#include "gui/report/reportpages.h"
#include "gui/report/reportresiduals.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QThread>

#include <exception>
#include <memory>
#include <stdexcept>

// The program's icon of the title page lives in this library's resources.
static void initReportResources() {
    // The macro declares a function and cannot be expanded inside a namespace, so this helper
    // stands outside the unnamed one below.
    Q_INIT_RESOURCE(reporticons);
}

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ProcessingReport", text);
}

// Throws instead of returning null, so the writers can use the reference unchecked; the exception
// ends the job and reaches the caller of printProcessingReport.
const WorkspaceDocument& document() {
    Application* app = Application::instance();
    if (!app || !app->workspaceDocument()) throw std::logic_error("no project is open");
    return *app->workspaceDocument();
}

}  // namespace

QString scanLabel(const TolvOmbrin::Scan& scan) {
    // completeBaseName cuts only the last suffix: "hall.part1.xyz" with index 3 becomes
    // "hall.part1 (Scan #3)".
    return tr("%1 (Scan #%2)")
        .arg(QFileInfo(QString::fromStdString(scan.filePath)).completeBaseName())
        .arg(scan.getIndex());
}

QString scanSetLabel(const ScanSet& scans) {
    QStringList labels;
    for (const TolvOmbrin::Scan* scan : scans)
        if (scan) labels << scanLabel(*scan);
    return labels.join(QLatin1Char('\n'));
}

// Takes the area inside the page margins and converts it at the device's logical resolution: 8
// printable inches at 1200 dpi are 9600 units. Without a printer the rectangle is null, and sizes
// derived from it become 0.
QRectF ProcessingReport::pageRect() const {
    if (!printer) return QRectF();
    return printer->pageLayout().paintRectPixels(printer->logicalDpiX());
}

void ProcessingReport::writeTitle(QTextDocument& doc) const {
    // The comma expression lets a static initialiser do the registration once per process, also
    // when reports are made on different threads. It has to come before the icon's ":/" name is
    // looked up.
    static const bool resources = (initReportResources(), true);
    (void)resources;
    const QRectF page = pageRect();
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    QTextTableFormat format = ReportFormats::plainTable();
    format.setHeight(QTextLength(QTextLength::PercentageLength, 100));
    // On a page 10000 units high both margins are 2000, which leaves 6000 between them for icon
    // and title.
    format.setTopMargin(0.2 * page.height());
    format.setBottomMargin(0.2 * page.height());
    QTextTable* table = cursor.insertTable(2, 1, format);

    QTextCursor icon = table->cellAt(0, 0).firstCursorPosition();
    QTextBlockFormat iconBlock = icon.blockFormat();
    iconBlock.setAlignment(Qt::AlignHCenter);
    icon.setBlockFormat(iconBlock);
    QTextImageFormat image;
    image.setName(QStringLiteral(":/Icons/AppIcon.png"));
    image.setQuality(100);
    image.setWidth(0.5 * page.width());
    // The height comes from the page width too, which keeps the icon square: a page 8000 wide
    // gives 4000 by 4000.
    image.setHeight(0.5 * page.width());
    icon.insertImage(image);

    QTextCursor title = table->cellAt(1, 0).firstCursorPosition();
    title.setBlockFormat(ReportFormats::centred());
    QTextCharFormat big;
    big.setFontPointSize(24);
    big.setFontWeight(QFont::Bold);
    title.insertText(tr("TVK Lumarin\nProcessing Report"), big);
    cursor.movePosition(QTextCursor::End);
}

void ProcessingReport::writeSummary(QTextDocument& doc) const {
    const WorkspaceDocument& project = document();
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(ReportFormats::sectionHeading());
    cursor.insertText(tr("Summary"), ReportFormats::titleText());
    ReportFormats::insertRule(cursor);
    cursor.insertBlock(ReportFormats::body());
    ReportFormats::insertLine(cursor, tr("Quick information"), ReportFormats::plain());

    const QLocale locale;
    qulonglong scans = 0;
    // Groups that build() leaves out are counted too, so these totals can be larger than what the
    // sections show.
    for (const auto& group : project.groups()) scans += group->scans.size();
    // The row count 8 also stands in the insertTable call and in the loop, and the three must
    // change together. The project's baseName is cut at the first dot, unlike the scan labels:
    // "hall.v2.xyz" shows as "hall".
    const QString rows[8][2] = {
        {tr("Application"), QCoreApplication::applicationName()},
        {tr("Version"), QCoreApplication::applicationVersion()},
        {tr("Date"), locale.toString(QDate::currentDate(), QLocale::LongFormat)},
        {tr("Project"), QFileInfo(project.filePath()).baseName()},
        {tr("Accuracy"), locale.toString(project.accuracy(), 'g', 6)},
        {tr("Unit of measurement"), project.unitOfMeasurement()},
        {tr("Groups count"), locale.toString(qulonglong(project.groups().size()))},
        {tr("Scans count"), locale.toString(scans)}};
    QTextTable* table = cursor.insertTable(8, 2, ReportFormats::plainTable());
    for (int row = 0; row < 8; ++row)
        ReportFormats::writeRow(*table, row, {rows[row][0], rows[row][1]}, row);
    cursor.movePosition(QTextCursor::End);
}

void ProcessingReport::build(QTextDocument& doc) const {
    const WorkspaceDocument& project = document();
    const QLocale locale;
    for (size_t g = 0; g < project.groups().size(); ++g) {
        const std::shared_ptr<TolvOmbrin::ScansGroup>& group = project.groups()[g];
        // A skipped group gets no section at all, not even a heading. With the option off, an
        // empty group still gets its heading and a table of just the header row.
        if (skipUnregisteredGroups && group->scans.size() < 2) continue;

        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(ReportFormats::sectionHeading());
        cursor.insertText(QString::fromStdString(group->name), ReportFormats::titleText());
        ReportFormats::insertRule(cursor);
        cursor.insertBlock(ReportFormats::body());
        ReportFormats::insertLine(cursor, tr("Scans"), ReportFormats::plain());

        // One row more than there are scans, for the header: three scans make four rows, and scan
        // i goes to row i + 1. A null scan keeps its row, which stays blank, so the later rows do
        // not shift.
        QTextTable* table =
            cursor.insertTable(int(group->scans.size()) + 1, 2, ReportFormats::table());
        ReportFormats::writeHeaderRow(*table, {tr("Name"), tr("Points Count")});
        for (size_t i = 0; i < group->scans.size(); ++i) {
            const TolvOmbrin::Scan* scan = group->scans[i].get();
            if (!scan) continue;
            // The points are counted only for a converted scan; the others show a note in place of
            // the number.
            const QString points =
                ConversionDriver::needsConversion(*scan)
                    ? tr("Scan NOT converted")
                    : locale.toString(qulonglong(WorkspaceUtils::scanPointCount(scan, 3)));
            ReportFormats::writeRow(*table, int(i) + 1, {scanLabel(*scan), points}, int(i));
        }
        cursor.movePosition(QTextCursor::End);

        // Gathered even when the history is skipped, because the scan pairs further down are taken
        // from the same list.
        OperationPtrVector operations;
        for (const auto& operation : project.operations())
            if (WorkspaceUtils::operationConcernsGroup(group, operation.get()))
                operations.push_back(operation);

        if (!skipOperationsHistory && !operations.empty()) {
            cursor.insertBlock(ReportFormats::subsectionHeading());
            ReportFormats::insertLine(cursor, tr("Operations"), ReportFormats::subtitleText());
            OperationHistoryWriter writer(cursor);
            for (const auto& operation : operations) writer.writeOperation(operation.get());
            // The writer moved a copy of this cursor, so this one is set to the end itself before
            // the next part is written.
            cursor.movePosition(QTextCursor::End);
        }

        PairingVector pairs;
        for (const auto& operation : operations)
            WorkspaceUtils::collectAlignedScanPairs(group.get(), pairs, operation.get());
        // Without aligned pairs there is nothing to measure, so the section ends after the scans
        // and the history.
        if (pairs.empty()) continue;
        // g is the group's position in the project, not the number of sections written: if group 0
        // was skipped, the first section passes 1.
        writeResidualPart(*this, doc, cursor, *group, int(g), pairs);
        writeOverlapPart(*this, cursor, *group, pairs);
    }
}

namespace {

// The document is a local, so it is created, filled, printed and destroyed on the thread that runs
// this function.
void buildAndPrint(const ProcessingReport& report) {
    const QString title = tr("Printing processing report...");
    // Kept in a variable declared before the progress scope, so the pointer given to the window
    // stays valid until that scope has ended.
    const QByteArray titleText = title.toUtf8();
    ScopedProgress progress(title, false, false);
    if (ProgressBar* window = progress.window()) window->resetTicks(0, titleText.constData());

    QTextDocument document;
    // The document is written once and thrown away, so recording each insertion for undo would
    // only cost time and memory.
    document.setUndoRedoEnabled(false);
    report.writeTitle(document);
    report.writeSummary(document);
    report.build(document);
    ReportPages::print(document, *report.printer);
}

}  // namespace

void printProcessingReport(const ProcessingReport& report) {
    // Checked before any work, since buildAndPrint dereferences the pointer.
    if (!report.printer) throw std::invalid_argument("no printer for the processing report");
    // instance() asks about the calling thread. If it has a dispatcher, the report is made right
    // here and exceptions leave directly.
    if (QAbstractEventDispatcher::instance()) {
        buildAndPrint(report);
        return;
    }
    // Qt's text layout starts timers while the document is built and printed, and a timer
    // needs a thread with an event dispatcher, which a job's plain worker thread lacks (each
    // start is refused with a warning there). The document is made, printed and destroyed
    // on a QThread of its own.
    std::exception_ptr error;
    // An exception that left the thread's function would end the program, so it is caught there
    // and carried over in error. Capturing by reference works because wait() below keeps this
    // frame alive until the thread has finished.
    const std::unique_ptr<QThread> thread(QThread::create([&report, &error]() {
        try {
            buildAndPrint(report);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    // Read only after wait(), when the other thread can no longer write it; the caller sees the
    // exception as if the work had run here.
    if (error) std::rethrow_exception(error);
}
