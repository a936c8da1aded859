#include "app/cache/pointcloudcache.h"
#include "app/jobs/runinworkerthread.h"
#include "app/workspace/workspacedocument.h"
#include "gui/report/operationhistorywriter.h"
#include "gui/report/processingreport.h"
#include "gui/report/reportformats.h"
#include "gui/report/reportpages.h"
#include "gui/report/reportresiduals.h"
#include "tests/gui/exportfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/scratchfiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using ExportFixtures::addScan;

// A grid of 10 x 10 points on z = 0 with 1 m spacing, moved by `shift`.
Eigen::MatrixXd grid(const Eigen::Vector3d& shift) {
    Eigen::MatrixXd points(3, 100);
    for (int i = 0; i < 100; ++i) points.col(i) = Eigen::Vector3d(i % 10, i / 10, 0) + shift;
    return points;
}

// The report's page set-up without printing: an A4 PDF writer at 72 dpi with the margins
// of Qt's PDF printer (10 pt).
class PageSetup {
public:
    PageSetup() : writer(&buffer) {
        buffer.open(QIODevice::WriteOnly);  // the PDF engine writes only to an open device
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(10, 10, 10, 10), QPageLayout::Point));
    }
    QBuffer buffer;
    QPdfWriter writer;
};

// The text of each page of a PDF, as pdftotext reads it; empty when pdftotext is missing.
QStringList pdfPages(const QByteArray& pdf, const fs::path& folder) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) return {};
    const QString in = QString::fromStdString((folder / "report.pdf").u8string());
    const QString out = QString::fromStdString((folder / "report.txt").u8string());
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return {};
    file.close();
    if (QProcess::execute(tool, {QStringLiteral("-layout"), in, out}) != 0) return {};
    QFile text(out);
    if (!text.open(QIODevice::ReadOnly)) return {};
    QStringList pages = QString::fromUtf8(text.readAll()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// The pages (from 0) on which the text appears.
std::vector<int> pagesHolding(const QStringList& pages, const QString& text) {
    std::vector<int> found;
    for (int i = 0; i < pages.size(); ++i)
        if (pages[i].contains(text)) found.push_back(i);
    return found;
}

class ProcessingReportDocument : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        guiTestApplication().setPointCloudCache(new PointCloudCache(0));
        doc = guiTestApplication().workspaceDocument();
        doc->setAccuracy(0.05);
        doc->setUnitOfMeasurement(QStringLiteral("m"));
        folder = TolvTest::scratchFolder("processingreport");
        report.printer = &page.writer;
        report.inliersThreshold = 1.0;
        report.loader = [this](const TolvOmbrin::Scan& scan) { return points.at(&scan); };
        report.cached = [](const TolvOmbrin::Scan&) { return false; };
    }

    // A project group of native scans named "<name>-<i>.kcl", each with a 10 x 10 grid
    // moved along x by i / 100.
    std::shared_ptr<TolvOmbrin::ScansGroup> addGroup(const std::string& name, int scans) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
        for (int s = 0; s < scans; ++s) {
            TolvOmbrin::Scan* scan = addScan(
                *group, folder,
                {name + "-" + std::to_string(s) + ".kcl", 100, 50, 3, unsigned(s + 1), false},
                Eigen::Matrix4d::Identity());
            points[scan] = grid(Eigen::Vector3d(0.01 * s, 0, 0));
        }
        doc->insertGroup(doc->groupCount(), group);
        return group;
    }

    std::shared_ptr<AlignmentOperation> align(const std::shared_ptr<TolvOmbrin::ScansGroup>& g,
                                              int fixed, int moving) {
        auto op = std::make_shared<AlignmentOperation>();
        op->snapshots[0].scan = g->scans[size_t(fixed)].get();
        op->snapshots[1].scan = g->scans[size_t(moving)].get();
        return op;
    }

    void record(std::shared_ptr<Operation> op) { doc->insertOperation(doc->operationCount(), op); }

    // Builds the report's document as the job does, without printing it.
    QString build() {
        document = std::make_unique<QTextDocument>();
        report.writeTitle(*document);
        report.writeSummary(*document);
        report.build(*document);
        return document->toPlainText();
    }

    // The rows of the table that follows the first block holding `heading` after `after`.
    std::vector<QStringList> tableAfter(const QString& heading, const QString& after = QString()) {
        bool seenAfter = after.isEmpty();
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            if (!seenAfter) {
                seenAfter = b.text() == after;
                continue;
            }
            if (b.text() != heading) continue;
            for (QTextBlock n = b.next(); n.isValid(); n = n.next()) {
                QTextCursor c(n);
                if (QTextTable* table = c.currentTable()) {
                    std::vector<QStringList> rows;
                    for (int r = 0; r < table->rows(); ++r) {
                        QStringList cells;
                        for (int col = 0; col < table->columns(); ++col) {
                            QTextTableCell cell = table->cellAt(r, col);
                            QTextCursor s = cell.firstCursorPosition();
                            s.setPosition(cell.lastCursorPosition().position(),
                                          QTextCursor::KeepAnchor);
                            cells << s.selectedText().replace(QChar::ParagraphSeparator, '\n');
                        }
                        rows.push_back(cells);
                    }
                    return rows;
                }
            }
        }
        return {};
    }

    WorkspaceDocument* doc = nullptr;
    fs::path folder;
    PageSetup page;
    ProcessingReport report;
    std::map<const TolvOmbrin::Scan*, Eigen::MatrixXd> points;
    std::unique_ptr<QTextDocument> document;
};

TEST(ProcessingReportLabels, ScanAndScanSetLabels) {
    TolvOmbrin::ScansGroup group("G");
    auto a = std::make_shared<TolvOmbrin::Scan>(&group, "/data/site.north.kcl", 3);
    auto b = std::make_shared<TolvOmbrin::Scan>(&group, "/data/south.e57", 12);
    EXPECT_EQ(scanLabel(*a), "site.north (Scan #3)");
    EXPECT_EQ(scanSetLabel({}), "");
    EXPECT_EQ(scanSetLabel({a.get()}), "site.north (Scan #3)");
    const QString both = scanSetLabel({a.get(), b.get(), nullptr});
    EXPECT_EQ(both.split('\n').size(), 2);
    EXPECT_TRUE(both.contains("south (Scan #12)"));
    EXPECT_FALSE(both.endsWith('\n'));
}

// W and the plotted counts: the figures of the group residuals, scaled from the cached
// points to whole clouds and given in millions.
TEST(ProcessingReportResiduals, WeightedRatioAndPlotSamples) {
    std::vector<PairResiduals> records(2);
    records[0].residuals = Eigen::VectorXd::Zero(1000);
    records[0].pointRatio = 2;
    records[1].residuals = Eigen::VectorXd::Zero(1000);
    records[1].pointRatio = 4;
    EXPECT_DOUBLE_EQ(weightedPointRatio(records), 3.0);
    EXPECT_EQ(weightedPointRatio({}), 0.0);

    struct Case {
        std::uint64_t count;
        double weight;
        double plotted;
    } cases[] = {{500, 3.0, 0.0015}, {1, 2.5, 3e-6}, {3, 0.5, 2e-6}, {0, 3.0, 0.0}};
    for (const Case& c : cases) {
        const std::vector<HistogramBin> bins = {{0.25, 0.5, c.count}};
        const QVector<QwtIntervalSample> samples = residualPlotSamples(bins, c.weight);
        ASSERT_EQ(samples.size(), 1);
        EXPECT_NEAR(samples[0].value, c.plotted, 1e-15) << c.count << " x " << c.weight;
        EXPECT_EQ(samples[0].interval.minValue(), 0.25);
        EXPECT_EQ(samples[0].interval.maxValue(), 0.5);
        EXPECT_EQ(samples[0].interval.borderFlags(), QwtInterval::IncludeBorders);
    }
}

// The plot is a widget: from a worker it is drawn on the GUI thread, which keeps its loop
// running meanwhile.
TEST(ProcessingReportResiduals, PlotFromAWorkerIsDrawnOnTheGuiThread) {
    guiTestApplication();
    ResidualPlotRequest request;
    request.samples = residualPlotSamples({{0, 1, 10}, {1, 2, 20}}, 1.0);
    request.maxValue = 2;
    request.sizeMM = QSizeF(100, 50);
    request.dotsPerInch = 100;
    QImage fromWorker;
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        fromWorker = renderResidualPlotOnGuiThread(request);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    const QImage direct = renderResidualPlot(request);
    ASSERT_FALSE(fromWorker.isNull());
    EXPECT_EQ(fromWorker.size(), QSize(394, 197));  // 100 x 50 mm at 100 dpi
    EXPECT_EQ(fromWorker, direct);
}

TEST_F(ProcessingReportDocument, OneScanGroupIsSkippedOrListedAlone) {
    addGroup("Lonely", 1);
    report.skipUnregisteredGroups = true;
    QString text = build();
    EXPECT_TRUE(text.contains("TVK Lumarin"));
    EXPECT_TRUE(text.contains("Processing Report"));
    EXPECT_TRUE(text.contains("Summary"));
    EXPECT_TRUE(text.contains("Quick information"));
    EXPECT_FALSE(text.contains("Lonely"));

    report.skipUnregisteredGroups = false;
    text = build();
    const auto scans = tableAfter("Scans", "Lonely");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0], QStringList({"Name", "Points Count"}));
    EXPECT_EQ(scans[1][0], "Lonely-0 (Scan #0)");
    EXPECT_EQ(scans[1][1], QLocale().toString(150));  // main and dense points
    for (const char* absent : {"Operations", "Residuals", "Overlaps"})
        EXPECT_FALSE(text.contains(absent)) << absent;
}

TEST_F(ProcessingReportDocument, SummaryTable) {
    doc->setFilePath(QString::fromStdString((folder / "site.survey.xml").u8string()));
    addGroup("A", 2);
    addGroup("B", 3);
    build();
    const auto rows = tableAfter("Quick information");
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], QStringList({"Application", "TVK Lumarin"}));
    EXPECT_EQ(rows[1], QStringList({"Version", "5.003"}));
    EXPECT_EQ(rows[3], QStringList({"Project", "site"}));
    EXPECT_EQ(rows[4], QStringList({"Accuracy", QLocale().toString(0.05, 'g', 6)}));
    EXPECT_EQ(rows[5], QStringList({"Unit of measurement", "m"}));
    EXPECT_EQ(rows[6], QStringList({"Groups count", "2"}));
    EXPECT_EQ(rows[7], QStringList({"Scans count", "5"}));
}

TEST_F(ProcessingReportDocument, ScanThatIsNotNativeSaysSo) {
    auto group = addGroup("Site", 2);
    group->scans[1]->filePath = (folder / "raw.e57").u8string();
    build();
    const auto scans = tableAfter("Scans", "Site");
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(scans[2], QStringList({"raw (Scan #1)", "Scan NOT converted"}));
}

TEST_F(ProcessingReportDocument, OperationHistoryIndentsBatchesAndListsScanSets) {
    auto group = addGroup("Site", 3);
    auto inner = std::make_shared<BatchOperation>();
    inner->operations.push_back(align(group, 0, 1));
    auto empty = std::make_shared<BatchOperation>();
    auto outer = std::make_shared<BatchOperation>();
    outer->operations = {inner, empty};
    record(outer);
    auto split = std::make_shared<MergeSplitOperation>();
    split->scansBefore.first = {group->scans[0].get(), group->scans[1].get()};
    split->scansAfter.first = {group->scans[0].get()};
    split->scansAfter.second = {group->scans[1].get()};
    record(split);
    report.skipOperationsHistory = false;
    build();

    std::vector<std::pair<QString, int>> listed;
    bool inOperations = false;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        if (b.text() == "Operations") inOperations = true;
        if (b.text() == "Residuals") break;
        if (inOperations && !QTextCursor(b).currentTable() && !b.text().isEmpty())
            listed.emplace_back(b.text(), b.blockFormat().indent());
    }
    const std::vector<std::pair<QString, int>> expected = {
        {"Operations", 0},
        {"Batch operation", 0},
        {"Batch operation", 1},
        {"Alignment operation", 2},
        {"Site-0 (Scan #0) aligned with Site-1 (Scan #1)", 2},
        {"Batch operation", 1},
        {"Merge/Split operation", 0},
        {"Before", 0},
        {"After", 0}};
    EXPECT_EQ(listed, expected);

    const auto before = tableAfter("Before");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0][0].split('\n').size(), 2);
    EXPECT_EQ(before[0][1], "");  // the empty second set
    const auto after = tableAfter("After");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], QStringList({"Site-0 (Scan #0)", "Site-1 (Scan #1)"}));
}

TEST_F(ProcessingReportDocument, ResidualStatistics) {
    auto group = addGroup("Site", 2);
    // Residuals 0.01, 0.02 and 0.5 in both directions; accuracy 0.05 keeps the first two.
    Eigen::MatrixXd a(3, 3), b(3, 3);
    a << 0, 10, 20, 0, 0, 0, 0, 0, 0;
    b << 0.01, 10.02, 20.5, 0, 0, 0, 0, 0, 0;
    points[group->scans[0].get()] = a;
    points[group->scans[1].get()] = b;
    record(align(group, 0, 1));
    report.distanceType = 0;
    report.skipOperationsHistory = true;
    const QString text = build();
    // The listing is left out, the figures are not.
    EXPECT_FALSE(text.contains("Operations"));
    EXPECT_TRUE(text.contains("Residuals"));

    const auto statistics = tableAfter("Statistics");
    ASSERT_EQ(statistics.size(), 3u);
    EXPECT_EQ(statistics[0], QStringList({"Distance Type", "Point-Point"}));
    EXPECT_EQ(statistics[1], QStringList({"Median", QLocale().toString(0.015, 'g', 6) + "m"}));
    // The variance of lengths in metres is in square metres.
    EXPECT_EQ(statistics[2],
              QStringList({"Variance", QLocale().toString(0.000025, 'g', 6) + "m\u00B2"}));
}

TEST_F(ProcessingReportDocument, OverlapsStandInScanOrder) {
    auto group = addGroup("Site", 4);
    record(align(group, 3, 1));
    record(align(group, 1, 2));
    record(align(group, 0, 1));
    build();
    const auto overlaps = tableAfter("Overlaps", "Overlaps");
    ASSERT_EQ(overlaps.size(), 4u);
    EXPECT_EQ(overlaps[0], QStringList({"Fixed", "Moving", "Overlap"}));
    const QString full = QLocale().toString(100.0, 'f', 2) + "%";
    EXPECT_EQ(overlaps[1], QStringList({"Site-0 (Scan #0)", "Site-1 (Scan #1)", full}));
    EXPECT_EQ(overlaps[2], QStringList({"Site-1 (Scan #1)", "Site-2 (Scan #2)", full}));
    EXPECT_EQ(overlaps[3], QStringList({"Site-3 (Scan #3)", "Site-1 (Scan #1)", full}));
}

// Every overlap of the column has the same two decimals, whatever its size.
TEST_F(ProcessingReportDocument, OverlapsShareOnePrecision) {
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    auto group = addGroup("Site", 4);
    // Grids shifted along x by 3.5, 8.5 and almost nothing: 14, 4 and all 20 of the pair's
    // 20 columns lie within the threshold of 1 of the other scan.
    points[group->scans[1].get()] = grid(Eigen::Vector3d(3.5, 0, 0));
    points[group->scans[2].get()] = grid(Eigen::Vector3d(8.5, 0, 0));
    points[group->scans[3].get()] = grid(Eigen::Vector3d(0.001, 0, 0));
    record(align(group, 0, 1));
    record(align(group, 0, 2));
    record(align(group, 0, 3));
    build();
    QLocale::setDefault(previous);
    const auto overlaps = tableAfter("Overlaps", "Overlaps");
    ASSERT_EQ(overlaps.size(), 4u);
    EXPECT_EQ(overlaps[1][2], "70.00%");
    EXPECT_EQ(overlaps[2][2], "20.00%");
    EXPECT_EQ(overlaps[3][2], "100.00%");
}

TEST_F(ProcessingReportDocument, AutomaticThresholdCountsEveryPointAndPlaneTypeIsNamed) {
    auto group = addGroup("Site", 3);
    record(align(group, 0, 2));
    record(align(group, 0, 1));
    report.inliersThreshold = 0;
    report.distanceType = 4;
    doc->setUnitOfMeasurement(QString());
    build();
    const auto statistics = tableAfter("Statistics");
    ASSERT_EQ(statistics.size(), 3u);
    EXPECT_EQ(statistics[0][1], "Plane-Point");
    // Without a unit, the figures stand alone.
    EXPECT_FALSE(statistics[1][1].isEmpty());
    EXPECT_TRUE(statistics[1][1].at(statistics[1][1].size() - 1).isDigit());
    const auto overlaps = tableAfter("Overlaps", "Overlaps");
    ASSERT_EQ(overlaps.size(), 3u);
    const QString full = QLocale().toString(100.0, 'f', 2) + "%";
    EXPECT_EQ(overlaps[1], QStringList({"Site-0 (Scan #0)", "Site-1 (Scan #1)", full}));
    EXPECT_EQ(overlaps[2], QStringList({"Site-0 (Scan #0)", "Site-2 (Scan #2)", full}));
}

// Groups named alike, or with blanks (not valid in a URL's host), each keep their own plot.
TEST_F(ProcessingReportDocument, EveryGroupKeepsItsOwnHistogram) {
    auto first = addGroup("Group 1", 2);
    auto second = addGroup("Group 2", 2);
    points[second->scans[1].get()] = grid(Eigen::Vector3d(0.3, 0, 0));
    record(align(first, 0, 1));
    record(align(second, 0, 1));
    report.distanceType = 0;
    build();
    std::vector<QString> names;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat() && f.toImageFormat().name().contains("hist"))
                names.push_back(f.toImageFormat().name());
        }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    const QVariant one = document->resource(QTextDocument::ImageResource, QUrl(names[0]));
    const QVariant two = document->resource(QTextDocument::ImageResource, QUrl(names[1]));
    QImage a, b;
    ASSERT_TRUE(a.loadFromData(one.toByteArray()));
    ASSERT_TRUE(b.loadFromData(two.toByteArray()));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
}

TEST_F(ProcessingReportDocument, PairsWithoutResidualsSaySo) {
    auto group = addGroup("Site", 2);
    points[group->scans[1].get()] = Eigen::MatrixXd(3, 0);
    record(align(group, 0, 1));
    const QString text = build();
    EXPECT_TRUE(text.contains("No residuals available."));
    EXPECT_FALSE(text.contains("Statistics"));
    const auto overlaps = tableAfter("Overlaps", "Overlaps");
    ASSERT_EQ(overlaps.size(), 2u);
    EXPECT_EQ(overlaps[1][2], QLocale().toString(0.0, 'f', 2) + "%");
}

// Printed reports whose operation history puts the residual statistics just below the end
// of a page's room (five or six alignment entries under this page set-up): the table, with
// the caption above it, starts the next page instead of being cut; the overlap table, with
// its subtitle and caption, stays on one page too.
TEST_F(ProcessingReportDocument, PrintedTablesAreNotCutByAPageBreak) {
    auto group = addGroup("Site", 2);
    report.distanceType = 0;
    for (int i = 0; i < 4; ++i) record(align(group, 0, 1));
    for (int operations : {5, 6}) {
        record(align(group, 0, 1));  // two more lines of history, the same aligned pair
        PageSetup printed;
        report.printer = &printed.writer;
        printProcessingReport(report);
        const QStringList pages = pdfPages(printed.buffer.data(), folder);
        if (pages.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";

        const std::vector<int> caption = pagesHolding(pages, "Statistics");
        ASSERT_EQ(caption.size(), 1u) << operations;
        for (const char* row : {"Distance Type", "Median", "Variance"})
            EXPECT_EQ(pagesHolding(pages, row), caption) << row << ", " << operations;
        const std::vector<int> overlaps = pagesHolding(pages, "Overlaps");
        ASSERT_EQ(overlaps.size(), 1u) << operations;
        EXPECT_EQ(pagesHolding(pages, "Moving"), overlaps) << operations;
        EXPECT_EQ(pagesHolding(pages, "%"), overlaps) << operations;
    }
}

// A scans table longer than a page runs on, its header repeated on every page it covers;
// every page carries its number.
TEST_F(ProcessingReportDocument, ATableTallerThanAPageRepeatsItsHeader) {
    addGroup("Long", 90);
    report.skipUnregisteredGroups = true;
    printProcessingReport(report);
    const QStringList pages = pdfPages(page.buffer.data(), folder);
    if (pages.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const std::vector<int> first = pagesHolding(pages, "Long-0 (Scan #0)");
    const std::vector<int> last = pagesHolding(pages, "Long-89 (Scan #89)");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(last.size(), 1u);
    ASSERT_GT(last[0], first[0]);
    for (int p = first[0]; p <= last[0]; ++p)
        EXPECT_TRUE(pages[p].contains("Points Count")) << "page " << p + 1;
    for (int p = 0; p < pages.size(); ++p) {
        const QStringList lines = pages[p].trimmed().split('\n');
        EXPECT_EQ(lines.back().trimmed(), QString::number(p + 1)) << "page " << p + 1;
    }
}

// A captioned table after a growing number of lines of text, so that it comes to lie at
// every height around the end of the first page: printed, the caption and the whole table
// share one page every time, the first page or the second.
TEST(ReportPages, ATableThatFitsOnAPageIsNotCut) {
    guiTestApplication();
    const fs::path folder = TolvTest::scratchFolder("reportpages");
    bool crossed = false;
    for (int lines = 36; lines <= 68; lines += 2) {
        QTextDocument document;
        QTextCursor cursor(&document);
        for (int i = 0; i < lines; ++i)
            ReportFormats::insertLine(cursor, QString("Line %1").arg(i));
        cursor.insertBlock(ReportFormats::body());
        ReportFormats::insertLine(cursor, "Statistics", ReportFormats::plain());
        QTextTable* table = cursor.insertTable(4, 2, ReportFormats::table());
        ReportFormats::writeHeaderRow(*table, {"Name", "Value"});
        ReportFormats::writeRow(*table, 1, {"Distance Type", "Point-Point"}, 0);
        ReportFormats::writeRow(*table, 2, {"Median", "0.1m"}, 1);
        ReportFormats::writeRow(*table, 3, {"Variance", "0.01m\u00B2"}, 0);
        cursor.movePosition(QTextCursor::End);
        ReportFormats::insertLine(cursor, "The end");

        PageSetup printed;
        ReportPages::print(document, printed.writer);
        const QStringList pages = pdfPages(printed.buffer.data(), folder);
        if (pages.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        const std::vector<int> caption = pagesHolding(pages, "Statistics");
        ASSERT_EQ(caption.size(), 1u) << lines;
        for (const char* row : {"Name", "Distance Type", "Median", "Variance"})
            EXPECT_EQ(pagesHolding(pages, row), caption) << row << " after " << lines << " lines";
        EXPECT_EQ(pagesHolding(pages, "Line 0"), std::vector<int>{0}) << lines;
        crossed = crossed || caption[0] == 1;
    }
    EXPECT_TRUE(crossed);  // the sweep went past the end of the first page
}

// Qt's text layout starts timers while the report's document is built and printed; on the
// job's worker thread (no QThread) each start was refused with a warning, a dozen of them for
// a site's report. Printed as the dialog prints it, the report warns of nothing.
TEST_F(ProcessingReportDocument, PrintedFromTheJobsWorkerWithoutTimerWarnings) {
    for (int g = 0; g < 4; ++g) {
        auto group = addGroup("Site " + std::to_string(g), 4);
        for (int s = 1; s < 4; ++s) record(align(group, 0, s));
    }
    report.skipOperationsHistory = false;
    static std::atomic<int> timerWarnings{0};
    timerWarnings = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QLatin1String("Timer"))) ++timerWarnings;
        });
    runInWorkerThread([this]() { printProcessingReport(report); });
    qInstallMessageHandler(previous);
    EXPECT_EQ(timerWarnings.load(), 0);
}

}  // namespace
