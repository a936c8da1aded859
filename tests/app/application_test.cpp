// The steps of the start-up sequence that run in the test process, the session restore and
// the guard around event handlers.
#include "app/application/application.h"
#include "app/application/crashcapture.h"
#include "app/cache/pointcloudcache.h"
#include "app/crashreport/crashreportdialog.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectlock.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tests/app/testapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/utils/memorystatus.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUndoStack>

#include <cmath>
#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Gives each test new settings, a reset document and a scratch folder on the application object
// from testApplication(). Whatever a test plugs into that object has to be taken out again in
// TearDown.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &testApplication();
        app->setSettings(new Settings(false, true));
        resetTestDocument();
        folder = QString::fromStdString(TolvTest::scratchFolder("application").string());
    }
    void TearDown() override {
        // The upgraders set by the tests capture local counters by reference, so one left in place
        // could write to a variable that is gone.
        app->setProjectUpgrader(nullptr);
        app->setStyleSheet(QString());
        app->setSettings(static_cast<Settings*>(nullptr));
        app->setPointCloudCache(static_cast<PointCloudCache*>(nullptr));
    }
    // Asks the application each time instead of keeping a pointer, because a test may replace the
    // settings. It must not be called after setSettings has been given null.
    Settings& settings() { return *app->settings(); }

    // A project file of the given version with one group and this accuracy.
    QString writeProject(const QString& version, double accuracy, bool withGroup = true) {
        // Built in a separate document, so the application's own document stays empty until a
        // restore loads the file.
        WorkspaceDocument document;
        document.setVersion(version);
        document.setAccuracy(accuracy);
        document.setUnitOfMeasurement(QStringLiteral("m"));
        if (withGroup) document.insertGroup(0, std::make_shared<TolvOmbrin::ScansGroup>("G"));
        // The name is fixed, so a second call in the same test overwrites the first project.
        const QString path = folder + QStringLiteral("/~autosave.xml");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(document.save(path));
        return path;
    }

    Application* app = nullptr;
    QString folder;
};

TEST_F(ApplicationTest, StyleSheetSuffixDecides) {
    const QString own = folder + QStringLiteral("/Mine.CSS");
    {
        // The inner scope closes the file, which flushes the text to disk before loadStyleSheet
        // reads it.
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("QWidget { color: red; }");
    }
    // The upper-case suffix shows that case does not matter. An empty setting and a file with
    // another suffix both fall back to the dark blue sheet.
    const struct {
        QString stored, used;
    } cases[] = {{QString(), QStringLiteral(":/DarkBlue.css")},
                 {own, own},
                 {folder + QStringLiteral("/notes.txt"), QStringLiteral(":/DarkBlue.css")},
                 {QStringLiteral(":/Grey.css"), QStringLiteral(":/Grey.css")}};
    for (const auto& c : cases) {
        settings().set("Interface", "StyleSheet", c.stored.toStdString());
        app->loadStyleSheet();
        // The fallback is also written back to the setting, not just applied.
        EXPECT_EQ(settings().value("Interface", "StyleSheet"), c.used);
        EXPECT_FALSE(app->styleSheet().isEmpty()) << c.used.toStdString();
    }
    // A css file that cannot be read gives no style sheet and no message.
    settings().set("Interface", "StyleSheet", "/nowhere/missing.css");
    // The suffix is accepted here, so there is no fallback. The loop left a sheet in place, so an
    // empty one afterwards shows that the failed load cleared it.
    app->loadStyleSheet();
    EXPECT_TRUE(app->styleSheet().isEmpty());
}

TEST_F(ApplicationTest, CacheBudgetIsAQuarterOfTheRoundedMemory) {
    std::uint64_t available = 0, total = 0;
    ASSERT_TRUE(TolvCore::getMemoryStatus(&available, &total));
    // The budget is counted in GiB: a machine reporting 15.6 GiB rounds to 16 and gets 4.
    const double quarter = std::round(double(total) / double(1ULL << 30)) * 0.25;
    // A negative value stands for "not chosen" and is replaced by the default, while zero is a
    // choice of its own and has to stay zero.
    const struct { double stored, budget; } cases[] = {{-1.0, quarter}, {0.0, 0.0}, {2.5, 2.5}};
    for (const auto& c : cases) {
        settings().set("Application", "PointCloudCacheBudget", c.stored);
        app->initPointCloudCache();
        EXPECT_DOUBLE_EQ(settings().getDouble("Application", "PointCloudCacheBudget"), c.budget);
        // The cache itself works in bytes: 2.5 GiB becomes 2684354560.
        EXPECT_EQ(app->pointCloudCacheBudget(), std::uint64_t(c.budget * double(1ULL << 30)));
    }
}

TEST_F(ApplicationTest, LanguageComesFromTheSystemOnce) {
    // An empty key makes loadTranslations pick a language and store its code.
    settings().set("Interface", "Language", "");
    app->loadTranslations();
    const QString code = settings().value("Interface", "Language");
    // The result depends on the locale of the machine that runs the test, so only membership in
    // the list can be checked.
    EXPECT_TRUE(QStringList({"en", "zh", "fr", "it", "ja", "ko", "es", "tr"}).contains(code))
        << code.toStdString();
    settings().set("Interface", "Language", "de");  // offered by the options: English texts
    app->loadTranslations();
    // The stored code is kept although the default locale falls back to English, so the user's
    // choice is not overwritten.
    EXPECT_EQ(QLocale().language(), QLocale::English);
    EXPECT_EQ(settings().value("Interface", "Language"), QStringLiteral("de"));
}

TEST_F(ApplicationTest, RestoringAnOldAutosaveUpgradesItAndSetsThresholds) {
    settings().set("Application", "AutosaveFilePath",
                   writeProject(QStringLiteral("1.00"), 0.05).toStdString());
    int upgrades = 0;
    // Replaces the real upgrade with one that only raises the version and counts its calls.
    app->setProjectUpgrader([&upgrades](Application& a) {
        ++upgrades;
        a.workspaceDocument()->setVersion(QStringLiteral("1.01"));
        return true;
    });
    // The answers are queued before restoreSession, which asks its questions while it runs. They
    // are used up in this order.
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);  // restore
    dialogs.answer(QMessageBox::Yes);  // upgrade
    app->restoreSession();

    // Fatal on purpose: the next lines index into shown and would read past its end.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Session Restore"));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("A new project version is available and it "
                                                    "must be upgraded.\nContinue?"));
    EXPECT_EQ(upgrades, 1);
    WorkspaceDocument* document = app->workspaceDocument();
    EXPECT_EQ(document->groups().size(), 1u);
    // The restored project counts as changed, so the undo stack must not report a clean state.
    EXPECT_FALSE(app->undoStack()->isClean());
    // The values follow from the project's accuracy of 0.05: the minimum equals it and the larger
    // limits are 0.25, five times as much. Where maximum and minimum coincide there is a single
    // step.
    const struct {
        const char *category, *key;
        double value;
    } expected[] = {{"Application", "ICPMaxThreshold", 0.25},
                    {"Application", "ICPMinThreshold", 0.05},
                    {"Application", "ICPThresholdSteps", 3},
                    {"Application", "MultiICPMaxThreshold", 0.05},
                    {"Application", "MultiICPMinThreshold", 0.05},
                    {"Application", "MultiICPThresholdSteps", 1},
                    {"Drevantis", "AccuracyThreshold", 0.25}};
    for (const auto& e : expected)
        EXPECT_DOUBLE_EQ(settings().getDouble(e.category, e.key), e.value) << e.key;
    // Restoring uses up the stored path.
    EXPECT_TRUE(settings().value("Application", "AutosaveFilePath").isEmpty());
}

TEST_F(ApplicationTest, DeclinedOrFailedUpgradeLeavesAnEmptyProject) {
    // The first round declines the upgrade; the second accepts it and lets the upgrader fail. Both
    // must end in the same empty state.
    for (bool accept : {false, true}) {
        resetTestDocument();
        // A value unlike the 0.05 the project would bring, so finding 0.01 afterwards proves that
        // the thresholds were not taken from it.
        settings().set("Application", "ICPMinThreshold", 0.01);
        settings().set("Application", "AutosaveFilePath",
                       writeProject(QStringLiteral("1.00"), 0.05).toStdString());
        app->setProjectUpgrader([](Application&) { return false; });
        TolvTest::RecordingDialogs dialogs;
        dialogs.answer(QMessageBox::Yes);
        dialogs.answer(accept ? QMessageBox::Yes : QMessageBox::No);
        app->restoreSession();
        EXPECT_TRUE(app->workspaceDocument()->groups().empty());
        // No undo step may remain from the project that was loaded and dropped.
        EXPECT_EQ(app->undoStack()->count(), 0);
        EXPECT_DOUBLE_EQ(settings().getDouble("Application", "ICPMinThreshold"), 0.01);
        // Both rounds show the restore and the upgrade question; the failed upgrade adds an error
        // message as the third text.
        EXPECT_EQ(dialogs.texts().size(), accept ? 3 : 2);
        if (accept) {
            EXPECT_EQ(dialogs.texts().last(), QStringLiteral("There was an error upgrading the "
                                                             "project.\nPlease check the log for "
                                                             "more information."));
        }
    }
}

TEST_F(ApplicationTest, RestoredAutosaveOfAVersionWithoutUpgradeIsRefused) {
    resetTestDocument();
    settings().set("Application", "AutosaveFilePath",
                   writeProject(QStringLiteral("0.9"), 0.05).toStdString());
    int upgrades = 0;
    // This upgrader would report success, so an empty project with a count of zero can only come
    // from a refusal before the upgrader is called.
    app->setProjectUpgrader([&upgrades](Application&) {
        ++upgrades;
        return true;
    });
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);
    dialogs.answer(QMessageBox::Yes);
    app->restoreSession();
    EXPECT_EQ(upgrades, 0);
    EXPECT_TRUE(app->workspaceDocument()->groups().empty());
    // The two questions are followed by one more message, although both were answered with Yes.
    EXPECT_EQ(dialogs.texts().size(), 3);
}

TEST_F(ApplicationTest, RestoreAsksNothingWithoutAFileAndClearsTheKeyOnNo) {
    TolvTest::RecordingDialogs dialogs;
    // The path names a file that was never written, so there is nothing to offer. The key is left
    // as it was.
    settings().set("Application", "AutosaveFilePath", (folder + "/none.xml").toStdString());
    app->restoreSession();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(settings().value("Application", "AutosaveFilePath").isEmpty());

    settings().set("Application", "AutosaveFilePath",
                   writeProject(QStringLiteral("1.01"), 0.05).toStdString());
    dialogs.answer(QMessageBox::No);
    app->restoreSession();
    // The recorder spans both calls, so a total of one also confirms that the first restore stayed
    // silent.
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(app->workspaceDocument()->groups().empty());
    EXPECT_TRUE(settings().value("Application", "AutosaveFilePath").isEmpty());
}

// Restoring the autosave opens it like any other open: it takes the file's lock, and a copy
// of the program that finds the lock taken may only open it read-only.
TEST_F(ApplicationTest, RestoreTakesTheLockOfTheFileItOpens) {
    // Version 1.01 opens without the upgrade question, which leaves the restore question as the
    // only dialog in the first part.
    const QString autosave = writeProject(QStringLiteral("1.01"), 0.05);
    const QString lockFile = ProjectLock::lockFilePath(autosave);
    {
        settings().set("Application", "AutosaveFilePath", autosave.toStdString());
        TolvTest::RecordingDialogs dialogs;
        dialogs.answer(QMessageBox::Yes);
        app->restoreSession();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        WorkspaceDocument* document = app->workspaceDocument();
        EXPECT_EQ(document->groups().size(), 1u);
        ASSERT_NE(ProjectHold::lock(*document), nullptr);
        EXPECT_TRUE(QFileInfo::exists(lockFile));
        EXPECT_FALSE(ProjectHold::isReadOnly(*document));
    }
    // Resetting closes the restored document, and with it the hold on the file.
    resetTestDocument();
    EXPECT_FALSE(QFileInfo::exists(lockFile));  // closing let it go

    // Another copy of the program has the file open.
    QLockFile other(lockFile);
    // Zero switches off the age test, as QLockFile advises for locks that are held for a long
    // time.
    other.setStaleLockTime(0);
    // A second lock object in this process plays the other copy. The zero timeout makes the
    // attempt fail at once instead of waiting.
    ASSERT_TRUE(other.tryLock(0));
    // Stored again, because the first restore emptied the key.
    settings().set("Application", "AutosaveFilePath", autosave.toStdString());
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);
    // Chosen by its label, since the button is not one of the standard answers such as Yes.
    dialogs.answerText(QStringLiteral("Open Read-Only"));
    app->restoreSession();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Project In Use"));
    WorkspaceDocument* document = app->workspaceDocument();
    EXPECT_EQ(document->groups().size(), 1u);
    EXPECT_TRUE(ProjectHold::isReadOnly(*document));
    EXPECT_FALSE(document->autosave());  // never written over the other copy's file
    // Closes the read-only document while the other lock is still held; that lock is released only
    // when the locals go out of scope.
    resetTestDocument();
}

TEST_F(ApplicationTest, DamagedAutosaveIsReportedAndLeavesAnEmptyProject) {
    resetTestDocument();
    // Three kinds of damage: tags that do not match, no content at all, and a file that ends in
    // the middle of a tag, as after an interrupted write.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"mismatched element", "<?xml version=\"1.0\"?>\n<Workspace><Groups></Workspace>\n"},
        {"empty file", QByteArray()},
        {"cut short", "<?xml version=\"1.0\"?>\n<Workspace version=\"1.01\"><Groups><Gro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/~autosave.xml");
        {
            // Truncating matters because the cases share one path: a shorter text would otherwise
            // keep the tail of the longer one before it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.content);
        }
        settings().set("Application", "AutosaveFilePath", path.toStdString());
        // Set anew for each case, as a marker that a failed load must leave untouched.
        settings().set("Application", "ICPMinThreshold", 0.01);
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        dialogs.answer(QMessageBox::Yes);
        // The parse error has to be handled inside restoreSession and end as a warning, not travel
        // up to the caller.
        EXPECT_NO_THROW(app->restoreSession());
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[1].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("There was an error loading the "
                                                        "project.\nPlease check the log for "
                                                        "more information."));
        EXPECT_GE(log.count(2, ""), 1);  // the reason is in the log
        EXPECT_TRUE(settings().value("Application", "AutosaveFilePath").isEmpty());
        EXPECT_TRUE(app->workspaceDocument()->groups().empty());
        // With no path left, the empty project is not tied to the damaged file.
        EXPECT_TRUE(app->workspaceDocument()->filePath().isEmpty());
        EXPECT_DOUBLE_EQ(settings().getDouble("Application", "ICPMinThreshold"), 0.01);
    }
}

// The crash-report endpoint is a setting of the deployment: a stored address and marker are
// read back at start-up and make "Send" available.
TEST_F(ApplicationTest, StoredCrashReportAddressEnablesSend) {
    const QString config = folder + QStringLiteral("/config");
    // Redirects the user's configuration to the scratch folder. This must come before any
    // QSettings object is built, because existing ones keep their old path.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    {
        // The scope ends the QSettings object, whose destructor writes pending changes to disk,
        // before initSettings reads the file.
        QSettings ini(QSettings::IniFormat, QSettings::UserScope, Settings::kOrganization,
                      QCoreApplication::applicationName());
        // Stops before the first write if the redirection did not take effect, so the real
        // configuration of the user is not changed.
        ASSERT_TRUE(ini.fileName().startsWith(config));
        ini.setValue(QStringLiteral("Application/CrashReportUrl"),
                     QStringLiteral("https://reports.example.com/saveDump.php"));
        ini.setValue(QStringLiteral("Application/CrashReportMarker"), QStringLiteral("Tk8#q2Zx"));
    }
    app->initSettings();
    EXPECT_EQ(settings().value("Application", "CrashReportUrl"),
              QStringLiteral("https://reports.example.com/saveDump.php"));
    {
        // The dialog reads the settings, so it is built only after initSettings. Its "Send" is the
        // Ok button of the button box.
        CrashReportDialog dialog;
        EXPECT_TRUE(
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    }
    app->setSettings(static_cast<Settings*>(nullptr));  // saves into the test's folder
    // The path is global to the process, so it is put back for the tests that follow. The settings
    // had to be dropped first to save into the scratch folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// The report of a crash offered at the next start carries the log of the run that crashed,
// as the crash handler recorded it, not the log of the run that shows the dialog.
TEST_F(ApplicationTest, PendingReportSendsTheLogOfTheCrashedRun) {
    // Kept so that it can be restored below. An unset variable comes back as an empty one, which
    // the XDG rules treat alike.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
    const QString marker = Application::crashMarkerPath();
    // The marker path is derived from the variable just set; if it lay elsewhere, the test would
    // write into the user's real data folder.
    ASSERT_TRUE(marker.startsWith(folder));
    QDir().mkpath(QFileInfo(marker).absolutePath());
    const QString dump = folder + QStringLiteral("/TVKLumarinCrashDump_1.dmp");
    const QString crashedLog = folder + QStringLiteral("/Log_2024_01_02_03_04_05.txt");
    for (const QString& path : {dump, crashedLog}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes the marker with the application's own function, so the test follows the format
        // the crash handler uses. The autosave path is left empty here.
        f.write(CrashCapture::markerText(dump.toUtf8().constData(), "",
                                         crashedLog.toUtf8().constData()));
    }
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);
    // A start value that no path can equal, so a dialog that never opened shows up clearly in the
    // failure message.
    QString sentLog = QStringLiteral("(no dialog)");
    // Queued before the call below, which blocks while the dialog is open. The timer fires inside
    // the dialog's event loop, notes the log path and rejects the dialog so that the call can
    // return.
    QTimer::singleShot(0, [&sentLog] {
        if (auto* dialog = qobject_cast<CrashReportDialog*>(QApplication::activeModalWidget())) {
            sentLog = dialog->logFilePath();
            dialog->reject();
        }
    });
    app->offerPendingCrashReport();
    qputenv("XDG_DATA_HOME", dataHome);
    EXPECT_EQ(sentLog, crashedLog);
    // Rejecting the dialog also ends the matter: the dump and the marker are removed and the
    // stored paths are empty, so the same crash is not offered twice.
    EXPECT_FALSE(QFile::exists(dump));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(settings().value("Application", "DumpFilePath").isEmpty());
    EXPECT_TRUE(settings().value("Application", "CrashLogFilePath").isEmpty());
}

// An object whose event handler throws, as a slot with a bug would.
class ThrowingObject : public QObject {
public:
    // Only QEvent::User throws. Everything else goes to the base class, so the object otherwise
    // behaves like a normal one.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("bad value in slot");
        return QObject::event(e);
    }
};

TEST_F(ApplicationTest, ExceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn) {
    WorkspaceDocument& document = resetTestDocument();
    document.insertGroup(0, std::make_shared<TolvOmbrin::ScansGroup>("Kept"));
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    ThrowingObject target;
    QEvent event(QEvent::User);
    // sendEvent passes through the application's notify, where the exception is caught. The event
    // then counts as not handled, hence false.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    EXPECT_EQ(log.count(2, "Unhandled error: bad value in slot"), 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("bad value in slot")));
    // The open project must survive the error, as the user goes on working with it.
    EXPECT_EQ(document.groups().size(), 1u);

    // A posted event goes through the same guard inside the event loop.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    // The capture has been counting since the start of the test, so the total is one entry from
    // each way of delivery.
    EXPECT_EQ(log.count(2, "Unhandled error: bad value in slot"), 2);
}

TEST(CrashMarker, NextStartReadsWhatTheHandlerWrote) {
    const QString folder = QString::fromStdString(TolvTest::scratchFolder("crashmarker").string());
    const QString marker = folder + QStringLiteral("/crash-pending.txt");
    QString dump, autosave;
    // Without a marker file there is no pending crash, and the call reports false.
    EXPECT_FALSE(CrashCapture::takePendingCrash(marker, &dump, &autosave));
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(CrashCapture::markerText("/tmp/TVKLumarinCrashDump_1.dmp", "/p/~autosave.xml"));
    }
    // Taking reads the marker and deletes it, so a crash is reported to one start only.
    ASSERT_TRUE(CrashCapture::takePendingCrash(marker, &dump, &autosave));
    EXPECT_EQ(dump, QStringLiteral("/tmp/TVKLumarinCrashDump_1.dmp"));
    EXPECT_EQ(autosave, QStringLiteral("/p/~autosave.xml"));
    EXPECT_FALSE(QFile::exists(marker));

    // A run that could not write its dump still names its autosave; the log comes third.
    {
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first argument is the dump, empty here. The marker still counts as a valid one.
        f.write(CrashCapture::markerText("", "/p/~autosave.xml", "/l/Log_1.txt"));
    }
    QString log;
    ASSERT_TRUE(CrashCapture::takePendingCrash(marker, &dump, &autosave, &log));
    // dump still held the path from the first marker, so an empty string shows that the output is
    // overwritten even when the marker names no dump.
    EXPECT_TRUE(dump.isEmpty());
    EXPECT_EQ(autosave, QStringLiteral("/p/~autosave.xml"));
    EXPECT_EQ(log, QStringLiteral("/l/Log_1.txt"));
}

// A link planted at the marker's temporary name never receives the marker: the link goes,
// the marker is written, and the file it named keeps its content.
TEST(CrashMarkerDeathTest, APlantedLinkAtThePartNameIsNeverWrittenThrough) {
    // In this style the child process starts the test program afresh instead of only forking,
    // which is more dependable when threads exist. The lines before EXPECT_EXIT therefore run a
    // second time in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString folder =
        QString::fromStdString(TolvTest::scratchFolder("crashmarker-planted").string());
    const QString marker = folder + QStringLiteral("/crash-pending.txt");
    const QString victim = folder + QStringLiteral("/victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("must survive");
    }
    // The marker is first written under the name with ".part". If the link could not be made, the
    // rest would prove nothing, so the test stops.
    ASSERT_TRUE(QFile::link(victim, marker + QStringLiteral(".part")));
    // The child installs the handler and crashes itself. Exit code 1 shows that the handler ran to
    // its end; a process killed by the signal would not count as a normal exit.
    EXPECT_EXIT(
        {
            CrashCapture::install(folder, marker);
            CrashCapture::setAutosavePath(QStringLiteral("/p/~autosave.xml"));
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(TolvTest::readText(victim.toStdString()), "must survive");
    // This holds whether the temporary name is gone or has become a regular file; only a link left
    // there fails.
    EXPECT_FALSE(QFileInfo(marker + QStringLiteral(".part")).isSymLink());
    QString dump, autosave;
    // The parent reads the marker that the crashed child left on disk, which shows that removing
    // the link did not cost the report.
    ASSERT_TRUE(CrashCapture::takePendingCrash(marker, &dump, &autosave));
    EXPECT_EQ(autosave, QStringLiteral("/p/~autosave.xml"));
    EXPECT_TRUE(QFileInfo(dump).isFile()) << dump.toStdString();
    // Deletes the dump the child has written, as it is not needed after the check.
    QFile::remove(dump);
}

}  // namespace
