#include "app/progress/progressbar.h"
#include "app/projectfiles/bubbleviewthumbnailpath.h"
#include "app/projectfiles/projectaccess.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectleftovers.h"
#include "app/projectfiles/projectlock.h"
#include "app/workspace/parsingerror.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlwriter.h"
#include "tests/app/progresstesthost.h"
#include "tests/app/testapplication.h"
#include "tests/support/fifo.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QProgressBar>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Above the largest process id Linux hands out: no process has it.
const long kNoProcess = 4194305;

class ProjectAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        dir = TolvTest::scratchFolder("projectaccess");
        project = dir / "site.xml";
        WorkspaceDocument d;
        d.setVersion(QStringLiteral("1.01"));
        d.setAccuracy(0.02);
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(), "/scans/a.e57", 0));
        d.insertGroup(0, group);
        d.save(q(project));
    }

    // The project's lock as another copy of the program running now holds it.
    std::unique_ptr<QLockFile> lockedByAnotherProgram() const {
        auto lock = std::make_unique<QLockFile>(q(dir / "site.xml.lock"));
        lock->setStaleLockTime(0);
        lock->tryLock(0);
        return lock;
    }

    fs::path dir;
    fs::path project;
};

// Who holds a lock decides whether it may be taken over: only a lock of this host whose
// process is gone is stale; a running process (here: this one) or another host holds it.
TEST_F(ProjectAccessTest, LockIsTakenOverOnlyWhenItsProcessIsGone) {
    const fs::path lockFile = dir / "site.xml.lock";
    const std::string host = QSysInfo::machineHostName().toStdString();
    // A lock names its process's program: a process id reused by another program is stale.
    const std::string ownName =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget())
            .fileName()
            .toStdString();
    struct Case {
        const char* what;
        std::string content;  // of the lock file found; empty: none
        ProjectLock::Result result;
        long pid;          // of the holder reported
        bool old = false;  // the lock file was last written a minute ago
    };
    const Case cases[] = {
        {"none", "", ProjectLock::Result::Locked, 0},
        {"process gone", std::to_string(kNoProcess) + "\ntvklumarin\n" + host + "\n",
         ProjectLock::Result::Locked, 0},
        {"process running", std::to_string(::getpid()) + "\n" + ownName + "\n" + host + "\n",
         ProjectLock::Result::HeldElsewhere, long(::getpid())},
        {"another host", std::to_string(kNoProcess) + "\ntvklumarin\nelsewhere.example\n",
         ProjectLock::Result::HeldElsewhere, kNoProcess},
        // Naming no holder: being written right now, or left empty by a killed process.
        {"empty, new", "\n", ProjectLock::Result::HeldElsewhere, 0},
        {"empty, old", "\n", ProjectLock::Result::Locked, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lockFile);
        if (!c.content.empty()) writeFile(lockFile, c.content);
        if (c.old)
            fs::last_write_time(lockFile, fs::last_write_time(lockFile) - std::chrono::minutes(1));
        {
            ProjectLock lock(q(project));
            ASSERT_EQ(lock.tryLock(), c.result);
            if (c.result == ProjectLock::Result::Locked) {
                EXPECT_TRUE(lock.isLocked());
                ProjectLock::Holder holder;
                ASSERT_TRUE(ProjectLock::readHolder(q(lockFile), &holder));
                EXPECT_EQ(holder.pid, ::getpid());
                // A second taker in this very process is refused as well.
                ProjectLock second(q(project));
                EXPECT_EQ(second.tryLock(), ProjectLock::Result::HeldElsewhere);
                EXPECT_EQ(second.holder().pid, ::getpid());
            } else {
                EXPECT_EQ(lock.holder().pid, c.pid);
                EXPECT_EQ(TolvTest::readText(lockFile), c.content);  // left as it was
            }
        }
        EXPECT_EQ(fs::exists(lockFile), c.result != ProjectLock::Result::Locked);
    }
}

// A FIFO or a link where the lock file belongs is not a lock: refused at once, untouched.
TEST_F(ProjectAccessTest, LockFileThatIsNoFileIsRefusedWithoutBlocking) {
    const fs::path lockFile = dir / "site.xml.lock";
    ASSERT_TRUE(TolvTest::makeFifo(lockFile.string()));
    ProjectLock::Result result = ProjectLock::Result::Locked;
    ProjectLock lock(q(project));
    EXPECT_TRUE(TolvTest::finishesPromptly([&] { result = lock.tryLock(); }, lockFile.string()));
    EXPECT_EQ(result, ProjectLock::Result::Failed);
    EXPECT_TRUE(lock.errorText().contains(QStringLiteral("FIFO")))
        << lock.errorText().toStdString();
    QStringList live;
    EXPECT_TRUE(TolvTest::finishesPromptly([&] { live = ProjectLock::liveLocksIn(q(dir)); },
                                           lockFile.string()));
    EXPECT_TRUE(live.isEmpty());
    EXPECT_TRUE(fs::is_fifo(lockFile));

    fs::remove(lockFile);
    writeFile(dir / "elsewhere.txt", "a user's file");
    fs::create_symlink(dir / "elsewhere.txt", lockFile);
    ProjectLock linked(q(project));
    EXPECT_EQ(linked.tryLock(), ProjectLock::Result::Failed);
    EXPECT_EQ(TolvTest::readText(dir / "elsewhere.txt"), "a user's file");
}

// Opened read-only, the document writes neither its file nor an autosave beside it, also
// when saved directly; its lock and mode end when the document's file changes.
TEST_F(ProjectAccessTest, ReadOnlyProjectNeverWritesOverItsFile) {
    TolvTest::RecordingDialogs dialogs;
    const auto other = lockedByAnotherProgram();
    ASSERT_TRUE(other->isLocked());
    const std::string original = TolvTest::readText(project);

    WorkspaceDocument d;
    dialogs.answerText(QStringLiteral("Open Read-Only"));
    ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadOnly);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Project In Use"));
    EXPECT_TRUE(ProjectHold::isReadOnly(d));
    d.setAccuracy(7.0);
    EXPECT_FALSE(d.autosave());
    EXPECT_FALSE(fs::exists(dir / "~autosave.xml"));
    EXPECT_THROW(d.save(q(project)), ParsingError);
    EXPECT_THROW(d.save(q(dir / "." / "site.xml")), ParsingError);
    EXPECT_FALSE(ProjectAccess::save(d, q(project), nullptr));
    EXPECT_EQ(TolvTest::readText(project), original);

    // Another name: saved there, locked, and no longer read-only.
    ASSERT_TRUE(ProjectAccess::save(d, q(dir / "mine.xml"), nullptr));
    EXPECT_FALSE(ProjectHold::isReadOnly(d));
    ASSERT_NE(ProjectHold::lock(d), nullptr);
    EXPECT_TRUE(fs::exists(dir / "mine.xml.lock"));
    EXPECT_TRUE(d.autosave());
    // Closing lets the lock go.
    d.clear();
    EXPECT_FALSE(fs::exists(dir / "mine.xml.lock"));
    EXPECT_EQ(ProjectHold::lock(d), nullptr);

    // Cancel opens nothing.
    dialogs.answer(QMessageBox::Cancel);
    EXPECT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::Cancelled);
    EXPECT_TRUE(d.filePath().isEmpty());
}

// A read-only project whose file has gone (the share or the removable disk it was opened from
// is away) is saved under another name: a new name is never taken for the project's own
// file because neither of them exists.
TEST_F(ProjectAccessTest, ReadOnlyProjectWhoseFileIsGoneIsSavedUnderAnotherName) {
    TolvTest::RecordingDialogs dialogs;
    const auto other = lockedByAnotherProgram();
    ASSERT_TRUE(other->isLocked());
    const std::string original = TolvTest::readText(project);
    // Saved directly by the document, and through the File menu's save.
    for (const bool throughAccess : {false, true}) {
        SCOPED_TRACE(throughAccess ? "ProjectAccess::save" : "WorkspaceDocument::save");
        writeFile(project, original);
        WorkspaceDocument d;
        dialogs.answerText(QStringLiteral("Open Read-Only"));
        ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadOnly);
        fs::remove(project);
        const fs::path elsewhere = dir / (throughAccess ? "mine.xml" : "copy.xml");
        const size_t shown = dialogs.shown.size();
        if (throughAccess) {
            // Its own file's name is still refused.
            EXPECT_FALSE(ProjectAccess::save(d, q(project), nullptr));
            EXPECT_FALSE(fs::exists(project));
            EXPECT_TRUE(ProjectAccess::save(d, q(elsewhere), nullptr));
            EXPECT_EQ(dialogs.shown.size(), shown + 1);
        } else {
            EXPECT_THROW(d.save(q(project)), ParsingError);
            EXPECT_NO_THROW(d.save(q(elsewhere)));
        }
        EXPECT_TRUE(fs::exists(elsewhere));
        EXPECT_FALSE(ProjectHold::isReadOnly(d));
    }
}

// A lock of another computer cannot be checked from here: the user is told which computer
// and process hold it and how to go on, and may take it over after confirming. A lock of a
// process that runs on this computer is never offered for taking over.
TEST_F(ProjectAccessTest, LockOfAnotherComputerIsTakenOverOnlyOnTheUsersWord) {
    const fs::path lockFile = dir / "site.xml.lock";
    const std::string remote = std::to_string(kNoProcess) + "\ntvklumarin\nlab-3.example\n";
    const std::string ownName =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget())
            .fileName()
            .toStdString();
    const std::string local = std::to_string(::getpid()) + "\n" + ownName + "\n" +
                              QSysInfo::machineHostName().toStdString() + "\n";
    const QString anyway = QStringLiteral("Open Anyway");
    struct Case {
        const char* what;
        std::string content;
        std::vector<QString> answers;  // button texts; "Yes"/"No" for the confirmation
        ProjectAccess::Opening opening;
        bool offered;  // "Open Anyway" among the buttons
    };
    const Case cases[] = {
        {"another computer, confirmed", remote, {anyway, "&Yes"},
         ProjectAccess::Opening::ReadWrite, true},
        {"another computer, not confirmed", remote, {anyway, "&No"},
         ProjectAccess::Opening::Cancelled, true},
        {"another computer, read-only", remote, {"Open Read-Only"},
         ProjectAccess::Opening::ReadOnly, true},
        {"this computer, running", local, {"Open Read-Only"}, ProjectAccess::Opening::ReadOnly,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lockFile);
        writeFile(lockFile, c.content);
        TolvTest::RecordingDialogs dialogs;
        for (const QString& a : c.answers) dialogs.answerText(a);
        WorkspaceDocument d;
        ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), c.opening);
        ASSERT_EQ(dialogs.shown.size(), c.answers.size());
        const auto& box = dialogs.shown[0];
        EXPECT_EQ(box.title, QStringLiteral("Project In Use"));
        EXPECT_EQ(box.buttons.contains(anyway), c.offered) << box.buttons.join('|').toStdString();
        const ProjectLock::Holder named = [&] {
            ProjectLock::Holder h;
            ProjectLock::readHolder(q(lockFile), &h);
            return h;
        }();
        if (c.offered) {
            // Which computer and process, and the lock file to remove by hand.
            EXPECT_TRUE(box.text.contains(QStringLiteral("'lab-3.example'")));
            EXPECT_TRUE(box.text.contains(QString::number(kNoProcess)));
            EXPECT_TRUE(box.text.contains(q(lockFile))) << box.text.toStdString();
        }
        if (c.opening == ProjectAccess::Opening::ReadWrite) {
            EXPECT_EQ(dialogs.shown[1].title, anyway);
            ASSERT_NE(ProjectHold::lock(d), nullptr);
            EXPECT_EQ(named.pid, ::getpid());
            EXPECT_EQ(named.hostName, QSysInfo::machineHostName());
            d.clear();
            EXPECT_FALSE(fs::exists(lockFile));
        } else {
            EXPECT_EQ(TolvTest::readText(lockFile), c.content);  // left as it was
        }
    }

    // Asked directly, the lock of a process that runs here stays its holder's.
    fs::remove(lockFile);
    writeFile(lockFile, local);
    ProjectLock lock(q(project));
    EXPECT_EQ(lock.takeOverFromAnotherComputer(), ProjectLock::Result::HeldElsewhere);
    EXPECT_EQ(lock.holder().pid, ::getpid());
    EXPECT_EQ(TolvTest::readText(lockFile), local);
    fs::remove(lockFile);
}

// A FIFO or a link with the name of one of our temporaries is not ours: left alone, and
// looking at it never blocks.
TEST_F(ProjectAccessTest, LeftoversOnlyEverRemovesRegularFiles) {
    WorkspaceDocument d;
    ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadWrite);
    const fs::path fifo = dir / "Data" / "x.kcl.tmpabcdef";
    fs::create_directories(fifo.parent_path());
    ASSERT_TRUE(TolvTest::makeFifo(fifo.string()));
    ASSERT_TRUE(TolvTest::makeFifo((dir / "Data" / "y.kcl").string()));
    writeFile(dir / "Data" / "z_0.kcl", "");
    ProjectLeftovers::Report report;
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] { report = ProjectLeftovers::clean(d, ProjectLock::lockFilePath(q(project))); },
        fifo.string()));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_fifo(dir / "Data" / "y.kcl"));
    EXPECT_EQ(report.removed, QStringList({q(dir / "Data" / "z_0.kcl")}));
}

// A received project whose Data is a link to a folder elsewhere: conversions may write
// there (the user may have linked another disk on purpose), but the clean-up never removes
// anything through the link, and beside the project it removes only the temporaries of
// this project's own files. What it keeps, it says.
TEST_F(ProjectAccessTest, LeftoversAreNeverRemovedThroughALinkedDataFolderNorIfNotOurs) {
    const fs::path elsewhere = dir / "elsewhere";
    writeFile(elsewhere / "notes.kcl.tmpabcdef", "a user's notes");
    writeFile(elsewhere / "precious.kcl", "");
    writeFile(elsewhere / "b_0.kcl", "");
    writeFile(elsewhere / "b_0.kcl.tmpk3j2h1", "partial");
    fs::create_directory_symlink(elsewhere, dir / "Data");
    writeFile(dir / "important.xml.tmpqwerty", "someone's document");
    writeFile(dir / "site.xml.tmp0a1b2c", "partial");

    TolvTest::LogCapture log;
    WorkspaceDocument d;
    ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadWrite);
    for (const char* name : {"notes.kcl.tmpabcdef", "precious.kcl", "b_0.kcl", "b_0.kcl.tmpk3j2h1"})
        EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
    EXPECT_EQ(TolvTest::readText(elsewhere / "notes.kcl.tmpabcdef"), "a user's notes");
    EXPECT_TRUE(fs::is_symlink(dir / "Data"));
    EXPECT_EQ(log.count("The Data folder '" + (dir / "Data").string() + "' is a link to '" +
                        elsewhere.string() + "': nothing in it is removed"),
              1)
        << log.text();
    EXPECT_EQ(TolvTest::readText(dir / "important.xml.tmpqwerty"), "someone's document");
    EXPECT_EQ(log.count("'" + (dir / "important.xml.tmpqwerty").string() +
                        "' was kept: it is not a temporary file of this project."),
              1)
        << log.text();
    EXPECT_FALSE(fs::exists(dir / "site.xml.tmp0a1b2c"));
    d.clear();

    // The same files in a real Data folder: only what this project's writers left goes.
    fs::remove(dir / "Data");
    fs::rename(elsewhere, dir / "Data");
    const fs::path data = dir / "Data";
    log.clear();
    ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadWrite);
    const struct {
        const char* name;
        bool kept;
        const char* why;  // logged for a kept file; null: nothing said
    } cases[] = {
        {"notes.kcl.tmpabcdef", true, "it is not a temporary file of this project's data"},
        {"precious.kcl", true, "it is empty, but not named as a conversion names its files"},
        {"b_0.kcl", false, nullptr},            // a conversion's placeholder
        {"b_0.kcl.tmpk3j2h1", false, nullptr},  // and its temporary
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(data / c.name), c.kept);
        const std::string said =
            c.why ? "'" + (data / c.name).string() + "' was kept: " + c.why + "."
                  : "'" + (data / c.name).string() + "'";
        EXPECT_EQ(log.count(said), 1) << log.text();
    }
    EXPECT_EQ(TolvTest::readText(data / "notes.kcl.tmpabcdef"), "a user's notes");
}

// Opening goes through the modal progress window: the file is read on a worker thread and
// the groups are inserted on this thread with a tick each, the window's events processed
// now and then; the document ends as a plain load leaves it. A file that cannot be read
// leaves the open project as it was, and the window closes.
TEST_F(ProjectAccessTest, OpeningShowsProgressAndAFailedOpenKeepsTheProject) {
    ProgressTestHost host;
    testApplication().setProgressBar(new ProgressBar(&host, nullptr, nullptr));
    struct Unset {
        ~Unset() { testApplication().setProgressBar(static_cast<ProgressBar*>(nullptr)); }
    } unset;
    ProgressBar* window = testApplication().progressBar();

    const int groups = 300;
    const fs::path big = dir / "big.xml";
    {
        WorkspaceDocument d;
        d.setVersion(QStringLiteral("1.01"));
        d.setAccuracy(0.02);
        for (int i = 0; i < groups; ++i) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("G" + std::to_string(i));
            group->addScan(std::make_shared<TolvOmbrin::Scan>(
                group.get(), "/scans/s" + std::to_string(i) + ".e57", 0));
            d.insertGroup(i, group);
        }
        d.save(q(big));
    }

    WorkspaceDocument d;
    bool opening = false, firedWhileOpening = false, firedWhileInserting = false;
    int insertedBehindTheWindow = 0;
    QTimer::singleShot(0, [&] { firedWhileOpening = opening; });
    // A listener of the document, as the scene and the tree are; each group takes a while.
    QObject::connect(&d, &WorkspaceDocument::groupInserted, &d, [&](int index, auto*) {
        if (window->isProcessing() && window->isVisible() &&
            QApplication::activeModalWidget() == window)
            ++insertedBehindTheWindow;
        if (index == 0)
            QTimer::singleShot(0, &d, [&] { firedWhileInserting = d.groupCount() < groups; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    opening = true;
    ASSERT_EQ(ProjectAccess::open(d, q(big), nullptr), ProjectAccess::Opening::ReadWrite);
    opening = false;
    EXPECT_TRUE(firedWhileOpening);
    EXPECT_EQ(insertedBehindTheWindow, groups);
    EXPECT_TRUE(firedWhileInserting);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isProcessing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->taskBar()->maximum(), groups);
    EXPECT_EQ(window->taskBar()->value(), groups);

    WorkspaceDocument plain;
    plain.load(q(big));
    WorkspaceXmlWriter::write(d.data(), (dir / "opened.xml").string());
    WorkspaceXmlWriter::write(plain.data(), (dir / "plain.xml").string());
    // Scans are numbered by their addresses in memory.
    const std::regex id(" id=\"[0-9]+\"");
    EXPECT_EQ(std::regex_replace(TolvTest::readText(dir / "opened.xml"), id, ""),
              std::regex_replace(TolvTest::readText(dir / "plain.xml"), id, ""));
    EXPECT_EQ(d.filePath(), q(big));

    // A file that is no project: the open project stays, with its lock.
    writeFile(dir / "broken.xml", "<Workspace version=\"1.01\" accuracy=\"0.02\"><Group");
    EXPECT_THROW(ProjectAccess::open(d, q(dir / "broken.xml"), nullptr), ParsingError);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isProcessing());
    EXPECT_EQ(d.filePath(), q(big));
    ASSERT_EQ(d.groupCount(), groups);
    EXPECT_EQ(d.group(groups - 1)->name, "G" + std::to_string(groups - 1));
    EXPECT_TRUE(fs::exists(dir / "big.xml.lock"));
    EXPECT_FALSE(fs::exists(dir / "broken.xml.lock"));
}

// A thumbnail whose full name would be too long for the file system has a shorter name; the
// clean-up knows it by that name, so the temporary an interrupted write of it left goes too.
TEST_F(ProjectAccessTest, TheTemporaryOfAShortenedThumbnailIsRemoved) {
    const fs::path data = dir / "Data";
    const std::string name(240, 'b');
    const fs::path cloud = data / (name + "_0.kcl");
    const fs::path bubbleView = data / (name + "_0.qbx");
    writeFile(cloud, "points");
    writeFile(bubbleView, "image");
    {
        WorkspaceDocument d;
        d.setVersion(QStringLiteral("1.01"));
        d.setAccuracy(0.02);
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), cloud.string(), 0);
        scan->bubbleViewFilePath = bubbleView.string();
        group->addScan(scan);
        d.insertGroup(0, group);
        d.save(q(project));
    }
    const fs::path thumbnail = bubbleViewThumbnailPath(bubbleView.string());
    ASSERT_NE(thumbnail.string(), bubbleView.string() + "_thumbnail.qbx");
    // The safe writer cuts the thumbnail's name so that its temporary's fits.
    const std::string stem = thumbnail.filename().string().substr(0, NAME_MAX - 10);
    const fs::path temporary = data / (stem + ".tmpk3j2h1");
    writeFile(temporary, "partial");

    TolvTest::LogCapture log;
    WorkspaceDocument d;
    ASSERT_EQ(ProjectAccess::open(d, q(project), nullptr), ProjectAccess::Opening::ReadWrite);
    EXPECT_FALSE(fs::exists(temporary)) << log.text();
    EXPECT_TRUE(fs::exists(cloud));
    EXPECT_TRUE(fs::exists(bubbleView));
}

}  // namespace
