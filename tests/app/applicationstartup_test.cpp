// The start-up sequence and the crash path, run in child processes with their own empty user
// folders, as a new user would meet them.
#include "app/workspace/workspacedocument.h"
#include "tests/support/scratchfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace {

// The defaults describe a failed run, and run() returns them untouched when the child does not
// finish in time. A test that checks the exit code or the status therefore fails on a hung child
// instead of passing by accident.
struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
};

class StartupTest : public ::testing::Test {
protected:
    // The folder is named after the running test, so settings, logs and dumps of one test do not
    // reach another. Both subfolders must exist before the first run: the child gets tmp as its
    // TMPDIR, and dumps() looks there.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home = QString::fromStdString(
            TolvTest::scratchFolder(std::string("startup_") + info->name()).string());
        QDir(home).mkpath(QStringLiteral("tmp"));
        QDir(home).mkpath(QStringLiteral("Documents"));
    }

    // Runs the child to its end with its user folders redirected into home. Runs within one test
    // share that home, so a second call acts as the next start of the program and finds the
    // settings, marker and dump the first one left.
    ChildRun run(const QString& mode, const QStringList& extraEnvironment = {}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents"));
        env.insert(QStringLiteral("TMPDIR"), tempFolder());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The first-start test relies on this locale: it expects the stored Interface/Language to
        // be "it".
        env.insert(QStringLiteral("LANG"), QStringLiteral("it_IT.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("it"));
        // The fault is the child's own business: no sanitizer report, no core file.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:handle_segv=0:handle_abort=0"));
        // Extra entries go in last, so they replace a default of the same name, as the TMPDIR
        // entry of the dumpless crash test does. Each is split at its first equals sign only:
        // "A=b=c" sets A to "b=c".
        for (const QString& entry : extraEnvironment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(LUMARIN_CHILD), {mode});
        ChildRun result;
        // A false return also covers a child that could not be started. The limit is 120000 ms,
        // two minutes.
        if (!child.waitForFinished(120000)) {
            child.kill();
            // Waits for the killed process to be gone before the QProcess object is destroyed.
            child.waitForFinished();
            return result;
        }
        result.exitCode = child.exitCode();
        result.status = child.exitStatus();
        // Holds the questions asked, one per line. The child prints them after its event loop
        // ends, so a run that crashes inside the loop never gets to print them.
        result.out = QString::fromUtf8(child.readAllStandardOutput());
        return result;
    }

    QString tempFolder() const { return home + QStringLiteral("/tmp"); }
    // The tests open this file by path and in INI format, so the names set in the test process
    // play no part in finding it.
    QString settingsFile() const { return home + QStringLiteral("/.config/TVK/TVK Lumarin.ini"); }
    // Returns bare file names, so callers put tempFolder() in front. It looks in home's tmp folder
    // even when a run was given another TMPDIR.
    QStringList dumps() const {
        return QDir(tempFolder())
            .entryList({QStringLiteral("TVKLumarinCrashDump_*.dmp")}, QDir::Files);
    }
    // Lies under TVK/TVK Lumarin, unlike the logs, which the tests look for under TVK Lumarin/Log
    // with no TVK level above.
    QString markerFile() const {
        return home + QStringLiteral("/.local/share/TVK/TVK Lumarin/crash-pending.txt");
    }

    QString home;
};

// Compared with the whole trimmed output of a run, so a changed word or a second question fails
// the test.
const char* const kCrashQuestion =
    "It appears that the previous run of TVK Lumarin terminated unexpectedly. Do you want to "
    "send the crash report to the developers?";

TEST_F(StartupTest, FirstStartFillsSettingsAndWritesTheLog) {
    const ChildRun first = run(QStringLiteral("quit"));
    ASSERT_EQ(first.status, QProcess::NormalExit);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.out.isEmpty()) << first.out.toStdString();  // nothing was asked

    QSettings ini(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("Interface/StyleSheet")).toString(),
              QStringLiteral(":/DarkBlue.css"));
    EXPECT_EQ(ini.value(QStringLiteral("Interface/Language")).toString(), QStringLiteral("it"));
    // A quarter of the machine's memory in whole GiB.
    const double budget = ini.value(QStringLiteral("Application/PointCloudCacheBudget")).toDouble();
    // Whole GiB divided by four gives a multiple of 0.25, so four times the budget must be a whole
    // number. With 6 GiB the budget is 1.5 and 1.5 * 4 = 6 passes, while 1.6 * 4 = 6.4 would not
    // equal its rounded value 6.
    EXPECT_GT(budget, 0.0);
    EXPECT_DOUBLE_EQ(budget * 4.0, std::round(budget * 4.0));
    EXPECT_EQ(ini.value(QStringLiteral("Directories/Project")).toString(), home);
    EXPECT_EQ(ini.value(QStringLiteral("Directories/BubbleViewImport")).toString(), home);
    EXPECT_EQ(ini.value(QStringLiteral("Directories/Open")).toString(),
              home + QStringLiteral("/Documents/TVK Lumarin"));
    EXPECT_TRUE(QDir(home + QStringLiteral("/Documents/TVK Lumarin")).exists());

    const QString logFolder = home + QStringLiteral("/.local/share/TVK Lumarin/Log");
    const QStringList logs = QDir(logFolder).entryList({QStringLiteral("Log_*.txt")}, QDir::Files);
    // One start writes one log. The assertion also guards the call to first() below, which needs a
    // non-empty list.
    ASSERT_EQ(logs.size(), 1);
    // A four-digit group is followed by five two-digit groups, as in Log_1234_01_02_03_04_05.txt.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Log_\\d{4}(_\\d\\d){5}\\.txt$"))
                    .match(logs.first())
                    .hasMatch());
    const std::string log =
        TolvTest::readText((logFolder + QLatin1Char('/') + logs.first()).toStdString());
    EXPECT_NE(log.find("Application initialized."), std::string::npos) << log;

    // A stored choice is kept at the next start.
    ini.setValue(QStringLiteral("Interface/StyleSheet"), QStringLiteral("/nowhere/Mine.CSS"));
    // Writes the new value to disk before the child starts and reads it.
    ini.sync();
    ASSERT_EQ(run(QStringLiteral("quit")).exitCode, 0);
    // Reads back what the child wrote. Without this the check could be answered from the value
    // still held in this object.
    ini.sync();
    EXPECT_EQ(ini.value(QStringLiteral("Interface/StyleSheet")).toString(),
              QStringLiteral("/nowhere/Mine.CSS"));
}

// The child must catch its own fault and leave with code 1. Had the signal killed it, the status
// would be CrashExit.
TEST_F(StartupTest, SegfaultLeavesDumpAndNextStartOffersTheReport) {
    const ChildRun crashed = run(QStringLiteral("segfault"));
    EXPECT_EQ(crashed.status, QProcess::NormalExit);
    EXPECT_EQ(crashed.exitCode, 1);
    const QStringList written = dumps();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TVKLumarinCrashDump_\\d{13,}\\.dmp$"))
                    .match(written.first())
                    .hasMatch());
    const QString dumpPath = tempFolder() + QLatin1Char('/') + written.first();
    EXPECT_NE(TolvTest::readText(dumpPath.toStdString()).find("signal: 11 SIGSEGV"),
              std::string::npos);
    ASSERT_TRUE(QFile::exists(markerFile()));
    // The note names the log of the crashed run, which the report sends.
    const QString logFolder = home + QStringLiteral("/.local/share/TVK Lumarin/Log/");
    const QStringList logs = QDir(logFolder).entryList({QStringLiteral("Log_*.txt")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QStringList note =
        QString::fromUtf8(TolvTest::readText(markerFile().toStdString()).c_str()).split('\n');
    // The note is read by line: the first holds the dump path and the third the log path, so at
    // least three are needed before indexing.
    ASSERT_GE(note.size(), 3);
    EXPECT_EQ(note[0], dumpPath);
    // Canonical paths resolve symbolic links, so two spellings of one file compare equal. A path
    // that does not exist gives an empty string, so the noted log must really be there.
    EXPECT_EQ(QFileInfo(note[2]).canonicalFilePath(),
              QFileInfo(logFolder + logs.first()).canonicalFilePath());

    // The next start asks (the recorded answer is "No"), deletes the dump and clears the key.
    const ChildRun next = run(QStringLiteral("quit"));
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.out.trimmed(), QLatin1String(kCrashQuestion));
    EXPECT_TRUE(dumps().isEmpty());
    EXPECT_FALSE(QFile::exists(markerFile()));
    QSettings ini(settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(ini.value(QStringLiteral("Application/DumpFilePath")).toString().isEmpty());

    // And the start after that asks nothing.
    EXPECT_TRUE(run(QStringLiteral("quit")).out.isEmpty());
}

// A crash can leave a damaged autosave behind; restoring it must not end the program, and
// the next start must not ask again.
TEST_F(StartupTest, DamagedAutosaveRestoredAtStartIsReportedAndForgotten) {
    QDir(home).mkpath(QStringLiteral("project"));
    const QString autosave = home + QStringLiteral("/project/~autosave.xml");
    {
        QFile f(autosave);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Groups is never closed, so the text is not well-formed XML and loading must fail.
        f.write("<?xml version=\"1.0\"?>\n<Workspace version=\"1.01\"><Groups></Workspace>\n");
    }
    {
        // The inner scope matters: destroying the QSettings object writes the key to disk before
        // the child starts.
        QSettings ini(settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Application/AutosaveFilePath"), autosave);
    }
    // No crash report is pending here, so the one "Yes" that this mode records goes to the session
    // restore.
    const ChildRun restored = run(QStringLiteral("restore"));
    EXPECT_EQ(restored.status, QProcess::NormalExit);
    EXPECT_EQ(restored.exitCode, 0) << restored.out.toStdString();
    EXPECT_TRUE(dumps().isEmpty());
    const QStringList asked = restored.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(asked.size(), 3) << restored.out.toStdString();  // the loading error: two lines
    EXPECT_TRUE(asked[0].contains(QStringLiteral("restore the previous session")));
    EXPECT_EQ(asked[1], QStringLiteral("There was an error loading the project."));
    QSettings ini(settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(ini.value(QStringLiteral("Application/AutosaveFilePath")).toString().isEmpty());
    EXPECT_TRUE(QFile::exists(autosave));  // the user's file stays as it was

    EXPECT_TRUE(run(QStringLiteral("quit")).out.isEmpty());
}

// A crash whose dump cannot be written (the temporary folder is unusable) still records the
// open project's autosave, and the next start offers to restore it.
TEST_F(StartupTest, CrashWithoutADumpStillOffersTheRestore) {
    QDir(home).mkpath(QStringLiteral("project"));
    const QString project = home + QStringLiteral("/project/site.xml");
    {
        WorkspaceDocument document;
        document.setVersion(QStringLiteral("1.01"));
        document.setAccuracy(0.02);
        document.insertGroup(0, std::make_shared<TolvOmbrin::ScansGroup>("G"));
        ASSERT_TRUE(document.save(project));
        ASSERT_TRUE(document.save(home + QStringLiteral("/project/~autosave.xml")));
    }
    // Nothing can be created below a regular file, whatever rights the user has, so a dump aimed
    // at this path cannot be written.
    const QString notAFolder = home + QStringLiteral("/tmp-is-a-file");
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The child opens the project after its start and before the fault, so the crash happens with
    // a project whose autosave lies next to it.
    const ChildRun crashed =
        run(QStringLiteral("segfault"), {QStringLiteral("TMPDIR=") + notAFolder,
                                         QStringLiteral("LUMARIN_CHILD_PROJECT=") + project});
    EXPECT_EQ(crashed.status, QProcess::NormalExit);
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_TRUE(dumps().isEmpty());
    ASSERT_TRUE(QFile::exists(markerFile()));

    // This run gets the usual TMPDIR again. With no dump to send, the restore question must come
    // without the crash report question.
    const ChildRun next = run(QStringLiteral("quit"));
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_TRUE(next.out.contains(QStringLiteral("restore the previous session")))
        << next.out.toStdString();
    EXPECT_FALSE(next.out.contains(QStringLiteral("send the crash report")));
}

// An exception that leaves a std::thread function calls std::terminate, which aborts by default.
// Hence the dump names SIGABRT rather than SIGSEGV, and the log must carry the text of the
// exception.
TEST_F(StartupTest, ExceptionEscapingAWorkerThreadIsACrashToo) {
    const ChildRun crashed = run(QStringLiteral("throw"));
    EXPECT_EQ(crashed.exitCode, 1);
    ASSERT_EQ(dumps().size(), 1);
    EXPECT_NE(TolvTest::readText((tempFolder() + QLatin1Char('/') + dumps().first()).toStdString())
                  .find("SIGABRT"),
              std::string::npos);
    const QString logFolder = home + QStringLiteral("/.local/share/TVK Lumarin/Log");
    const QStringList logs = QDir(logFolder).entryList({QStringLiteral("Log_*.txt")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_NE(TolvTest::readText((logFolder + QLatin1Char('/') + logs.first()).toStdString())
                  .find("Unhandled error: escaped a worker"),
              std::string::npos);
}

}  // namespace
