#include "app/settings/settings.h"
#include "gui/dialogs/addfilesdialog.h"
#include "gui/dialogs/editunitsofmeasurementdialog.h"
#include "gui/dialogs/scanfilelist.h"
#include "gui/wizards/projectwizard.h"
#include "gui/wizards/projectwizardaddfilespage.h"
#include "gui/wizards/projectwizardsettingspage.h"
#include "gui/wizards/projectwizardsummarypage.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ProjectDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
        dir = TolvTest::scratchFolder("projectdialogs");
    }
    Settings& settings() { return *app->settings(); }
    static QStringList texts(const QListWidget* list) {
        QStringList all;
        for (int row = 0; row < list->count(); ++row) all << list->item(row)->text();
        return all;
    }

    Application* app = nullptr;
    fs::path dir;
};

// ---- scan file lists ----

TEST_F(ProjectDialogsTest, FilesAreListedOncePerFileWithLetterCaseCounting) {
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    writeFile(dir / "Scan.ply", "ply\n");
    writeFile(dir / "scan.ply", "ply\n");
    AddFilesDialog dialog(nullptr);
    ScanFileList* files = dialog.fileList();
    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(files->stack()->currentIndex(), 0);

    files->manageFiles({q(dir / "Scan.ply"), q(dir / "Scan.ply")}, ScanFileList::Add);
    EXPECT_TRUE(log.contains("AddFileDialog: Removed 1 duplicate(s)..."));
    EXPECT_EQ(texts(files->list()), QStringList({"Scan.ply (1 Scan(s))"}));
    EXPECT_EQ(files->list()->item(0)->toolTip(), q(dir / "Scan.ply"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(files->stack()->currentIndex(), 1);

    // Another file on this file system, though its name differs only in case.
    files->manageFiles({q(dir / "scan.ply")}, ScanFileList::Add);
    // The same file spelled another way is already listed.
    const QString again = q(dir / "." / "Scan.ply");
    files->manageFiles({again}, ScanFileList::Add);
    EXPECT_EQ(dialog.filePaths(), QStringList({q(dir / "Scan.ply"), q(dir / "scan.ply")}));
    EXPECT_TRUE(log.has(1, again.toStdString() + " discarded..."));
    EXPECT_TRUE(dialogs.shown.empty());

    // Removing everything shows the picture and disables OK.
    files->manageFiles(dialog.filePaths(), ScanFileList::Remove);
    EXPECT_EQ(files->list()->count(), 0);
    EXPECT_EQ(files->stack()->currentIndex(), 0);
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(ProjectDialogsTest, UnreadableFilesAreLeftOutWithOnePluginNotice) {
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    writeFile(dir / "a.fls", "vendor");
    writeFile(dir / "b.fls", "vendor");
    writeFile(dir / "c.ply", "not a ply");
    AddFilesDialog dialog(nullptr);
    dialog.fileList()->manageFiles({q(dir / "a.fls"), q(dir / "b.fls"), q(dir / "c.ply")},
                                   ScanFileList::Add);
    EXPECT_EQ(dialog.fileList()->list()->count(), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Plug-in Required"));
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral(">plug-in</a>")));
    EXPECT_TRUE(log.contains("'a.fls' requires the Tolvek FARO plugin"));
}

TEST_F(ProjectDialogsTest, ChoosersStartWhereTheLastChoiceWasAndListInNaturalOrder) {
    TolvTest::RecordingDialogs dialogs;
    writeFile(dir / "site" / "scan10.ply", "ply\n");
    writeFile(dir / "site" / "day2" / "scan2.ply", "ply\n");
    writeFile(dir / "site" / "notes.doc", "text");
    writeFile(dir / "site" / ".hidden.ply", "ply\n");
    settings().set("Directories", "Project", q(dir).toStdString());
    AddFilesDialog dialog(nullptr);

    dialogs.answerFile(q(dir / "site"));
    dialog.fileList()->addDirectoryButton()->click();
    EXPECT_EQ(dialogs.shown[0].dir, q(dir));
    EXPECT_EQ(dialog.filePaths(), QStringList({q(dir / "site" / "day2" / "scan2.ply"),
                                               q(dir / "site" / "scan10.ply")}));
    // The folder's parent is where the next chooser starts.
    EXPECT_EQ(settings().value("Directories", "Project"), q(dir));

    writeFile(dir / "other" / "x.e57", "ASTM-E57");
    dialogs.answerFiles({q(dir / "other" / "x.e57")});
    dialog.fileList()->addFilesButton()->click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // Patterns separated by blanks, as Qt's dialog reads them.
    EXPECT_TRUE(
        dialogs.shown[1].filter.startsWith(QStringLiteral("All supported formats (*.e57 *.")));
    EXPECT_FALSE(dialogs.shown[1].filter.contains(QLatin1Char(';')));
    EXPECT_EQ(settings().value("Directories", "Project"), q(dir / "other"));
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
    page->projectNameEdit()->setText(QStringLiteral("~~autosave"));
    EXPECT_EQ(page->projectNameEdit()->text(), QStringLiteral("autosave"));

    page->setProjectPath(q(dir / "new" / "deeper"));
    for (const char* name : {"../up", "a/b", ".."}) {
        dialogs.shown.clear();
        page->projectNameEdit()->setText(QString::fromLatin1(name));
        EXPECT_FALSE(page->validatePage()) << name;
        ASSERT_EQ(dialogs.shown.size(), 1u) << name;
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Invalid Name"));
    }
    EXPECT_FALSE(fs::exists(dir / "new"));

    // A missing folder is made; the choices become the next project's defaults.
    page->projectNameEdit()->setText(QStringLiteral("New Project"));
    page->accuracySpinBox()->setValue(0.005);
    page->unitComboBox()->setCurrentText(QStringLiteral("in"));
    EXPECT_TRUE(page->validatePage());
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_EQ(settings().value("Directories", "Save"), q(dir / "new" / "deeper"));
    EXPECT_DOUBLE_EQ(settings().getDouble("Workspace", "Accuracy"), 0.005);
    EXPECT_EQ(settings().value("Workspace", "UnitOfMeasurement"), QStringLiteral("in"));

    // An existing project file is only replaced after Yes.
    writeFile(dir / "new" / "deeper" / "New Project.xml", "<old/>");
    dialogs.shown.clear();
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(page->validatePage());
    EXPECT_EQ(dialogs.texts(),
              QStringList({QStringLiteral("'%1' already exists.\nDo you want to replace it?")
                               .arg(q(dir / "new" / "deeper" / "New Project.xml"))}));
}

TEST_F(ProjectDialogsTest, SummaryShowsNamesAndPathsAsText) {
    writeFile(dir / "a&b <1>.ply", "ply\n");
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
    summary->initializePage();
    const QString shown = summary->view()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>site</b>")));
    EXPECT_TRUE(shown.contains(q(dir / "a&b <1>.ply")));
}

// ---- units of measurement ----

TEST_F(ProjectDialogsTest, UnitsDifferOnlyBeyondLetterCaseAndHoldNoSeparator) {
    TolvTest::RecordingDialogs dialogs;
    settings().set("Application", "UnitOfMeasurementList", std::string("m;;in"));
    EditUnitsOfMeasurementDialog dialog(nullptr);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "", "in"}));
    dialog.addTypedUnit(QStringLiteral("M"));
    dialog.addTypedUnit(QStringLiteral("  ft "));
    EXPECT_TRUE(dialogs.shown.empty());
    dialog.addTypedUnit(QStringLiteral("cm;mm"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "", "in", "ft"}));

    // Removing matches without regard to case; with nothing selected, only Cancel is left.
    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    dialog.list()->setCurrentRow(3);
    EXPECT_TRUE(ok->isEnabled());
    dialog.manageUnitOfMeasurement(QStringLiteral("FT"), EditUnitsOfMeasurementDialog::Remove);
    dialog.list()->clearSelection();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.removeButton()->isEnabled());

    dialog.accept();
    EXPECT_EQ(settings().value("Application", "UnitOfMeasurementList"), QStringLiteral("m;;in"));
}

TEST_F(ProjectDialogsTest, CancelledUnitsLeaveTheSetting) {
    EditUnitsOfMeasurementDialog dialog(nullptr);
    EXPECT_EQ(texts(dialog.list()), QStringList({"m", "in"}));
    dialog.addTypedUnit(QStringLiteral("mm"));
    dialog.reject();
    EXPECT_EQ(settings().value("Application", "UnitOfMeasurementList"), QStringLiteral("m;in"));
}

}  // namespace
