/*
 * Drives the processing report dialog end to end: a test fills a workspace document with scan
 * groups, sets an output path, presses OK and then examines both the file on disk and the message
 * boxes that were recorded. The fixture rebuilds the application state, the document and a scratch
 * folder before each test, and the dialog takes its starting values from that state, so document
 * and settings must be prepared before a dialog is constructed. Answers to questions are given to
 * the dialog recorder before the click that raises them. PDF content is checked through the
 * external poppler tools, and that test is skipped when they are not installed.
 */
#include "app/cache/pointcloudcache.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/report/processingreport.h"
#include "gui/report/processingreportdialog.h"
#include "tests/gui/exportfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using ExportFixtures::addScan;
using TolvTest::targetkinds::bytesOf;
using TolvTest::targetkinds::namesIn;

// Goes through UTF-8 on both sides, since fromStdString decodes UTF-8, so folder names outside
// ASCII survive the conversion.
QString q(const fs::path& p) {
    return QString::fromStdString(p.u8string());
}

bool havePoppler() {
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// The text of the PDF, pages separated by form feeds.
QString pdfText(const fs::path& pdf) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {q(pdf), QStringLiteral("-")});
    // Waits at most 60 seconds. If the tool cannot start or prints nothing, the result is an empty
    // string, which callers notice as missing words and a page count of 0.
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// pdftotext ends each page with a form feed, the last one included, so the number of form feeds is
// the number of pages: "a\fb\f" gives 2, with no extra one to add.
int pageCount(const QString& text) {
    return text.count(QChar('\f'));
}

// Renders every page into PNG files "<prefix>-<n>.png" and returns how many there are.
int renderPages(const fs::path& pdf, const fs::path& folder, const std::string& prefix) {
    QProcess process;
    // 50 dpi keeps the images small; the tests only need to know that a page renders, not how it
    // looks.
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"),
                                               QStringLiteral("-png"), q(pdf), q(folder / prefix)});
    process.waitForFinished(120000);
    // -1 can never equal a page count, so a failed rendering is not mistaken for a document
    // without pages.
    if (process.exitCode() != 0) return -1;
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The rfind call with position 0 is a "starts with" test. For the prefix "pages" it
        // accepts "pages-1.png" and passes over other files in the folder, and an empty image does
        // not count as a rendered page.
        if (name.rfind(prefix + "-", 0) == 0 && entry.path().extension() == ".png" &&
            fs::file_size(entry.path()) > 0)
            ++pages;
    }
    return pages;
}

class ProcessingReportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        guiTestApplication().setPointCloudCache(new PointCloudCache(0));
        // Fetched after the reset, so the pointer refers to the document the dialog will work with
        // and not to one from an earlier test.
        doc = guiTestApplication().workspaceDocument();
        folder = TolvTest::scratchFolder("reportdialog");
        // The lower-case "north" in this name is looked for in the report text. The search is
        // case-sensitive, so the group called "North Site" cannot satisfy it by accident.
        doc->setFilePath(q(folder / "north.site.xml"));
        doc->setAccuracy(0.05);
        doc->setUnitOfMeasurement(QStringLiteral("m"));
        // The "out" folder is only named here, not created; a test that needs it beforehand makes
        // it itself, and otherwise the dialog has to create it.
        guiTestApplication().settings()->set("Directories", "Export", (folder / "out").u8string());
    }

    // A group of native scans, each pair (i, i + 1) aligned.
    std::shared_ptr<TolvOmbrin::ScansGroup> addAlignedGroup(const std::string& name, int scans) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
        for (int s = 0; s < scans; ++s)
            addScan(*group, folder / "data",
                    {name + "-" + std::to_string(s) + ".kcl", 400, 100, 3, seed++, false},
                    ExportFixtures::rigid(0.0, Eigen::Vector3d(0.02 * s, 0, 0)));
        doc->insertGroup(doc->groupCount(), group);
        // Three scans give two operations, (0, 1) and (1, 2); a single scan gives none, which
        // leaves its group unregistered. The operations hold raw scan pointers, so the group has
        // to outlive them.
        for (int s = 0; s + 1 < scans; ++s) {
            auto op = std::make_shared<AlignmentOperation>();
            op->snapshots[0].scan = group->scans[size_t(s)].get();
            op->snapshots[1].scan = group->scans[size_t(s + 1)].get();
            doc->insertOperation(doc->operationCount(), op);
        }
        return group;
    }

    // Sets the path and presses OK; true when the dialog closed as accepted.
    bool run(ProcessingReportDialog& dialog, const fs::path& path) {
        dialog.exportPathLineEdit()->setText(q(path));
        // Clears the result of an earlier run on the same dialog; without it, an Accepted left
        // over would hide a failure. A click on a disabled OK button does nothing and therefore
        // also reads as false.
        dialog.setResult(QDialog::Rejected);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
        return dialog.result() == QDialog::Accepted;
    }

    WorkspaceDocument* doc = nullptr;
    fs::path folder;
    unsigned seed = 1;
};

TEST_F(ProcessingReportDialogTest, ControlsStartFromTheProjectAndSettings) {
    TolvTest::RecordingDialogs dialogs;
    ProcessingReportDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Processing Report");
    EXPECT_EQ(dialog.exportPathLineEdit()->text(), q(folder / "out" / "report.pdf"));
    EXPECT_TRUE(dialog.skipUnregisteredGroupsCheckBox()->isChecked());
    EXPECT_FALSE(dialog.skipOperationsHistoryCheckBox()->isChecked());
    // 0.25 is five times the accuracy of 0.05 set on the document in SetUp, and the suffix below
    // is the document's unit.
    EXPECT_DOUBLE_EQ(dialog.inliersThresholdSpinBox()->value(), 0.25);
    EXPECT_EQ(dialog.inliersThresholdSpinBox()->suffix(), "m");

    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    const struct {
        const char* path;
        bool enabled;
    } cases[] = {{"/tmp/a/report.pdf", true},
                 {"/tmp/a/REPORT.PDF", true},
                 {"/tmp/a/report.pdf.bak", false},
                 {"/tmp/a/report", false},
                 {"", false}};
    for (const auto& c : cases) {
        dialog.setExportPath(QString::fromUtf8(c.path));
        EXPECT_EQ(ok->isEnabled(), c.enabled) << c.path;
    }
    // The path is cleaned on the way in: the double slash collapses, "." disappears and "b/.."
    // cancels out.
    dialog.setExportPath(QStringLiteral("/tmp//a/./b/../report.pdf"));
    EXPECT_EQ(dialog.exportPathLineEdit()->text(), "/tmp/a/report.pdf");

    // The chooser starts at the current path; cancelling it empties the path.
    dialogs.answerFile(QString());
    dialog.browseButton()->click();
    // An assertion rather than an expectation, because the lines below index the recorded list and
    // must not run when it is empty.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Export Processing Report");
    EXPECT_EQ(dialogs.shown[0].dir, "/tmp/a/report.pdf");
    EXPECT_EQ(dialogs.shown[0].filter, "Portable Document Format (*.pdf)");
    EXPECT_EQ(dialog.exportPathLineEdit()->text(), "");
    EXPECT_FALSE(ok->isEnabled());

    // No export folder yet: still an absolute path.
    guiTestApplication().settings()->set("Directories", "Export", std::string());
    // A new dialog is needed because the starting path is worked out when the dialog is
    // constructed.
    ProcessingReportDialog fresh;
    EXPECT_EQ(fresh.exportPathLineEdit()->text(), QDir::current().absoluteFilePath("report.pdf"));
}

// The reviewer's view of a report: its text through pdftotext, and every page rendered by
// pdftoppm into <build>/tests/.../reportdialog-<hash>/pages-*.png.
TEST_F(ProcessingReportDialogTest, WrittenReportReadsAndRendersInPoppler) {
    if (!havePoppler()) GTEST_SKIP() << "pdftotext/pdftoppm (poppler-utils) are not installed";
    addAlignedGroup("North Site", 3);
    // One scan and no alignment operation make this group unregistered. Its file is never written,
    // which should yield "Scan NOT converted", and the index 7 shows up in the label "far (Scan
    // #7)".
    auto lonely = std::make_shared<TolvOmbrin::ScansGroup>("Lonely");
    lonely->addScan(
        std::make_shared<TolvOmbrin::Scan>(lonely.get(), q(folder / "far.e57").toStdString(), 7));
    doc->insertGroup(doc->groupCount(), lonely);

    TolvTest::RecordingDialogs dialogs;
    const fs::path full = folder / "out" / "full.pdf";
    const fs::path skipped = folder / "out" / "skipped.pdf";
    {
        ProcessingReportDialog dialog;
        dialog.skipUnregisteredGroupsCheckBox()->setChecked(false);
        ASSERT_TRUE(run(dialog, full));
    }
    {
        // Relies on the skip box being checked by default again, so the choice made in the
        // previous dialog must not carry over.
        ProcessingReportDialog dialog;
        ASSERT_TRUE(run(dialog, skipped));
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.texts().join('|').toStdString();
    // An exact match of the folder's content also proves that no temporary file stays behind.
    EXPECT_EQ(namesIn(folder / "out"), (std::set<std::string>{"full.pdf", "skipped.pdf"}));

    const QString text = pdfText(full);
    for (const char* expected :
         {"TVK Lumarin", "Processing Report", "Summary", "Quick information", "north", "North Site",
          "Lonely", "Scan NOT converted", "far (Scan #7)", "North Site-0 (Scan #0)", "Operations",
          "Alignment operation", "Residuals", "Statistics", "Plane-Point", "Overlaps", "Fixed",
          "Moving"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    const QString shorter = pdfText(skipped);
    EXPECT_FALSE(shorter.contains("Lonely"));
    EXPECT_TRUE(shorter.contains("North Site"));
    // The lonely group takes exactly one page, and that page is the whole difference between the
    // two reports.
    EXPECT_EQ(pageCount(text), pageCount(shorter) + 1);

    const fs::path pages = TolvTest::scratchFolder("report-pages");
    // Two independent counts must agree: form feeds in the extracted text and non-empty images on
    // disk.
    EXPECT_EQ(renderPages(full, pages, "pages"), pageCount(text));
    ::testing::Test::RecordProperty("pages", pages.u8string());
}

TEST_F(ProcessingReportDialogTest, ExistingReportIsReplacedOnlyWhenConfirmed) {
    addAlignedGroup("Site", 2);
    fs::create_directories(folder / "out");
    const fs::path path = folder / "out" / "report.pdf";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the dialog looks at the path.
    std::ofstream(path) << "old report";

    TolvTest::RecordingDialogs dialogs;
    ProcessingReportDialog dialog;
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(run(dialog, path));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "'" + q(path) + "' already exists.\nDo you want to replace it?");
    EXPECT_EQ(bytesOf(path), "old report");

    dialogs.answer(QMessageBox::Yes);
    EXPECT_TRUE(run(dialog, path));
    // A PDF file begins with "%PDF-", so five bytes are enough to tell the new report from the old
    // text.
    EXPECT_EQ(bytesOf(path).substr(0, 5), "%PDF-");
    EXPECT_EQ(namesIn(folder / "out"), std::set<std::string>{"report.pdf"});
}

// Every failure is said, keeps the dialog open and leaves what was at the path.
TEST_F(ProcessingReportDialogTest, FailuresWarnAndKeepTheDialogOpen) {
    addAlignedGroup("Site", 2);
    TolvTest::RecordingDialogs dialogs;
    ProcessingReportDialog dialog;

    // A folder where the file should be.
    fs::create_directories(folder / "taken" / "report.pdf");
    EXPECT_FALSE(run(dialog, folder / "taken" / "report.pdf"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(
        dialogs.shown[0].text.startsWith("Unable to write '" + q(folder / "taken" / "report.pdf")))
        << dialogs.shown[0].text.toStdString();
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "report.pdf"));

    // A file where the folder should be.
    std::ofstream(folder / "plain") << "x";
    EXPECT_FALSE(run(dialog, folder / "plain" / "report.pdf"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.shown[1].text.startsWith("Unable to create the folder"));

    // The disk fills up while the report is printed.
    fs::create_directories(folder / "full");
    const fs::path path = folder / "full" / "report.pdf";
    std::ofstream(path) << "old report";
    // The file already exists, so this run first asks about replacing it and only then fails. That
    // is why the recorded count goes from 2 to 4 and the warning is at index 3.
    dialogs.answer(QMessageBox::Yes);
    {
        // The report must need more than 4096 bytes for this to fail. The inner block confines the
        // limit to this one run, leaving later writes unaffected.
        TolvTest::targetkinds::FileSizeLimit limit(4096);
        EXPECT_FALSE(run(dialog, path));
    }
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_TRUE(dialogs.shown[3].text.startsWith("Unable to write the processing report."))
        << dialogs.shown[3].text.toStdString();
    // The old text survives only if the new report does not overwrite it before it is complete.
    EXPECT_EQ(bytesOf(path), "old report");
    EXPECT_EQ(namesIn(folder / "full"), std::set<std::string>{"report.pdf"});

    // The job fails (a cloud that cannot be read).
    dialog.setReportAdjuster([](ProcessingReport& report) {
        report.loader = [](const TolvOmbrin::Scan&) -> Eigen::MatrixXd {
            throw std::runtime_error("unreadable cloud");
        };
    });
    EXPECT_FALSE(run(dialog, folder / "out" / "report.pdf"));
    // Only one more message than before: nothing exists at this path, so no question about
    // replacing precedes the warning.
    ASSERT_EQ(dialogs.shown.size(), 5u);
    EXPECT_TRUE(dialogs.shown[4].text.contains("unreadable cloud"));
    EXPECT_TRUE(namesIn(folder / "out").empty());
    // The path stays in the field after a failure, so the user can try again without typing it
    // anew.
    EXPECT_EQ(dialog.exportPathLineEdit()->text(), q(folder / "out" / "report.pdf"));
}

}  // namespace
