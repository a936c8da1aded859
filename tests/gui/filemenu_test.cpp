/*
 * Drives the File menu's actions and project functions against real files in a scratch folder and
 * checks the document, the undo stack, the disk and the dialogs that were shown. A fixture builds
 * the menu on the test application, whose document, undo stack and settings the menu works on, so
 * the state is reset before a test starts. Tests that expect dialogs create a recorder first,
 * queue the answers, and then trigger the action, because a dialog takes its answer while the
 * action is still running. Whether something was written, refused or left alone is judged by
 * reading the files back. A derived fixture adds a project folder littered with temporary files,
 * used for the clean-up that opening performs.
 */
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlreader.h"
#include "app/cache/pointcloudcache.h"
#include "app/conversion/conversiondriver.h"
#include "app/scanfiles/scanfilesupport.h"
#include "gui/menus/filemenu.h"
#include "gui/scenetree/groupstreemodel.h"
#include "platform/tolvio/meshreader.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/multiscanfiles.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/shareddata.h"

#include <QAction>
#include <QApplication>
#include <QLockFile>
#include <QSysInfo>
#include <QMainWindow>
#include <QTimer>
#include <QUndoStack>
#include <QWizard>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// These texts are compared whole with what the dialogs recorded, so a changed wording or line
// break in the program has to be repeated here.
const QString kSaveQuestion = QStringLiteral("Save changes to the current project?");
const QString kSaveError = QStringLiteral(
    "There was an error saving the project.\nPlease check the log for more "
    "information.");
const QString kLoadError = QStringLiteral(
    "There was an error loading the project.\nPlease check the log for more "
    "information.");
const QString kUpgradeQuestion =
    QStringLiteral("A new project version is available and it must be upgraded.\nContinue?");

// Both the paths handed to the menu and the paths expected back go through this one conversion, so
// the two sides compare as equal strings.
QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// A PLY file of one point: the smallest file the scan reader lists as readable.
const char* const kOnePointPly =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n0 0 1\n";

// Creates the parent folders first, because opening a stream does not. The stream is a temporary
// that closes at the end of the statement, so the bytes are in the file when the function returns.
// An existing file is replaced, and binary mode keeps line ends as given.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// State shared by the tests of this file: the application, a scratch folder and a menu on a host
// widget. The helpers change the document and the undo stack separately, so a test can have groups
// without changes or changes without groups.
class FileMenuTest : public ::testing::Test {
protected:
    // The order matters: Qt allows no widget before the application object exists, so the host is
    // made here and not as a member initialiser. The application is reset before the menu is
    // built, so the menu starts from an empty project.
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
        dir = TolvTest::scratchFolder("filemenu");
        host = std::make_unique<QWidget>();
        menu = new FileMenu(host.get());
    }
    // The upgrader is stored in the application, which outlives the fixture. Some tests install a
    // lambda that refers to their local variables, so it must not stay behind for the next test.
    void TearDown() override { app->setProjectUpgrader({}); }

    WorkspaceDocument& document() { return *app->workspaceDocument(); }
    QUndoStack& stack() { return *app->undoStack(); }
    // Inserts straight into the document and not through an undo command, so the stack stays
    // clean: after this call alone, Save is still disabled. The scan's path need not exist, since
    // nothing here reads it.
    void addGroup(const std::string& name = "G") {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
        group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(), "/scans/a.e57", 0));
        document().insertGroup(document().groupCount(), group);
    }
    // An empty command makes the stack unclean and leaves the document as it is. The stack takes
    // ownership of it.
    void change() { stack().push(new QUndoCommand(QStringLiteral("change"))); }
    // Triggers File > Exit inside the application's event loop, as in the running program, and
    // says whether it ended that loop. A quit asked for while no loop runs stays pending for the
    // rest of the process and ends every later modal dialog and wait at once. The host is on
    // screen, as the main window is: a closing box of a hidden parent would quit on its own.
    bool exitQuitsTheApplication() {
        // The result travels through the exit code: a quit ends the loop with 0, and the timer
        // ends it with 1. The caller must have queued answers for the dialogs that Exit may show.
        host->show();
        QTimer notQuitting;
        notQuitting.setSingleShot(true);
        QObject::connect(&notQuitting, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        // A zero timer fires once the loop is running, so the trigger happens inside exec(). The
        // 200 ms start counting after trigger() returns, so time spent in a modal dialog does not
        // count as not quitting.
        QTimer::singleShot(0, menu, [this, &notQuitting] {
            menu->exitAction->trigger();
            notQuitting.start(200);
        });
        const bool quit = QCoreApplication::exec() == 0;
        host->hide();
        return quit;
    }
    // A saved project of one group with the given version, then an empty document again.
    fs::path writeProject(const std::string& name, const std::string& version) {
        // A document of its own is filled and saved, so the application's document, stack and lock
        // are not involved. The name may contain a subfolder, which the caller creates beforehand.
        WorkspaceDocument d;
        d.setVersion(QString::fromStdString(version));
        // Opening derives thresholds from this accuracy: one test expects 0.1 for a project saved
        // with 0.02, five times as much.
        d.setAccuracy(0.02);
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(), "/scans/a.e57", 0));
        d.insertGroup(0, group);
        const fs::path path = dir / name;
        d.save(q(path));
        return path;
    }

    Application* app = nullptr;
    fs::path dir;
    std::unique_ptr<QWidget> host;  // the menu's parent; made once the application exists
    // Owned by the host through Qt's parent relation, so it goes when the host does and must not
    // be deleted here.
    FileMenu* menu = nullptr;
};

TEST_F(FileMenuTest, EntriesFollowTheGroupsAndTheCleanState) {
    // Gives one digit per action in the order of the list: new, open, close, add files, save, save
    // as, clone, export, exit. A single string comparison then shows which entry is off.
    const auto enabled = [this] {
        QString flags;
        for (QAction* a :
             {menu->newProjectAction, menu->openProjectAction, menu->closeProjectAction,
              menu->addFilesAction, menu->saveProjectAction, menu->saveProjectAsAction,
              menu->cloneProjectAction, menu->exportProjectAction, menu->exitAction})
            flags += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return flags;
    };
    // Without a group, just New, Open and Exit are on: digits one, two and nine.
    EXPECT_EQ(enabled(), QStringLiteral("110000001"));
    addGroup();
    // The fifth digit stays 0: a group enables the entries that need a project, but Save also
    // needs an unclean stack.
    EXPECT_EQ(enabled(), QStringLiteral("111101111"));
    change();
    EXPECT_EQ(enabled(), QStringLiteral("111111111"));
    stack().setClean();
    EXPECT_EQ(enabled(), QStringLiteral("111101111"));
    // Removing the last group turns the entries off again, so they follow the document's current
    // content and not the fact that it once had a project.
    document().removeGroup(0);
    EXPECT_EQ(enabled(), QStringLiteral("110000001"));
}

// Runs several closings in a row on one menu. The recorder's list is cleared between steps where a
// count or a complete list of texts is checked afterwards.
TEST_F(FileMenuTest, CloseKeepsEveryChangeTheUserAskedToKeep) {
    TolvTest::RecordingDialogs dialogs;
    // Clean: closes at once.
    addGroup();
    menu->closeProjectAction->trigger();
    EXPECT_FALSE(FileMenu::projectIsOpen());
    EXPECT_TRUE(dialogs.shown.empty());

    // Changed, with a file: Yes saves there without a dialog.
    addGroup();
    document().setFilePath(q(dir / "site.xml"));
    change();
    dialogs.answer(QMessageBox::Yes);
    menu->closeProject();
    EXPECT_FALSE(FileMenu::projectIsOpen());
    EXPECT_TRUE(fs::exists(dir / "site.xml"));
    // Exactly one dialog, the question: the save went to the known path without a file dialog.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kSaveQuestion);

    // Never saved: Yes, then cancelling the save dialog keeps it open and changed.
    dialogs.shown.clear();
    addGroup();
    change();
    dialogs.answer(QMessageBox::Yes);
    // An empty name is how a cancelled file dialog answers.
    dialogs.answerFile(QString());
    menu->closeProject();
    EXPECT_TRUE(FileMenu::projectIsOpen());
    // A cancelled save must leave the stack unclean, or the next close would drop the changes
    // without asking.
    EXPECT_FALSE(stack().isClean());
    EXPECT_EQ(dialogs.shown.back().kind, TolvTest::RecordingDialogs::Shown::SaveFile);

    // A failed save: the warning, and the project stays open and changed.
    dialogs.shown.clear();
    // The folder "missing" does not exist, which makes the save fail.
    document().setFilePath(q(dir / "missing" / "site.xml"));
    dialogs.answer(QMessageBox::Yes);
    menu->closeProject();
    EXPECT_EQ(dialogs.texts(), QStringList({kSaveQuestion, kSaveError}));
    EXPECT_TRUE(FileMenu::projectIsOpen());
    EXPECT_FALSE(stack().isClean());
    // The count of 1 shows that the failed save neither cleared the stack nor added to it.
    EXPECT_EQ(stack().count(), 1);

    // Cancel keeps it; No drops it and writes nothing.
    dialogs.answer(QMessageBox::Cancel);
    menu->closeProject();
    EXPECT_TRUE(FileMenu::projectIsOpen());
    dialogs.answer(QMessageBox::No);
    // The No is given through Exit this time, so the same question guards both ways out, and the
    // program ends once it is answered.
    EXPECT_TRUE(exitQuitsTheApplication());
    EXPECT_FALSE(FileMenu::projectIsOpen());
    EXPECT_EQ(stack().count(), 0);
    // Neither the failed save nor the dropped project created the missing folder.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(FileMenuTest, ConstraintsAloneMakeAnOpenProject) {
    TolvTest::RecordingDialogs dialogs;
    // A constraint without a group: the menu entries look at groups, while the check for an open
    // project also counts constraints.
    document().insertConstraint(0, std::make_shared<Constraint>());
    change();
    EXPECT_FALSE(menu->closeProjectAction->isEnabled());  // the group rule
    dialogs.answer(QMessageBox::Cancel);
    // Close is disabled here, so Exit is the way the user could lose the constraint. It has to
    // ask, and Cancel has to keep the program running.
    EXPECT_FALSE(exitQuitsTheApplication());
    EXPECT_EQ(dialogs.texts(), QStringList({kSaveQuestion}));
    EXPECT_EQ(document().constraintCount(), 1);
}

TEST_F(FileMenuTest, AutosaveFilesAreNeverTheTargetOfASave) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path autosave = writeProject("~autosave.xml", "1.01");
    menu->openProject(q(autosave));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    EXPECT_TRUE(menu->saveProjectAction->isEnabled());  // an autosave counts as changed
    // Read after opening, so the later comparison covers the save alone.
    const std::string before = TolvTest::readText(autosave);

    // Save goes to Save As; a name starting with "~" is refused and the dialog comes again.
    dialogs.answerFile(q(dir / "~mine.xml"));
    // The two file answers are used in turn: "~mine.xml" is refused with a message, then
    // "mine.xml" is accepted. That gives three recorded dialogs: file, message, file.
    dialogs.answerFile(q(dir / "mine.xml"));
    menu->saveProjectAction->trigger();
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].kind, TolvTest::RecordingDialogs::Shown::SaveFile);
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Invalid Name"));
    EXPECT_EQ(dialogs.shown[1].text,
              QStringLiteral("Please choose a different file name (it cannot start with '~')."));
    EXPECT_EQ(dialogs.shown[2].kind, TolvTest::RecordingDialogs::Shown::SaveFile);
    EXPECT_TRUE(fs::exists(dir / "mine.xml"));
    EXPECT_FALSE(fs::exists(dir / "~mine.xml"));
    EXPECT_EQ(TolvTest::readText(autosave), before);
    EXPECT_TRUE(stack().isClean());
    // The project has moved to the new name, so a later Save goes there and no longer to the
    // autosave file.
    EXPECT_EQ(document().filePath(), q(dir / "mine.xml"));
}

// A received "1.00" project whose autosave name is a link out of its folder: accepting the
// upgrade leaves the linked file alone and says that the project was not autosaved.
TEST_F(FileMenuTest, UpgradeNeverAutosavesThroughALink) {
    TolvTest::RecordingDialogs dialogs;
    // Does what a successful upgrade needs for this test: it raises the version and returns true,
    // which leads on to the autosave.
    app->setProjectUpgrader([](Application& a) {
        a.workspaceDocument()->setVersion(QStringLiteral("1.01"));
        return true;
    });
    writeFile(dir / "notes.txt", "the user's notes");
    // The folder is created first because the project is saved into it, and it sits one level
    // below notes.txt so that the link can point out of it.
    fs::create_directories(dir / "received");
    const fs::path old = writeProject("received/old.xml", "1.00");
    // The link target is relative to the link's own folder, so "../notes.txt" resolves to the
    // notes file written above. Writing through this name would overwrite the user's notes.
    fs::create_symlink("../notes.txt", dir / "received" / "~autosave.xml");
    dialogs.answer(QMessageBox::Yes);
    menu->openProject(q(old));
    EXPECT_TRUE(FileMenu::projectIsOpen());
    EXPECT_EQ(TolvTest::readText(dir / "notes.txt"), "the user's notes");
    // The link must survive as a link: replacing it with a regular file would spare the notes but
    // still destroy something the program did not create.
    EXPECT_TRUE(fs::is_symlink(dir / "received" / "~autosave.xml"));
    EXPECT_FALSE(fs::exists(dir / "received" / "~autosave-backup.xml"));
    EXPECT_EQ(dialogs.texts(),
              QStringList({kUpgradeQuestion,
                           QStringLiteral("The project could not be autosaved.\nPlease check the "
                                          "log for more information.")}));
}

// Versions compare part by part as whole numbers. "1.1" gives 1 and 1, the same as "1.01", while
// "1.10" gives 1 and 10, which is higher. Read as decimals, "1.1" and "1.10" would be equal.
TEST_F(FileMenuTest, OpeningChecksTheVersionNumerically) {
    TolvTest::RecordingDialogs dialogs;
    // Counts the calls, to show that the upgrader does not run before the user has agreed.
    int upgrades = 0;
    app->setProjectUpgrader([&upgrades](Application& a) {
        ++upgrades;
        a.workspaceDocument()->setVersion(QStringLiteral("1.01"));
        return true;
    });

    // "1.00": No leaves nothing open.
    const fs::path old = writeProject("old.xml", "1.00");
    dialogs.answer(QMessageBox::No);
    menu->openProject(q(old));
    EXPECT_EQ(dialogs.texts(), QStringList({kUpgradeQuestion}));
    EXPECT_FALSE(FileMenu::projectIsOpen());
    EXPECT_EQ(upgrades, 0);

    // Yes: upgraded, changed, autosaved, thresholds from the accuracy.
    dialogs.answer(QMessageBox::Yes);
    // The file can be opened again as "1.00" because the refused upgrade did not write to it.
    menu->openProject(q(old));
    EXPECT_EQ(upgrades, 1);
    ASSERT_TRUE(FileMenu::projectIsOpen());
    // The upgraded document differs from the file on disk, so it counts as changed until it is
    // saved.
    EXPECT_FALSE(stack().isClean());
    EXPECT_TRUE(fs::exists(dir / "~autosave.xml"));
    // Five times the accuracy of 0.02 that writeProject stored.
    EXPECT_DOUBLE_EQ(app->settings()->getDouble("Application", "ICPMaxThreshold"), 0.1);
    // Used in place of closeProject, which would ask about the unsaved upgrade and need an answer.
    menu->resetProject();

    // An upgrade that fails closes the project again.
    app->setProjectUpgrader([](Application&) { return false; });
    dialogs.shown.clear();
    dialogs.answer(QMessageBox::Yes);
    menu->openProject(q(old));
    // The upgrade question comes first, then one more message after the upgrader returned false.
    EXPECT_EQ(dialogs.texts().size(), 2);
    EXPECT_FALSE(FileMenu::projectIsOpen());

    // Versions without an upgrade are refused, whatever a text comparison says.
    for (const char* version : {"0.9", "1.0", "abc"}) {
        // "1.0" equals "1.00" as numbers, yet it gets the load error and not the upgrade question,
        // so the spelling decides whether an upgrade is offered. "abc" has no number to compare.
        dialogs.shown.clear();
        menu->openProject(q(writeProject("other.xml", version)));
        EXPECT_EQ(dialogs.texts(), QStringList({kLoadError})) << version;
        EXPECT_FALSE(FileMenu::projectIsOpen()) << version;
    }
    // "1.1" is "1.01" as a number: opened as it is, and clean.
    dialogs.shown.clear();
    menu->openProject(q(writeProject("same.xml", "1.1")));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(FileMenu::projectIsOpen());
    EXPECT_TRUE(stack().isClean());
    menu->resetProject();
    // "1.10" is above "1.01" as a number: a project of a newer program, which this one would
    // save without what it does not know. Refused; the log names both versions.
    {
        dialogs.shown.clear();
        // Created inside this block so that it captures the log of this one opening.
        TolvTest::LogCapture log;
        menu->openProject(q(writeProject("newer.xml", "1.10")));
        EXPECT_EQ(dialogs.texts(), QStringList({kLoadError}));
        EXPECT_FALSE(FileMenu::projectIsOpen());
        EXPECT_EQ(log.count(2, "the project has version 1.10, newer than 1.01"), 1) << log.text();
    }

    // A broken file: the load warning, nothing open.
    writeFile(dir / "broken.xml", "<Workspace");
    dialogs.shown.clear();
    menu->openProject(q(dir / "broken.xml"));
    EXPECT_EQ(dialogs.texts(), QStringList({kLoadError}));
    EXPECT_FALSE(FileMenu::projectIsOpen());
}

// The project is changed on purpose: without the block, the actions would ask about saving. The
// single dialog with the abort title shows that the block comes before that question.
TEST_F(FileMenuTest, RegistrationWindowBlocksEveryWayOut) {
    TolvTest::RecordingDialogs dialogs;
    addGroup();
    change();
    // A main window below the host with this title is enough to block the actions. It is never
    // shown, so the check does not depend on the window being visible.
    auto* window = new QMainWindow(host.get());
    window->setWindowTitle(QStringLiteral("Register using Constraints"));
    // Exit is triggered directly, outside an event loop. That works because the action is refused
    // here: a real quit would stay pending and disturb the dialogs of later tests.
    for (QAction* action : {menu->closeProjectAction, menu->openProjectAction,
                            menu->newProjectAction, menu->exitAction}) {
        dialogs.shown.clear();
        action->trigger();
        ASSERT_EQ(dialogs.shown.size(), 1u) << action->text().toStdString();
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Operation Aborted"));
        EXPECT_EQ(dialogs.shown[0].text,
                  QStringLiteral("Please close the 'Register using Constraints' window."));
        EXPECT_TRUE(FileMenu::projectIsOpen());
    }
    delete window;
}

// File > New leaves the open project alone until the wizard has made a new one: cancelling
// the wizard, changed or not, keeps the project open and asks nothing.
TEST_F(FileMenuTest, CancellingTheNewProjectWizardKeepsTheOpenProject) {
    TolvTest::RecordingDialogs dialogs;
    addGroup("Kept");
    // The second pass builds on the first: the group is still there, and only the pushed change is
    // new.
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "clean");
        if (changed) change();
        bool wizardShown = false;
        // trigger() does not return while the modal wizard is open, so the closing step is queued
        // beforehand and runs inside the wizard's own event loop. If no modal widget is up, the
        // flag stays false and the check after the trigger fails.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                wizardShown = qobject_cast<QWizard*>(modal) != nullptr;
                // Closing a dialog counts as rejecting it, as when the user cancels.
                modal->close();
            }
        });
        menu->newProjectAction->trigger();
        EXPECT_TRUE(wizardShown);
        ASSERT_EQ(document().groupCount(), 1);
        EXPECT_EQ(document().groups()[0]->name, "Kept");
        // The stack is as it was before the action, so the wizard neither cleared the changes nor
        // added one.
        EXPECT_EQ(stack().isClean(), !changed);
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// The files are handed over unsorted with an unreadable one among them. The unreadable file is
// left out without a dialog, and the rest end up in natural order.
TEST_F(FileMenuTest, NewProjectIsWrittenInNaturalOrderAndStartsClean) {
    TolvTest::RecordingDialogs dialogs;
    for (const char* name : {"scan10.ply", "scan2.ply", "scan1.ply"})
        writeFile(dir / "in" / name, kOnePointPly);
    writeFile(dir / "in" / "broken.ply", "not a ply");
    FileMenu::NewProject project;
    project.folder = q(dir / "out");
    project.name = QStringLiteral("site");
    project.accuracy = 0.004;
    project.unitOfMeasurement = QStringLiteral("in");
    for (const char* name : {"scan10.ply", "broken.ply", "scan2.ply", "scan1.ply"})
        project.filePaths << q(dir / "in" / name);
    // The project folder has to exist beforehand; creating a project in a missing folder ends in
    // the save error.
    fs::create_directories(dir / "out");
    menu->createProject(project);

    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(document().groupCount(), 3);
    // A plain text sort would put scan10 between scan1 and scan2. Natural order compares the
    // digits as numbers: 1, 2, 10.
    const char* expected[] = {"scan1.ply", "scan2.ply", "scan10.ply"};
    for (int i = 0; i < 3; ++i) {
        // Groups are numbered from zero in sorted order, not in the order the files were given.
        EXPECT_EQ(document().groups()[size_t(i)]->name, "Group #" + std::to_string(i));
        EXPECT_EQ(document().groups()[size_t(i)]->scans[0]->filePath,
                  (dir / "in" / expected[i]).string());
    }
    EXPECT_TRUE(stack().isClean());
    // A count of 0 and not merely a clean stack: the first groups are part of the new project and
    // cannot be undone.
    EXPECT_EQ(stack().count(), 0);
    EXPECT_FALSE(menu->saveProjectAction->isEnabled());
    EXPECT_EQ(document().filePath(), q(dir / "out" / "site.xml"));
    // Read back with the XML reader, so these checks look at the file and not at the document in
    // memory.
    const WorkspaceData saved = WorkspaceXmlReader::read((dir / "out" / "site.xml").string());
    EXPECT_EQ(saved.version, "1.01");
    EXPECT_EQ(saved.accuracy, 0.004);
    EXPECT_EQ(saved.unitOfMeasurement, "in");
    EXPECT_EQ(saved.groups.size(), 3u);
    EXPECT_TRUE(saved.constraints.empty());
    // Five times the accuracy: 0.004 gives 0.02.
    EXPECT_DOUBLE_EQ(app->settings()->getDouble("Drevantis", "AccuracyThreshold"), 0.02);
    // Creating the project leaves the scans where they are and makes no data folder.
    EXPECT_FALSE(fs::exists(dir / "out" / "Data"));
}

TEST_F(FileMenuTest, NewProjectFromRealScanFiles) {
    const fs::path data = TolvTest::sharedDataDir();
    const fs::path pump = data / "libe57-reference" / "pumpARowColumnIndexNoInvalidPoints.e57";
    const fs::path bunny = data / "stanford-bunny";
    // The large sample files are optional, so the test skips itself where they are absent.
    if (!fs::exists(pump) || !fs::exists(bunny / "bun000.ply"))
        GTEST_SKIP() << "shared scan files not present";
    TolvTest::RecordingDialogs dialogs;
    FileMenu::NewProject project;
    project.folder = q(dir);
    project.name = QStringLiteral("bunny");
    project.accuracy = 0.001;
    project.unitOfMeasurement = QStringLiteral("m");
    for (const char* name : {"bun180.ply", "bun045.ply", "bun000.ply", "bun090.ply"})
        project.filePaths << q(bunny / name);
    project.filePaths << q(pump);
    menu->createProject(project);
    EXPECT_TRUE(dialogs.shown.empty());
    // Four PLY files and the E57 file, which holds one scan, make five groups. They were handed
    // over out of order and come back sorted by name.
    ASSERT_EQ(document().groupCount(), 5);
    const char* expected[] = {"bun000.ply", "bun045.ply", "bun090.ply", "bun180.ply",
                              "pumpARowColumnIndexNoInvalidPoints.e57"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::path(document().groups()[size_t(i)]->scans[0]->filePath).filename(),
                  expected[i]);
    EXPECT_TRUE(fs::exists(dir / "bunny.xml"));
    EXPECT_TRUE(stack().isClean());
}

TEST_F(FileMenuTest, EveryScanOfAMultiScanFileBecomesAGroupAndConvertsOnItsOwn) {
    // Shared files of two scans each and files of our own writer: the reader counts the
    // scans, New Project makes a group per scan labelled with its number, and each scan
    // converts into its own native cloud with its own points and pose.
    TolvCore::initList().runAll();  // the class factory that reads native clouds
    // One input file with what it must produce. The length of the points list is also the expected
    // number of scans.
    struct Case {
        fs::path file;
        std::vector<TolvTest::ScanSpec> own;  // written here; empty: a shared file
        std::vector<int64_t> points;          // per scan
    };
    // The height of 1.5 is the same for all scans made here, while count, turn and x differ, so
    // mixed-up scans would show in the point count or the pose.
    const auto scanOf = [](int count, double turn, double x) {
        TolvTest::ScanSpec s;
        s.count = count;
        s.turn = turn;
        s.shift[0] = x;
        s.shift[2] = 1.5;
        return s;
    };
    const fs::path shared = TolvTest::sharedDataDir();
    std::vector<Case> cases = {
        {dir / "in" / "pair.e57", {scanOf(300, 0.4, 5), scanOf(500, -1.0, -7)}, {300, 500}},
        {dir / "in" / "trio.ptx",
         {scanOf(200, 0.1, 1), scanOf(260, 1.7, 9), scanOf(120, -0.6, -2)},
         {200, 260, 120}},
    };
    // The shared files add cases when they are present; the two files written here are tested in
    // either case.
    if (fs::exists(shared / "pdal-testdata")) {
        cases.push_back({shared / "pdal-testdata/e57/A_B.e57", {}, {2, 4}});
        cases.push_back({shared / "pdal-testdata/e57/A_moved_B.e57", {}, {2, 4}});
        cases.push_back({shared / "pdal-testdata/e57/A_B_different_dims.e57", {}, {1, 1}});
        cases.push_back({shared / "pdal-testdata/ptx/multiple-and-transform.ptx", {}, {4, 4}});
    }
    fs::create_directories(dir / "in");
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.file.string());
        // An empty specification marks a shared file, which must not be overwritten.
        if (!c.own.empty()) ASSERT_TRUE(TolvTest::writeMultiScanFile(c.file.string(), c.own));
        const int scans = int(c.points.size());
        // The function returns the number of scans, not just whether the file is readable.
        EXPECT_EQ(canReadScanFile(q(c.file)), scans);

        // The loop reuses one menu, so the groups of the previous case have to be dropped first.
        resetGuiTestApplication();
        TolvTest::RecordingDialogs dialogs;
        FileMenu::NewProject project;
        // A folder per case keeps the converted clouds of one file apart from those of the next.
        project.folder = q(dir / ("out" + std::to_string(k)));
        project.name = QStringLiteral("site");
        project.accuracy = 0.01;
        project.filePaths << q(c.file);
        fs::create_directories(dir / ("out" + std::to_string(k)));
        menu->createProject(project);
        EXPECT_TRUE(dialogs.shown.empty());
        ASSERT_EQ(document().groupCount(), scans);
        // Built after the project, without being given the document: it takes the groups from the
        // application.
        GroupsTreeModel model;
        std::vector<TolvOmbrin::Scan*> all;
        for (int i = 0; i < scans; ++i) {
            const auto& group = document().groups()[size_t(i)];
            ASSERT_EQ(group->scans.size(), 1u);
            EXPECT_EQ(group->scans[0]->index, i);
            const QString label = QString::fromStdString(c.file.stem().string()) +
                                  QStringLiteral(" (Scan #%1)").arg(i);
            // Row i is the group and its child 0 is the scan. For the second scan of pair.e57 the
            // label is "pair (Scan #1)", as the number counts from zero.
            EXPECT_EQ(model.data(model.index(0, 0, model.index(i, 0))).toString(), label);
            // Raw pointers for the conversion below. The groups in the document own the scans and
            // stay in place while these are used.
            all.push_back(group->scans[0].get());
        }

        // Each scan's own pose, as the reader gives it (an E57 scan without one: identity).
        std::vector<Eigen::Matrix4d> poses;
        std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
        for (int i = 0; i < scans; ++i) {
            ASSERT_TRUE(reader->open(c.file.string().c_str(), unsigned(i)));
            // The map only views the reader's array. Storing it as a matrix copies the sixteen
            // values, so the pose survives when the reader opens the next scan.
            poses.push_back(Eigen::Map<const Eigen::Matrix4d>(reader->getPose()));
            // The true pose is known just for the files written here. For the shared files, the
            // reader's value is the reference for the conversion.
            if (!c.own.empty()) {
                double expected[16];
                c.own[size_t(i)].pose(expected);
                EXPECT_TRUE(poses.back().isApprox(Eigen::Map<const Eigen::Matrix4d>(expected),
                                                  1e-6));
            }
        }
        const std::vector<char> flags = ConversionDriver::convertScans(all, true);
        // One flag per scan, in the order they were passed. The size has to match too, so a scan
        // that was left out also fails.
        ASSERT_EQ(flags, std::vector<char>(size_t(scans), ConversionDriver::kConverted));
        for (int i = 0; i < scans; ++i) {
            SCOPED_TRACE(i);
            const TolvOmbrin::Scan& scan = *document().groups()[size_t(i)]->scans[0];
            // Conversion points the scan at its native cloud, named after the source file and the
            // scan index: pair.e57 gives "pair_0.kcl" and "pair_1.kcl".
            EXPECT_EQ(fs::path(scan.filePath).filename().string(),
                      c.file.stem().string() + "_" + std::to_string(i) + ".kcl");
            // The count is read from the written cloud, so a conversion that put both scans into
            // one file, or the same scan into both, would be noticed.
            EXPECT_EQ(int64_t(readPointCloudPointCount(scan.filePath, 3)), c.points[size_t(i)]);
            EXPECT_TRUE(scan.poseTransform.isApprox(poses[size_t(i)], 1e-9))
                << scan.poseTransform;
        }
    }
}

TEST_F(FileMenuTest, NewProjectThatCannotBeWrittenIsReportedAndCountsAsChanged) {
    TolvTest::RecordingDialogs dialogs;
    writeFile(dir / "scan1.ply", kOnePointPly);
    FileMenu::NewProject project;
    // This folder is never created, so the groups can be made but the project file cannot be
    // written.
    project.folder = q(dir / "missing");
    project.name = QStringLiteral("site");
    project.accuracy = 0.02;
    project.filePaths << q(dir / "scan1.ply");
    menu->createProject(project);
    EXPECT_EQ(dialogs.texts(), QStringList({kSaveError}));
    EXPECT_EQ(document().groupCount(), 1);
    // The groups exist in memory alone, so the project must not look saved.
    EXPECT_FALSE(stack().isClean());
    // So Close asks instead of dropping it.
    dialogs.answer(QMessageBox::Cancel);
    menu->closeProject();
    EXPECT_EQ(dialogs.texts().last(), kSaveQuestion);
    EXPECT_TRUE(FileMenu::projectIsOpen());
}

// The file path is set first because the autosave is written beside the project file, and the menu
// action is bypassed by calling the function with the paths directly.
TEST_F(FileMenuTest, AddedFilesAreOneUndoStepWithUniqueNames) {
    for (const char* name : {"b.ply", "a.ply"}) writeFile(dir / name, kOnePointPly);
    document().setFilePath(q(dir / "site.xml"));
    addGroup("Group #0");
    addGroup("Group #3");
    addGroup("Group #2");
    menu->addFilesToProject({q(dir / "b.ply"), q(dir / "a.ply")});
    ASSERT_EQ(document().groupCount(), 5);
    // Numbering starts at the number of groups already there. With three groups the first new name
    // is "Group #3", which is taken and becomes "Group #3 (2)"; the next, "Group #4", is free.
    EXPECT_EQ(document().groups()[3]->name, "Group #3 (2)");
    // a.ply was given second but comes first, so added files are sorted as well.
    EXPECT_EQ(document().groups()[3]->scans[0]->filePath, (dir / "a.ply").string());
    EXPECT_EQ(document().groups()[4]->name, "Group #4");
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), QStringLiteral("Inserted 2 Groups"));
    EXPECT_TRUE(fs::exists(dir / "~autosave.xml"));
    // One undo has to take out both groups, leaving the three that were there before.
    stack().undo();
    EXPECT_EQ(document().groupCount(), 3);
}

// Three clones of one project in turn: into its own folder, into a folder with a clashing file,
// and into an empty one.
TEST_F(FileMenuTest, CloneRefusesTheOwnFolderAndLeavesTheProjectAsItWas) {
    TolvTest::RecordingDialogs dialogs;
    writeFile(dir / "project" / "Data" / "s.kcl", "cloud");
    writeFile(dir / "project" / "Data" / "s.qbx", "bubble");
    auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
    auto* scan = group->addScan(std::make_shared<TolvOmbrin::Scan>(
        group.get(), (dir / "project" / "Data" / "s.kcl").string(), 0));
    // The scan refers to two data files, and the clone has to carry both, not just the cloud.
    scan->bubbleViewFilePath = (dir / "project" / "Data" / "s.qbx").string();
    document().setAccuracy(0.02);
    document().insertGroup(0, group);
    ASSERT_TRUE(menu->saveProject(q(dir / "project" / "site.xml")));
    // Leaves the project with an unsaved change, so the end of the test can tell whether cloning
    // marked it clean.
    change();
    const std::string original = TolvTest::readText(dir / "project" / "site.xml");

    dialogs.answerFile(q(dir / "project"));
    menu->cloneProjectAction->trigger();
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(TolvTest::readText(dir / "project" / "site.xml"), original);

    // A folder with a file of the clone: asked once; No writes nothing.
    writeFile(dir / "copy" / "site.xml", "theirs");
    dialogs.shown.clear();
    dialogs.answerFile(q(dir / "copy"));
    dialogs.answer(QMessageBox::No);
    menu->cloneProjectAction->trigger();
    EXPECT_EQ(dialogs.texts(),
              QStringList({"One or more files already exist.\nDo you want to replace them?"}));
    EXPECT_EQ(TolvTest::readText(dir / "copy" / "site.xml"), "theirs");
    // The question comes before the copying starts, so a No leaves not even the data folder
    // behind.
    EXPECT_FALSE(fs::exists(dir / "copy" / "Data"));

    // An empty folder: the project and its data, and the open project unchanged.
    dialogs.shown.clear();
    dialogs.answerFile(q(dir / "empty"));
    fs::create_directories(dir / "empty");
    menu->cloneProjectAction->trigger();
    EXPECT_TRUE(dialogs.texts().isEmpty());
    EXPECT_EQ(TolvTest::readText(dir / "empty" / "Data" / "s.kcl"), "cloud");
    EXPECT_EQ(TolvTest::readText(dir / "empty" / "Data" / "s.qbx"), "bubble");
    // This test never sets a version, and cloning does not raise it to 1.01.
    EXPECT_EQ(WorkspaceXmlReader::read((dir / "empty" / "site.xml").string()).version, "1.00");
    EXPECT_EQ(TolvTest::readText(dir / "project" / "site.xml"), original);
    // Unlike Save As, cloning does not move the open project to the new path.
    EXPECT_EQ(document().filePath(), q(dir / "project" / "site.xml"));
    EXPECT_EQ(stack().count(), 1);
    EXPECT_FALSE(stack().isClean());
    // The chosen folder is remembered as the save directory.
    EXPECT_EQ(app->settings()->value("Directories", "Save"), q(dir / "empty"));
}

// A lock file as another copy of the program leaves it: process id, program, host.
void writeLock(const fs::path& lock, long pid, const std::string& host) {
    writeFile(lock, std::to_string(pid) + "\ntvklumarin\n" + host + "\n");
}

// Above the largest process id Linux hands out: no process has it.
const long kNoProcess = 4194305;

TEST_F(FileMenuTest, AnOpenProjectIsLockedAndOnlyAStaleLockIsTakenOver) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path project = writeProject("site.xml", "1.01");
    // The lock file is named after the complete project file name with ".lock" added.
    const fs::path lock = dir / "site.xml.lock";
    // Left by a copy that is no longer running on this host: taken over without a word.
    writeLock(lock, kNoProcess, QSysInfo::machineHostName().toStdString());
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(fs::exists(lock));
    // The first line of the lock is now this process's id, so the old lock was replaced and not
    // merely ignored.
    EXPECT_EQ(TolvTest::readText(lock).substr(0, TolvTest::readText(lock).find('\n')),
              std::to_string(::getpid()));
    menu->closeProject();
    EXPECT_FALSE(FileMenu::projectIsOpen());
    // Closing releases the lock, so another copy can open the project afterwards.
    EXPECT_FALSE(fs::exists(lock));

    // Another host's lock is never stale, whatever its process id: the user is asked.
    writeLock(lock, kNoProcess, "elsewhere.example");
    dialogs.answer(QMessageBox::Cancel);
    menu->openProject(q(project));
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts()[0].contains(QStringLiteral("elsewhere.example")));
    EXPECT_TRUE(dialogs.texts()[0].contains(QString::number(kNoProcess)));
    EXPECT_FALSE(FileMenu::projectIsOpen());
    // Cancel leaves the other host's lock untouched.
    EXPECT_EQ(TolvTest::readText(lock).find("elsewhere.example") != std::string::npos, true);
}

TEST_F(FileMenuTest, ASecondCopyIsToldWhoHoldsTheProjectAndOpensItReadOnly) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path project = writeProject("site.xml", "1.01");
    const std::string original = TolvTest::readText(project);
    // The other copy: a running process (this one) holds the lock.
    QLockFile other(q(dir / "site.xml.lock"));
    // Zero turns off expiry by age, so the lock does not lapse after Qt's default time while the
    // test runs.
    other.setStaleLockTime(0);
    ASSERT_TRUE(other.tryLock(0));

    // Cancel: nothing opens.
    dialogs.answer(QMessageBox::Cancel);
    menu->openProject(q(project));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const QString question = dialogs.shown[0].text;
    EXPECT_TRUE(question.contains(QStringLiteral("process %1").arg(::getpid())))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QSysInfo::machineHostName())) << question.toStdString();
    EXPECT_TRUE(dialogs.shown[0].buttons.contains(QStringLiteral("Open Read-Only")));
    EXPECT_FALSE(FileMenu::projectIsOpen());

    // Read-only: open, but nothing is written over the file or beside it.
    dialogs.answerText(QStringLiteral("Open Read-Only"));
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    addGroup("Mine");
    change();
    // The project has a path and a change, so the refusal comes from the read-only state alone.
    EXPECT_FALSE(document().autosave());
    EXPECT_FALSE(fs::exists(dir / "~autosave.xml"));
    // Save asks for another name; the project's own name is refused.
    dialogs.shown.clear();
    // The user picks the very file that was opened read-only. The file dialog is followed by a
    // message, and nothing is written.
    dialogs.answerFile(q(project));
    menu->saveProjectAction->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, TolvTest::RecordingDialogs::Shown::SaveFile);
    EXPECT_EQ(dialogs.shown[1].kind, TolvTest::RecordingDialogs::Shown::MessageBox);
    EXPECT_EQ(TolvTest::readText(project), original);
    EXPECT_FALSE(stack().isClean());
    // Closing and saving to the project's name is refused too; the project stays open.
    dialogs.shown.clear();
    // Yes to the save question, then the same name again: the close path needs the same refusal as
    // Save, and a refused save must not let the close go on.
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerFile(q(project));
    menu->closeProject();
    EXPECT_TRUE(FileMenu::projectIsOpen());
    EXPECT_EQ(TolvTest::readText(project), original);

    // A new name is the project's own from then on: locked, and autosaved again.
    dialogs.answerFile(q(dir / "mine.xml"));
    menu->saveProjectAsAction->trigger();
    EXPECT_EQ(document().filePath(), q(dir / "mine.xml"));
    EXPECT_TRUE(fs::exists(dir / "mine.xml.lock"));
    EXPECT_TRUE(stack().isClean());
    // Saving under its own name ended the read-only state, so the same call that returned false
    // before now succeeds.
    EXPECT_TRUE(document().autosave());
    EXPECT_EQ(TolvTest::readText(project), original);
    // Tries to take the new lock from outside. The failure shows that the application really holds
    // it and did not just leave a file behind.
    QLockFile third(q(dir / "mine.xml.lock"));
    third.setStaleLockTime(0);
    EXPECT_FALSE(third.tryLock(0));

    // A new project is never written over a file another program has open.
    menu->resetProject();
    writeFile(dir / "scan1.ply", kOnePointPly);
    FileMenu::NewProject fresh;
    fresh.folder = q(dir);
    // The first lock object still holds site.xml.lock, so the new project would land on a file
    // that is in use.
    fresh.name = QStringLiteral("site");
    fresh.filePaths << q(dir / "scan1.ply");
    dialogs.shown.clear();
    menu->createProject(fresh);
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts()[0].contains(QStringLiteral("process %1").arg(::getpid())));
    EXPECT_EQ(TolvTest::readText(project), original);
    // The groups are still created and stay unsaved, so the user's choice of files is not lost and
    // can be saved under another name.
    EXPECT_EQ(document().groupCount(), 1);
    EXPECT_FALSE(stack().isClean());
}

TEST_F(FileMenuTest, SavingOverAFileChangedOnDiskAsksFirst) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path project = writeProject("site.xml", "1.01");
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    // Unchanged on disk: saved without a question.
    change();
    menu->saveProjectAction->trigger();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(stack().isClean());

    // Someone else writes the file (same size, same second: only the file differs).
    std::string theirs = TolvTest::readText(project);
    // Both texts are eight characters long, so the file size stays the same and cannot give the
    // change away.
    theirs.replace(theirs.find("name=\"G\""), 8, "name=\"T\"");
    const fs::path replacement = dir / "theirs.tmp";
    writeFile(replacement, theirs);
    // Renaming puts a different file under the project's name, which is what tells it apart when
    // size and time agree.
    fs::rename(replacement, project);
    addGroup("Mine");
    change();
    dialogs.answer(QMessageBox::No);
    menu->saveProjectAction->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("changed")))
        << dialogs.shown[0].text.toStdString();
    EXPECT_EQ(TolvTest::readText(project), theirs);
    // After No the user's own change is still unsaved, so the project has to stay changed.
    EXPECT_FALSE(stack().isClean());
    // Yes writes; the next save asks no more.
    dialogs.answer(QMessageBox::Yes);
    menu->saveProjectAction->trigger();
    EXPECT_NE(TolvTest::readText(project).find("Mine"), std::string::npos);
    EXPECT_TRUE(stack().isClean());
    // Having written the file, the program has to take it as the known state; otherwise the
    // question would return at each save.
    change();
    dialogs.shown.clear();
    menu->saveProjectAction->trigger();
    EXPECT_TRUE(dialogs.shown.empty());
}

// A project whose folder holds what interrupted writes leave behind.
class LeftoversTest : public FileMenuTest {
protected:
    // Builds the folder that the two lists below describe. A file added here belongs in one of
    // them, or its fate goes unchecked.
    fs::path makeProject() {
        const fs::path data = dir / "Data";
        writeFile(data / "a.kcl", "cloud");
        writeFile(data / "a.qbx", "bubble");
        writeFile(data / "a.qbx_thumbnail.qbx", "thumbnail");
        // Empty, like an abandoned placeholder, but the project refers to it, so it has to be
        // kept.
        writeFile(data / "empty-but-used.kcl", "");
        WorkspaceDocument d;
        // The current version, so that opening the project raises no upgrade question.
        d.setVersion(QStringLiteral("1.01"));
        d.setAccuracy(0.02);
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        auto* a = group->addScan(
            std::make_shared<TolvOmbrin::Scan>(group.get(), (data / "a.kcl").string(), 0));
        a->bubbleViewFilePath = (data / "a.qbx").string();
        group->addScan(std::make_shared<TolvOmbrin::Scan>(
            group.get(), (data / "empty-but-used.kcl").string(), 0));
        d.insertGroup(0, group);
        d.save(q(dir / "site.xml"));

        // Ours: temporaries of the safe writer and empty placeholders of conversions.
        for (const char* name : {"site.xml.tmp0a1b2c", "~autosave.xml.tmpzz9x8w"})
            writeFile(dir / name, "partial");
        // Two kinds share this loop: names with ".tmp" get partial content, and the others are
        // written empty, like placeholders. A placeholder is known by its scan number, as in b_0,
        // with an optional " (2)" for a name that was taken.
        for (const char* name : {"b_0.kcl.tmpk3j2h1", "b_0.qbx.tmp000000", "b_0.kcl", "b_0.qbx",
                                 "c_1 (2).kcl", "a.qbx_thumbnail.qbx.tmpabcdef", "a.kcl.tmp9z8y7x"})
            writeFile(data / name,
                      std::string(name).find(".tmp") == std::string::npos ? "" : "partial");
        // Not ours, or complete: kept.
        writeFile(data / "done.kcl", "complete but unreferenced");
        writeFile(data / "done.qbx", "complete but unreferenced");
        // No data file extension stands before ".tmp", so the name alone does not make it a
        // temporary of ours.
        writeFile(data / "notes.tmp123456", "a user's file");
        // Seven characters follow ".tmp", where the temporaries to be removed have six.
        writeFile(data / "x.kcl.tmp1234567", "not our pattern");
        writeFile(data / "empty.txt", "");
        writeFile(data / "b.kcl", "");  // empty, but no conversion names a file so
        writeFile(data / "done.kcl.tmpabcdef", "not a file this project refers to");
        writeFile(dir / "other.xml.tmpabcdef", "another project's temporary");
        writeFile(dir / "outside.txt", "target");
        // Named like a temporary, but a link to a file elsewhere: both the link and its target
        // have to stay.
        fs::create_symlink(dir / "outside.txt", data / "link.kcl.tmpaaaaaa");
        return dir / "site.xml";
    }
    // Paths are relative to the project folder. They cover temporaries beside the project file as
    // well as temporaries and placeholders in the data folder.
    const std::vector<std::string> removed = {
        "site.xml.tmp0a1b2c",   "~autosave.xml.tmpzz9x8w",
        "Data/b_0.kcl.tmpk3j2h1", "Data/b_0.qbx.tmp000000",
        "Data/b_0.kcl",           "Data/b_0.qbx",
        "Data/c_1 (2).kcl",       "Data/a.qbx_thumbnail.qbx.tmpabcdef",
        "Data/a.kcl.tmp9z8y7x"};
    // These must survive an opening that does clean up; each differs from the removed ones in its
    // name, its content, or its being referred to.
    const std::vector<std::string> kept = {"site.xml",
                                           "Data/a.kcl",
                                           "Data/a.qbx",
                                           "Data/a.qbx_thumbnail.qbx",
                                           "Data/empty-but-used.kcl",
                                           "Data/done.kcl",
                                           "Data/done.qbx",
                                           "Data/notes.tmp123456",
                                           "Data/x.kcl.tmp1234567",
                                           "Data/empty.txt",
                                           "outside.txt",
                                           "Data/link.kcl.tmpaaaaaa",
                                           "Data/b.kcl",
                                           "Data/done.kcl.tmpabcdef",
                                           "other.xml.tmpabcdef"};
};

TEST_F(LeftoversTest, OpeningRemovesOurLeftoversAndListsUnreferencedData) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path project = makeProject();
    // Starts after the folder is built, so the counts below cover the opening alone.
    TolvTest::LogCapture log;
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    EXPECT_TRUE(dialogs.shown.empty());
    for (const std::string& name : removed) {
        // symlink_status looks at the entry itself. A plain exists() follows links and would call
        // a link with a missing target absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
        // The quotes around the full path matter: without the closing one, a search for "a.kcl"
        // would also match the line about "a.kcl.tmp9z8y7x".
        EXPECT_EQ(log.count("'" + (dir / name).string() + "'"), 1) << name;
    }
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    // The file behind the link must not have been emptied or changed either.
    EXPECT_EQ(TolvTest::readText(dir / "outside.txt"), "target");
    // Complete files no scan refers to are listed, not removed.
    for (const char* name : {"Data/done.kcl", "Data/done.qbx"})
        EXPECT_EQ(log.count("'" + (dir / name).string() + "'"), 1) << name;
    // The thumbnail is not named in the project itself, but it belongs to a.qbx and so must not be
    // listed as unreferenced.
    for (const char* name : {"Data/a.kcl", "Data/a.qbx", "Data/a.qbx_thumbnail.qbx"})
        EXPECT_EQ(log.count("'" + (dir / name).string() + "'"), 0) << name;
}

TEST_F(LeftoversTest, NothingIsRemovedWhileAnotherCopyHasAProjectOfTheFolderOpen) {
    TolvTest::RecordingDialogs dialogs;
    const fs::path project = makeProject();
    // A running copy has another project of the same folder open: its conversions may be
    // writing into Data right now.
    QLockFile other(q(dir / "other.xml.lock"));
    other.setStaleLockTime(0);
    ASSERT_TRUE(other.tryLock(0));
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    for (const std::string& name : removed)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    // Also releases the application's lock on site.xml, which has to be free before this test can
    // take it below.
    menu->resetProject();

    // Opened read-only, a project removes nothing either.
    other.unlock();
    QLockFile same(q(dir / "site.xml.lock"));
    same.setStaleLockTime(0);
    ASSERT_TRUE(same.tryLock(0));
    dialogs.answerText(QStringLiteral("Open Read-Only"));
    menu->openProject(q(project));
    ASSERT_TRUE(FileMenu::projectIsOpen());
    for (const std::string& name : removed)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
}

}  // namespace
