/*
 * Drives the add-files dialog, the new-project wizard and the units dialog through their widgets
 * and checks what they list, which boxes they raise and what they leave in the settings. The
 * fixture resets the one shared application and takes a scratch folder before each test. Tests
 * write small files there, pass their paths to the file list directly or through its buttons, and
 * read back the list, the log and the recorded dialogs. A recorder has to exist, with its answers
 * queued, before the call that opens a dialog, because that dialog runs inside the call. A stored
 * setting that a dialog starts from is likewise written before the dialog is built.
 */
#include "app/settings/settings.h"
#include "gui/dialogs/addfilesdialog.h"
#include "gui/dialogs/editunitsofmeasurementdialog.h"
#include "gui/dialogs/scanfilelist.h"
#include "gui/wizards/projectwizard.h"
#include "gui/wizards/projectwizardaddfilespage.h"
#include "gui/wizards/projectwizardsettingspage.h"
#include "gui/wizards/projectwizardsummarypage.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/multiscanfiles.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/shareddata.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// fromStdString reads its input as UTF-8, so a path whose narrow form uses another encoding would
// be altered here; the file names in these tests are plain ASCII.
QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// A PLY file of one point: the smallest file the scan reader lists as readable.
const char* const kOnePointPly =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n0 0 1\n";

// Missing parent folders are made first, since ofstream creates none. Binary mode keeps the line
// ends as given, and the temporary stream closes at the end of its statement, so the file is
// complete before the caller goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The application outlives a single test, so what one test stores would reach the next without the
// reset. CancelledUnitsLeaveTheSetting depends on it: it expects the unit list m;in without
// setting it, while the test before it stores m;;in.
class ProjectDialogsTest : public ::testing::Test {
protected:
    // The application comes first because Qt needs one before any widget is built, and the tests
    // build theirs right after this.
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
        dir = TolvTest::scratchFolder("projectdialogs");
    }
    Settings& settings() { return *app->settings(); }
    // Gives the item texts in row order, so comparing them with a list checks the order and the
    // number of rows as well as the names.
    static QStringList texts(const QListWidget* list) {
        QStringList all;
        for (int row = 0; row < list->count(); ++row) all << list->item(row)->text();
        return all;
    }

    // Borrowed from guiTestApplication() and not deleted by the fixture; null until SetUp has run,
    // so settings() cannot be called before that.
    Application* app = nullptr;
    fs::path dir;
};

// ---- scan file lists ----

TEST_F(ProjectDialogsTest, FilesAreListedOncePerFileWithLetterCaseCounting) {
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    writeFile(dir / "Scan.ply", kOnePointPly);
    // This needs a file system that tells letter case apart. On one that does not, this write
    // would replace Scan.ply and the test would have one file instead of two.
    writeFile(dir / "scan.ply", kOnePointPly);
    AddFilesDialog dialog(nullptr);
    ScanFileList* files = dialog.fileList();
    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    // Page 0 of the stack is the picture for an empty list, page 1 the list itself.
    EXPECT_EQ(files->stack()->currentIndex(), 0);

    // The same path twice in one call is a duplicate within the batch: one is dropped and the log
    // gives the count, here 1. A path that is already in the list takes another way, further down,
    // and is logged by its name.
    files->manageFiles({q(dir / "Scan.ply"), q(dir / "Scan.ply")}, ScanFileList::Add);
    // Information, not a diagnostic line.
    EXPECT_TRUE(log.has(0, "AddFileDialog: Removed 1 duplicate(s)..."));
    EXPECT_EQ(texts(files->list()), QStringList({"Scan.ply (1 Scan(s))"}));
    EXPECT_EQ(files->list()->item(0)->toolTip(), q(dir / "Scan.ply"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(files->stack()->currentIndex(), 1);

    // Another file on this file system, though its name differs only in case.
    files->manageFiles({q(dir / "scan.ply")}, ScanFileList::Add);
    // The same file spelled another way is already listed.
    const QString again = q(dir / "." / "Scan.ply");
    // Joining with "." does not normalize the path, so the string differs from the first entry
    // while both lead to the same file. Comparing strings alone would list it twice.
    files->manageFiles({again}, ScanFileList::Add);
    // Two entries from four paths given: the first spelling of each file is kept, in the order of
    // adding. Duplicates are only logged, so no box has been shown either.
    EXPECT_EQ(dialog.filePaths(), QStringList({q(dir / "Scan.ply"), q(dir / "scan.ply")}));
    EXPECT_TRUE(log.has(1, again.toStdString() + " discarded..."));
    EXPECT_TRUE(dialogs.shown.empty());

    // Removing everything shows the picture and disables OK.
    files->manageFiles(dialog.filePaths(), ScanFileList::Remove);
    EXPECT_EQ(files->list()->count(), 0);
    EXPECT_EQ(files->stack()->currentIndex(), 0);
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(ProjectDialogsTest, UnreadableFilesAreLeftOutWithThePluginNoticeOrTheirReason) {
    // The plug-in notice is for the vendor formats alone; any other file the reader refuses
    // is named with the reader's reason. Each box is shown once per addition.
    writeFile(dir / "a.fls", "vendor");
    writeFile(dir / "b.fls", "vendor");
    writeFile(dir / "c.ply", "not a ply");
    writeFile(dir / "d.laz", "LASF");
    writeFile(dir / "e.ply", kOnePointPly);
    const QString plugin = QStringLiteral("Plug-in Required");
    const QString unreadable = QStringLiteral("Unreadable Files");
    // One addition and its outcome: the files passed, the titles of the boxes in the order
    // expected, and the names the unreadable box must hold. An empty last list goes with a case
    // that shows no such box.
    struct Case {
        QStringList files;
        QStringList titles;
        QStringList named;  // file names in the unreadable box
    } cases[] = {
        {{"a.fls", "b.fls"}, {plugin}, {}},
        {{"c.ply", "d.laz"}, {unreadable}, {"c.ply", "d.laz"}},
        {{"a.fls", "c.ply", "e.ply"}, {plugin, unreadable}, {"c.ply"}},
    };
    // Recorder, log and dialog are new for each case, so boxes and list entries do not carry over;
    // only the files on disk are shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        AddFilesDialog dialog(nullptr);
        QStringList paths;
        for (const QString& f : c.files) paths << q(dir / f.toStdString());
        dialog.fileList()->manageFiles(paths, ScanFileList::Add);
        // Of the five files only e.ply can be read, so the third case lists one file and the other
        // two list none.
        EXPECT_EQ(dialog.fileList()->list()->count(), c.files.contains("e.ply") ? 1 : 0);
        QStringList titles;
        for (const auto& box : dialogs.shown) titles << box.title;
        // Comparing the whole list also catches repeats: a.fls and b.fls together must give one
        // notice, not two.
        EXPECT_EQ(titles, c.titles);
        for (const auto& box : dialogs.shown) {
            // The plug-in box is checked for its link only. The checks after the continue are
            // about names and reasons, which belong to the other box.
            if (box.title == plugin) {
                EXPECT_TRUE(box.text.contains(QStringLiteral(">plug-in</a>")));
                continue;
            }
            // Both presence and absence are checked. In the third case the box must name c.ply,
            // but neither a.fls, which the plug-in notice covers, nor e.ply, which was listed.
            for (const QString& f : {"a.fls", "b.fls", "c.ply", "d.laz", "e.ply"})
                EXPECT_EQ(box.text.contains(f), c.named.contains(f)) << box.text.toStdString();
            if (c.named.contains("c.ply"))
                EXPECT_TRUE(box.text.contains(QStringLiteral("c.ply: not a PLY file")))
                    << box.text.toStdString();
            if (c.named.contains("d.laz"))
                EXPECT_TRUE(box.text.contains(QStringLiteral("compressed LAS")))
                    << box.text.toStdString();
            EXPECT_FALSE(box.text.contains(QStringLiteral("plug-in")));
        }
        if (c.titles.contains(plugin))
            EXPECT_TRUE(log.contains("'a.fls' requires the Tolvek FARO plugin"));
        // c.ply is refused for its content, so the log must not blame a plug-in for it.
        EXPECT_FALSE(log.contains("'c.ply' requires"));
    }
}

TEST_F(ProjectDialogsTest, WizardListsE57WithoutPointsOrWithBadChecksumAsUnreadable) {
    const fs::path data = fs::path(TolvTest::sharedDataDir()) / "libe57-testdata" / "self";
    // The sample files lie outside the scratch folder and may not be installed; the test is then
    // skipped rather than failed.
    if (!fs::exists(data)) GTEST_SKIP() << "no shared data";
    TolvTest::RecordingDialogs dialogs;
    ProjectWizard wizard(nullptr);
    // The wizard owns its pages, so this pointer is good for as long as the wizard is.
    auto* filesPage =
        qobject_cast<ProjectWizardAddFilesPage*>(wizard.page(ProjectWizard::AddFilesPageId));
    filesPage->fileList()->manageFiles({q(data / "ZeroPoints.e57"), q(data / "bad-crc.e57")},
                                       ScanFileList::Add);
    EXPECT_EQ(filesPage->fileList()->list()->count(), 0);
    // QWizard enables its Next button by isComplete(), so a page whose files were all refused
    // holds the user back.
    EXPECT_FALSE(filesPage->isComplete());
    // Two refused files share one box. The assertion stops the test here, because the next lines
    // read the first entry.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Unreadable Files"));
    const QString text = dialogs.shown[0].text;
    // The pattern cannot cross a line break, so the reason has to stand on the line of its own
    // file and not on that of the other one.
    EXPECT_TRUE(text.contains(QRegularExpression("ZeroPoints\\.e57: [^\\n]*no points")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("bad-crc\\.e57: [^\\n]*checksum")))
        << text.toStdString();
}

TEST_F(ProjectDialogsTest, FilesCarryTheirScanCountsAndTextThatIsNotPointsIsLeftOut) {
    // A folder from the field: files of several scans, one of them with a scan without
    // points, a scan of one file and a report beside them. Each file is listed with the
    // number of its scans that become scans of the project; the report is not listed; the
    // box names the report with its reason and the scan left out of its file.
    const auto scanOf = [](int count) {
        // Only the number of points is set, the rest of the spec keeps its defaults; scanOf(0)
        // makes the scan without points.
        TolvTest::ScanSpec s;
        s.count = count;
        return s;
    };
    const fs::path site = dir / "site";
    fs::create_directories(site);
    ASSERT_TRUE(TolvTest::writeMultiScanFile((site / "pair.e57").string(), {scanOf(20), scanOf(30)}));
    ASSERT_TRUE(TolvTest::writeMultiScanFile((site / "trio.ptx").string(),
                                             {scanOf(10), scanOf(20), scanOf(30)}));
    ASSERT_TRUE(TolvTest::writeMultiScanFile((site / "hole.e57").string(),
                                             {scanOf(10), scanOf(0), scanOf(30)}));
    // Two points in a plain text file still make one scan.
    writeFile(site / "scan.xyz", "1 2 3\n4 5 6\n");
    writeFile(site / "summary.txt", "Registration summary\nScans: 6\nRMS: 0.012 m\n");

    TolvTest::RecordingDialogs dialogs;
    ProjectWizard wizard(nullptr);
    auto* page =
        qobject_cast<ProjectWizardAddFilesPage*>(wizard.page(ProjectWizard::AddFilesPageId));
    ScanFileList* files = page->fileList();
    // The folder is queued before the click, since the chooser opens and returns within it.
    dialogs.answerFile(q(site));
    files->addDirectoryButton()->click();
    // hole.e57 holds three scans but counts two, as its empty one is left out. The rows come
    // sorted by name, not in the order of writing.
    EXPECT_EQ(texts(files->list()),
              QStringList({"hole.e57 (2 Scan(s))", "pair.e57 (2 Scan(s))", "scan.xyz (1 Scan(s))",
                           "trio.ptx (3 Scan(s))"}));
    // The sum over the rows: 2 + 2 + 1 + 3 = 8.
    EXPECT_EQ(files->scanCount(), 8);
    EXPECT_TRUE(page->isComplete());
    ASSERT_EQ(dialogs.shown.size(), 2u);  // the chooser, then the box
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Unreadable Files"));
    const QString text = dialogs.shown[1].text;
    EXPECT_TRUE(text.contains(QStringLiteral("summary.txt: line 1: not a point")))
        << text.toStdString();
    // Scans are numbered from 0 in this message: the empty scan was written second and is reported
    // as 1.
    EXPECT_TRUE(text.contains(QStringLiteral("hole.e57 (Scan #1): scan 1 has no points")))
        << text.toStdString();

    // Removing a file takes its scans off the count, without reading the others again.
    files->manageFiles({q(site / "trio.ptx")}, ScanFileList::Remove);
    // The three scans of trio.ptx go: 8 - 3 = 5.
    EXPECT_EQ(files->scanCount(), 5);
    files->manageFiles(page->filePaths(), ScanFileList::Remove);
    EXPECT_EQ(files->scanCount(), 0);
    EXPECT_FALSE(page->isComplete());
}

TEST_F(ProjectDialogsTest, ChoosersStartWhereTheLastChoiceWasAndListInNaturalOrder) {
    TolvTest::RecordingDialogs dialogs;
    writeFile(dir / "site" / "scan10.ply", kOnePointPly);
    writeFile(dir / "site" / "day2" / "scan2.ply", kOnePointPly);
    writeFile(dir / "site" / "notes.doc", "text");
    writeFile(dir / "site" / ".hidden.ply", kOnePointPly);
    // Stored before the dialog is built; it is the folder in which the first chooser has to open.
    settings().set("Directories", "Project", q(dir).toStdString());
    AddFilesDialog dialog(nullptr);

    dialogs.answerFile(q(dir / "site"));
    dialog.fileList()->addDirectoryButton()->click();
    EXPECT_EQ(dialogs.shown[0].dir, q(dir));
    // Two of the four files are taken: the subfolder is searched as well, while notes.doc and the
    // file with a leading dot are passed over without a row.
    EXPECT_EQ(dialog.filePaths(), QStringList({q(dir / "site" / "day2" / "scan2.ply"),
                                               q(dir / "site" / "scan10.ply")}));
    // The folder's parent is where the next chooser starts.
    EXPECT_EQ(settings().value("Directories", "Project"), q(dir));

    {
        // An E57 of one point, written by the scan writer.
        fs::create_directories(dir / "other");
        // Declared ahead of the writer in the same block, so the coordinates are still there when
        // write() runs, whether or not the writer took a copy.
        const double point[3] = {1.0, 2.0, 3.0};
        std::unique_ptr<TolvIO::IMeshWriter> writer(TolvIO::CreateMeshWriter(nullptr));
        writer->setPoints({point, 3, 1});
        ASSERT_TRUE(writer->write((dir / "other" / "x.e57").u8string().c_str(), ""));
    }
    dialogs.answerFiles({q(dir / "other" / "x.e57")});
    dialog.fileList()->addFilesButton()->click();
    // Entry 0 is the folder chooser from above, entry 1 the file chooser.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // Patterns separated by blanks, as Qt's dialog reads them.
    EXPECT_TRUE(
        dialogs.shown[1].filter.startsWith(QStringLiteral("All supported formats (*.e57 *.")));
    // In a Qt filter string blanks separate the patterns of one filter and a double semicolon
    // separates whole filters, so no semicolon may turn up inside this one.
    EXPECT_FALSE(dialogs.shown[1].filter.contains(QLatin1Char(';')));
    // For chosen files the folder that holds them is stored, here other, whereas choosing the
    // folder site stored the level above it.
    EXPECT_EQ(settings().value("Directories", "Project"), q(dir / "other"));
    // The second addition joins the first: 2 + 1 = 3.
    EXPECT_EQ(dialog.filePaths().size(), 3);
}

// ---- new-project wizard ----

TEST_F(ProjectDialogsTest, ProjectNameCannotLeaveTheFolderOrLookLikeAnAutosave) {
    TolvTest::RecordingDialogs dialogs;
    ProjectWizard wizard(nullptr);
    auto* page =
        qobject_cast<ProjectWizardSettingsPage*>(wizard.page(ProjectWizard::SettingsPageId));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->subTitle(), QStringLiteral("Set up the project."));
    // The leading tildes are removed as soon as the text is set, without waiting for
    // validatePage().
    page->projectNameEdit()->setText(QStringLiteral("~~autosave"));
    EXPECT_EQ(page->projectNameEdit()->text(), QStringLiteral("autosave"));

    // Neither folder exists yet, which lets the check after the loop show that refused names
    // create nothing.
    page->setProjectPath(q(dir / "new" / "deeper"));
    for (const char* name : {"../up", "a/b", ".."}) {
        // Cleared in each round, so the count of one box below holds for each name by itself.
        dialogs.shown.clear();
        page->projectNameEdit()->setText(QString::fromLatin1(name));
        EXPECT_FALSE(page->validatePage()) << name;
        ASSERT_EQ(dialogs.shown.size(), 1u) << name;
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Invalid Name"));
    }
    // The name has to be checked before the folder is made; the other way round, a refused name
    // would leave folders behind.
    EXPECT_FALSE(fs::exists(dir / "new"));

    // A missing folder is made; the choices become the next project's defaults.
    page->projectNameEdit()->setText(QStringLiteral("New Project"));
    page->accuracySpinBox()->setValue(0.005);
    page->unitComboBox()->setCurrentText(QStringLiteral("in"));
    // A successful validation both makes the folder and stores the path, accuracy and unit that
    // are read back below.
    EXPECT_TRUE(page->validatePage());
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_EQ(settings().value("Directories", "Save"), q(dir / "new" / "deeper"));
    EXPECT_DOUBLE_EQ(settings().getDouble("Workspace", "Accuracy"), 0.005);
    EXPECT_EQ(settings().value("Workspace", "UnitOfMeasurement"), QStringLiteral("in"));

    // An existing project file is only replaced after Yes.
    writeFile(dir / "new" / "deeper" / "New Project.xml", "<old/>");
    dialogs.shown.clear();
    // With No the page stays invalid, so the wizard does not move on and the file is not given up.
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(page->validatePage());
    EXPECT_EQ(dialogs.texts(),
              QStringList({QStringLiteral("'%1' already exists.\nDo you want to replace it?")
                               .arg(q(dir / "new" / "deeper" / "New Project.xml"))}));
}

TEST_F(ProjectDialogsTest, SummaryShowsNamesAndPathsAsText) {
    // The name holds characters that mean something in HTML. Windows does not allow < and > in
    // file names, so the test needs another file system.
    writeFile(dir / "a&b <1>.ply", kOnePointPly);
    ProjectWizard wizard(nullptr);
    auto* settingsPage =
        qobject_cast<ProjectWizardSettingsPage*>(wizard.page(ProjectWizard::SettingsPageId));
    auto* filesPage =
        qobject_cast<ProjectWizardAddFilesPage*>(wizard.page(ProjectWizard::AddFilesPageId));
    auto* summary =
        qobject_cast<ProjectWizardSummaryPage*>(wizard.page(ProjectWizard::SummaryPageId));
    settingsPage->setProjectPath(q(dir));
    settingsPage->projectNameEdit()->setText(QStringLiteral("<b>site</b>"));
    EXPECT_FALSE(filesPage->isComplete());
    filesPage->fileList()->manageFiles({q(dir / "a&b <1>.ply")}, ScanFileList::Add);
    EXPECT_TRUE(filesPage->isComplete());
    EXPECT_EQ(wizard.field(QStringLiteral("filePaths")).toStringList(),
              QStringList({q(dir / "a&b <1>.ply")}));
    // QWizard calls this when the page is entered. The test does not step through the pages, so it
    // makes the call itself, after the other two pages are filled.
    summary->initializePage();
    // The plain text is what is left after rendering. Had the name gone in unescaped, <b>site</b>
    // would have become a bold "site" and the search for the tags would fail.
    const QString shown = summary->view()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>site</b>")));
    EXPECT_TRUE(shown.contains(q(dir / "a&b <1>.ply")));
}

// ---- units of measurement ----

TEST_F(ProjectDialogsTest, UnitsDifferOnlyBeyondLetterCaseAndHoldNoSeparator) {
    TolvTest::RecordingDialogs dialogs;
    // Two separators in a row stand for an empty unit, which is an entry like the others and has
    // to survive loading and saving.
    settings().set("Application", "UnitOfMeasurementList", std::string("m;;in"));
    EditUnitsOfMeasurementDialog dialog(nullptr);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "", "in"}));
    // Dropped without a box, because m is already there and letter case does not count. The next
    // one is trimmed to ft and added.
    dialog.addTypedUnit(QStringLiteral("M"));
    dialog.addTypedUnit(QStringLiteral("  ft "));
    EXPECT_TRUE(dialogs.shown.empty());
    // The list is stored joined by semicolons, so this entry would come back as two units; it is
    // refused with a box.
    dialog.addTypedUnit(QStringLiteral("cm;mm"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "", "in", "ft"}));

    // Removing matches without regard to case; with nothing selected, only Cancel is left.
    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    // Row 3 is ft, the unit added above.
    dialog.list()->setCurrentRow(3);
    EXPECT_TRUE(ok->isEnabled());
    dialog.manageUnitOfMeasurement(QStringLiteral("FT"), EditUnitsOfMeasurementDialog::Remove);
    // Removing a row can leave the selection on a neighbour, so it is cleared explicitly before
    // the buttons are checked.
    dialog.list()->clearSelection();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.removeButton()->isEnabled());

    dialog.accept();
    // M was ignored and ft was added and removed again, so accepting writes back the list it
    // started from, empty unit included.
    EXPECT_EQ(settings().value("Application", "UnitOfMeasurementList"), QStringLiteral("m;;in"));
}

TEST_F(ProjectDialogsTest, CancelledUnitsLeaveTheSetting) {
    EditUnitsOfMeasurementDialog dialog(nullptr);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "in"}));
    dialog.addTypedUnit(QStringLiteral("mm"));
    // Typed units live in the dialog until accept() stores them; rejecting drops mm.
    dialog.reject();
    EXPECT_EQ(settings().value("Application", "UnitOfMeasurementList"), QStringLiteral("m;in"));
}

}  // namespace
