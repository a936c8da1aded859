/*
 * Runs the group export dialog against real scan files in a scratch folder. Groups go into the
 * application's workspace document, a dialog is built and accepted in code, and the test then
 * looks at the written files, the log, the recorded message boxes and whether the dialog closed.
 * The services struct is the seam for replacing the writer or the scan conversion; it must be
 * filled before makeDialog, which hands it to the dialog. In the result codes per group, 1 means
 * cancelled. A dialog whose export fails or is cancelled stays open.
 */
#include "app/cache/pointcloudcache.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/export/exportgroupsdialog.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/gui/exportfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ExportFixtures::addScan;
using ExportFixtures::FailingWriter;

// fromStdString reads UTF-8, so the path is passed on as u8string and not in the platform's narrow
// encoding.
QString q(const fs::path& p) {
    return QString::fromStdString(p.u8string());
}

// Gives the row in exportFormats, which is also the combo box row. An unknown extension gives -1,
// so callers that turn the result into an array index must pass a known one.
int formatIndex(const char* extension) {
    for (size_t row = 0; row < exportFormats.size(); ++row)
        if (std::string(exportFormats[row].extension) == extension) return int(row);
    return -1;
}

class ExportGroupsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        folder = TolvTest::scratchFolder("exportdialog");
        services.cache = &cache;
        services.producerName = "TVK Lumarin";
    }

    // A project group of `scans` small native scans.
    TolvOmbrin::ScansGroup* addGroup(const std::string& name, int scans) {
        // The running seed gives each scan its own data folder and its own points, so two groups
        // can both hold an "s0.kcl". Once this local shared pointer is gone, the returned raw
        // pointer relies on the document's hold on the group.
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
        for (int s = 0; s < scans; ++s)
            addScan(*group, folder / "data" / std::to_string(seed),
                    {"s" + std::to_string(s) + ".kcl", 120, 30, 3, seed++},
                    ExportFixtures::rigid(0.2 * s, {double(s), 0, 0}));
        WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
        doc.insertGroup(doc.groupCount(), group);
        return group.get();
    }

    // The dialog is shown so that isVisible() can tell a closed dialog from one kept open. No
    // group is chosen here: a lone group is preselected, but with several the test must pick a row
    // before accept().
    std::unique_ptr<ExportGroupsDialog> makeDialog(const fs::path& out, const char* extension) {
        auto dialog = std::make_unique<ExportGroupsDialog>();
        dialog->setServices(services);
        dialog->setExportPath(q(out));
        dialog->formatComboBox->setCurrentIndex(formatIndex(extension));
        dialog->show();
        return dialog;
    }

    fs::path folder;
    PointCloudCache cache{0};
    ExportServices services;
    unsigned seed = 1;
    TolvTest::LogCapture log;
};

TEST_F(ExportGroupsDialogTest, GroupChoiceAndPathEnableOk) {
    // Groups without scans are enough, as this test never starts an export.
    addGroup("North", 0);
    {
        ExportGroupsDialog dialog;
        QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
        // One group: no "All Groups", the group is chosen; OK waits for a path only.
        EXPECT_EQ(dialog.groupComboBox->count(), 1);
        EXPECT_EQ(dialog.groupComboBox->currentIndex(), 0);
        dialog.exportPathLineEdit->clear();
        EXPECT_FALSE(ok->isEnabled());
        // The field shows the cleaned path, "b" for "a/../b", while the setting keeps the text as
        // given.
        dialog.setExportPath(q(folder / "a" / ".." / "b"));
        EXPECT_EQ(dialog.exportPathLineEdit->text(), q(folder / "b"));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(guiTestApplication().settings()->getString("Directories", "Export"),
                  (folder / "a" / ".." / "b").u8string());
        EXPECT_EQ(dialog.formatComboBox->currentIndex(), 0);
        EXPECT_EQ(dialog.windowTitle(), "Export Groups");
    }
    addGroup("South", 0);
    ExportGroupsDialog dialog;
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
    // The last folder comes back from the settings.
    EXPECT_EQ(dialog.exportPathLineEdit->text(), q(folder / "b"));
    // Two groups and the "All Groups" row make three entries. The path is already filled in, so
    // the missing choice, row -1, alone keeps OK disabled.
    EXPECT_EQ(dialog.groupComboBox->count(), 3);
    EXPECT_EQ(dialog.groupComboBox->itemText(2), "All Groups");
    EXPECT_EQ(dialog.groupComboBox->currentIndex(), -1);
    EXPECT_FALSE(ok->isEnabled());
    dialog.groupComboBox->setCurrentIndex(2);
    EXPECT_TRUE(ok->isEnabled());

    // Browse: a cancelled chooser changes nothing, an answer becomes the path.
    TolvTest::RecordingDialogs dialogs;
    // No answer is queued yet, which the recorder plays as a cancelled chooser; it is still
    // recorded, hence the two entries at the end.
    dialog.onBrowseButtonClicked();
    EXPECT_EQ(dialog.exportPathLineEdit->text(), q(folder / "b"));
    dialogs.answerFile(q(folder));
    dialog.onBrowseButtonClicked();
    EXPECT_EQ(dialog.exportPathLineEdit->text(), q(folder));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, TolvTest::RecordingDialogs::Shown::Directory);
}

TEST_F(ExportGroupsDialogTest, FormatsEnableTheirOptionsAndMergeLocksDecimate) {
    addGroup("North", 0);
    ExportGroupsDialog dialog;
    struct Case {
        const char* extension;
        bool colours, normals, binary;
    };
    const Case cases[] = {{".kdv", false, false, false}, {".ply", true, true, true},
                          {".xyz", false, false, false}, {".txt", true, true, false},
                          {".las", true, false, false},  {".e57", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        dialog.formatComboBox->setCurrentIndex(formatIndex(c.extension));
        EXPECT_EQ(dialog.exportColorsCheckBox->isEnabled(), c.colours);
        EXPECT_EQ(dialog.exportNormalsCheckBox->isEnabled(), c.normals);
        EXPECT_EQ(dialog.binaryEncodingCheckBox->isEnabled(), c.binary);
        // All three stay checked; a disabled option is off for the writer.
        EXPECT_TRUE(dialog.exportColorsCheckBox->isChecked());
        // currentOptions() must combine the tick with the enabled state: for ".xyz" the boxes stay
        // ticked, yet all three options come out false.
        const ExportOptions options = dialog.currentOptions();
        EXPECT_EQ(options.colors, c.colours);
        EXPECT_EQ(options.normals, c.normals);
        EXPECT_EQ(options.binary, c.binary);
    }

    EXPECT_FALSE(dialog.decimateCheckBox->isChecked());
    EXPECT_FALSE(dialog.decimationSpinBox->isEnabled());
    EXPECT_EQ(dialog.decimationSpinBox->value(), 50);
    EXPECT_EQ(dialog.decimationSpinBox->maximum(), 4000);
    // Merging forces decimation on and locks its check box while the spin box stays editable;
    // ending the merge returns the box to its earlier unticked state.
    dialog.mergeScansCheckBox->setChecked(true);
    EXPECT_TRUE(dialog.decimateCheckBox->isChecked());
    EXPECT_FALSE(dialog.decimateCheckBox->isEnabled());
    EXPECT_TRUE(dialog.decimationSpinBox->isEnabled());
    dialog.mergeScansCheckBox->setChecked(false);
    EXPECT_FALSE(dialog.decimateCheckBox->isChecked());
    EXPECT_TRUE(dialog.decimateCheckBox->isEnabled());
    EXPECT_FALSE(dialog.decimationSpinBox->isEnabled());
}

TEST_F(ExportGroupsDialogTest, ReplaceQuestionGuardsExistingFiles) {
    TolvOmbrin::ScansGroup* north = addGroup("North", 2);
    const fs::path out = folder / "new" / "out";  // created with its parents by OK
    auto dialog = makeDialog(out, ".las");
    {
        // Scoped by itself, so that the closing message of this first export is not counted among
        // the boxes checked below.
        TolvTest::RecordingDialogs finished;  // the closing message
        dialog->accept();
    }
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    const fs::path first = out / "North" / "s0.las";
    ASSERT_TRUE(fs::exists(first));
    // Text and time stamp are both kept, as a rewrite with the same bytes would show in the stamp
    // alone.
    const std::string before = TolvTest::readText(first);
    const auto stamp = fs::last_write_time(first);

    TolvTest::RecordingDialogs dialogs;
    // One No is for the direct exportWithWriter call, the other for accept().
    dialogs.answer(QMessageBox::No);
    dialogs.answer(QMessageBox::No);
    auto again = makeDialog(out, ".las");
    EXPECT_EQ(again->exportWithWriter({north}, exportFormats[size_t(formatIndex(".las"))]),
              std::vector<int8_t>{1});
    log.clear();
    again->accept();
    EXPECT_TRUE(again->isVisible());
    EXPECT_NE(again->result(), QDialog::Accepted);
    // Two questions and nothing else: a refusal brings neither a failure box nor a closing
    // message.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "");
    EXPECT_EQ(dialogs.shown[1].text,
              "One or more files already exist.\nDo you want to replace them?");
    EXPECT_EQ(dialogs.shown[1].buttons.size(), 2);
    EXPECT_TRUE(log.has(1, "Operation canceled by user."));
    EXPECT_FALSE(log.contains("Export Failed"));
    EXPECT_EQ(TolvTest::readText(first), before);
    EXPECT_EQ(fs::last_write_time(first), stamp);

    // Yes replaces them and the dialog closes, saying where the files are.
    dialogs.answer(QMessageBox::Yes);
    // The question and the closing message raise the count from 2 to 4.
    again->accept();
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(dialogs.shown.size(), 4u);
}

// A finished export says where its files are (one folder per group for the writer formats,
// the ".kdv" files for the native one), and the next export offers the format used last.
TEST_F(ExportGroupsDialogTest, AFinishedExportSaysWhereItsFilesAreAndTheFormatIsKept) {
    addGroup("North", 1);
    addGroup("South", 1);
    struct Case {
        const char* extension;
        QStringList places;
    };
    const fs::path out = folder / "out";
    const Case cases[] = {
        {".las", {q(out / "North"), q(out / "South")}},
        {".kdv", {q(out / "North.kdv"), q(out / "South.kdv")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        auto dialog = makeDialog(out, c.extension);
        dialog->groupComboBox->setCurrentIndex(2);  // All Groups
        TolvTest::RecordingDialogs dialogs;
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << log.text();
        // Both formats write into the same folder, but their file names do not clash, so the one
        // recorded box is the closing message and not a replace question.
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Information);
        for (const QString& place : c.places)
            EXPECT_TRUE(dialogs.shown[0].text.contains(QDir::toNativeSeparators(place)))
                << dialogs.shown[0].text.toStdString();
        // ".las" runs first and ".kdv" second, so a fresh dialog must show the newer choice each
        // time and not merely the first one stored.
        ExportGroupsDialog next;
        EXPECT_EQ(next.formatComboBox->currentIndex(), formatIndex(c.extension));
    }
}

TEST_F(ExportGroupsDialogTest, FailedGroupKeepsTheDialogOpenAndOthersAreWritten) {
    addGroup("North", 3);
    addGroup("South", 1);
    const fs::path out = folder / "out";
    int writes = 0;
    // The count lives outside the writers, so it carries on when a new one is created. Write 1 is
    // North's s0, write 2 is s1 and fails, s2 is never tried and write 3 is South's s0.
    services.createWriter = [&writes]() { return new FailingWriter(&writes, 2); };
    auto dialog = makeDialog(out, ".ply");
    dialog->groupComboBox->setCurrentIndex(2);  // All Groups

    TolvTest::RecordingDialogs dialogs;
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.texts(), QStringList({"Unable to export one or more groups.\nCheck the Log "
                                            "for more information."}));
    EXPECT_EQ(dialogs.shown[0].title, "Export Failed");
    // The group's own line names the scan; the dialog names the group.
    EXPECT_EQ(log.count(1, "Unable to export North."), 1) << log.text();
    EXPECT_EQ(log.count(1, "/s1.kcl'."), 1);
    EXPECT_EQ(log.count("Unable to export South."), 0);
    // A failed write ends its own group but leaves the finished file in place, and the next group
    // still runs.
    EXPECT_TRUE(fs::exists(out / "North" / "s0.ply"));
    EXPECT_FALSE(fs::exists(out / "North" / "s1.ply"));
    EXPECT_FALSE(fs::exists(out / "North" / "s2.ply"));
    EXPECT_TRUE(fs::exists(out / "South" / "s0.ply"));
}

// A group whose scans hold no points writes nothing: the run fails for it instead of
// finishing with a box that names a file which does not exist.
TEST_F(ExportGroupsDialogTest, AGroupWithoutPointsIsReportedAsNotExported) {
    auto hollow = std::make_shared<TolvOmbrin::ScansGroup>("Hollow");
    // The scan file is written, but with zero main and zero dense points.
    addScan(*hollow, folder / "data" / "hollow", {"z.kcl", 0, 0, 3, 9},
            Eigen::Matrix4d::Identity());
    WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
    doc.insertGroup(doc.groupCount(), hollow);
    const fs::path out = folder / "out";
    for (const char* extension : {".kdv", ".ply"}) {
        SCOPED_TRACE(extension);
        // The log is cleared per format, since the counts of exactly 1 would otherwise include the
        // ".kdv" pass.
        log.clear();
        auto dialog = makeDialog(out, extension);
        dialog->groupComboBox->setCurrentIndex(0);
        TolvTest::RecordingDialogs dialogs;
        dialog->accept();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "Export Failed");
        EXPECT_EQ(log.count(1, "The group 'Hollow' holds no points; nothing was exported."), 1)
            << log.text();
        EXPECT_EQ(log.count(1, "Unable to export Hollow."), 1);
    }
    EXPECT_FALSE(fs::exists(out / "Hollow.kdv"));
    EXPECT_FALSE(fs::exists(out / "Hollow" / "z.ply"));
}

TEST_F(ExportGroupsDialogTest, ExceptionOutsideTheGroupsIsCaughtAndReported) {
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("Raw");
    // This test does not create raw.e57; the scan has to go through the conversion first, and the
    // replaced converter throws without reading it.
    group->addScan(
        std::make_shared<TolvOmbrin::Scan>(group.get(), (folder / "raw.e57").u8string(), 0));
    guiTestApplication().workspaceDocument()->insertGroup(0, group);
    services.convertScans = [](const std::vector<TolvOmbrin::Scan*>&) -> std::vector<char> {
        throw std::runtime_error("converter broke");
    };
    auto dialog = makeDialog(folder / "out", ".kdv");
    TolvTest::RecordingDialogs dialogs;
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.at(0).title, "Export Failed");
    EXPECT_TRUE(log.contains("Exception occurred: converter broke.")) << log.text();
}

TEST_F(ExportGroupsDialogTest, CancelledConversionIsReportedAsCancelledNotFailed) {
    // The conversion answers 1 for a scan left unconverted by the user's cancel: every group
    // of the run is "cancelled" (code 1), nothing is written and no failure is shown.
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("Raw");
    group->addScan(
        std::make_shared<TolvOmbrin::Scan>(group.get(), (folder / "raw.e57").u8string(), 0));
    guiTestApplication().workspaceDocument()->insertGroup(0, group);
    // A scan that is native already, to show that the cancel also reaches a group with nothing to
    // convert.
    TolvOmbrin::ScansGroup* native = addGroup("Native", 1);
    services.convertScans = [](const std::vector<TolvOmbrin::Scan*>& scans) {
        return std::vector<char>(scans.size(), 1);
    };
    for (const char* extension : {".kdv", ".ply"}) {
        SCOPED_TRACE(extension);
        // extension + 1 skips the dot, so each format has its own folder, such as out/kdv.
        const fs::path out = folder / "out" / (extension + 1);
        auto dialog = makeDialog(out, extension);
        dialog->groupComboBox->setCurrentIndex(2);  // All Groups
        TolvTest::RecordingDialogs dialogs;
        log.clear();
        const ExportFormat& format = exportFormats[size_t(formatIndex(extension))];
        // The direct call exposes the codes per group; accept() then goes through a second
        // cancelled run to show the log and the dialog's state.
        const std::vector<int8_t> codes =
            format.extension == std::string(".kdv")
                ? dialog->exportNative({group.get(), native}, format)
                : dialog->exportWithWriter({group.get(), native}, format);
        EXPECT_EQ(codes, (std::vector<int8_t>{1, 1}));
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.texts().join("|").toStdString();
        EXPECT_TRUE(log.has(1, "Operation canceled by user.")) << log.text();
        EXPECT_FALSE(log.contains("Unable to export")) << log.text();
        EXPECT_FALSE(fs::exists(out / "Native" / "s0.ply"));
        EXPECT_FALSE(fs::exists(out / "Native.kdv"));
    }
}

TEST_F(ExportGroupsDialogTest, GroupNamesNeverLeaveTheExportFolder) {
    // From folder/deep/out, "../../Outside" would resolve to folder/Outside, which is why that
    // path is checked at the end.
    addGroup("../../Outside", 1);
    addGroup("..", 1);
    addGroup("../../outside", 1);
    const fs::path out = folder / "deep" / "out";
    auto dialog = makeDialog(out, ".xyz");
    // With three groups, row 3 is "All Groups".
    dialog->groupComboBox->setCurrentIndex(3);
    // Merging gives one file per group, named after the group like its folder.
    dialog->mergeScansCheckBox->setChecked(true);
    TolvTest::RecordingDialogs dialogs;
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << log.text();
    // Slashes become underscores, ".." alone becomes "Group", and the third name gets " (2)"
    // because it differs from the first in case alone and would share its folder on a
    // case-insensitive file system.
    EXPECT_TRUE(fs::exists(out / ".._.._Outside" / ".._.._Outside.xyz"));
    EXPECT_TRUE(fs::exists(out / "Group" / "Group.xyz"));
    EXPECT_TRUE(fs::exists(out / ".._.._outside (2)" / ".._.._outside (2).xyz"));
    // Nothing beside the export folder.
    int entries = 0;
    // filename() of a listed entry is not empty, so each entry counts and the total of 1 is the
    // "out" folder.
    for (const auto& entry : fs::directory_iterator(folder / "deep"))
        entries += bool(entry.path().filename() != "");
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(fs::exists(folder / "Outside"));
}

}  // namespace
