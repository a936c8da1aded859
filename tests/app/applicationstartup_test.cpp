// The start-up sequence and the crash path, run in child processes with their own empty user
// folders, as a new user would meet them.
#include "tests/support/scratchfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>

#include <gtest/gtest.h>

namespace {

struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home = QString::fromStdString(
            TolvTest::scratchFolder(std::string("startup_") + info->name()).string());
        QDir(home).mkpath(QStringLiteral("tmp"));
        QDir(home).mkpath(QStringLiteral("Documents"));
    }

    ChildRun run(const QString& mode) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents"));
        env.insert(QStringLiteral("TMPDIR"), tempFolder());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("it_IT.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("it"));
        // The fault is the child's own business: no sanitizer report, no core file.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:handle_segv=0:handle_abort=0"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(LUMARIN_CHILD), {mode});
        ChildRun result;
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            return result;
        }
        result.exitCode = child.exitCode();
        result.status = child.exitStatus();
        result.out = QString::fromUtf8(child.readAllStandardOutput());
        return result;
    }

    QString tempFolder() const { return home + QStringLiteral("/tmp"); }
    QString settingsFile() const { return home + QStringLiteral("/.config/TVK/TVK Lumarin.ini"); }
    QStringList dumps() const {
        return QDir(tempFolder())
            .entryList({QStringLiteral("TVKLumarinCrashDump_*.dmp")}, QDir::Files);
    }
    QString markerFile() const {
        return home + QStringLiteral("/.local/share/TVK/TVK Lumarin/crash-pending.txt");
    }

    QString home;
};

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
    EXPECT_GT(budget, 0.0);
    EXPECT_DOUBLE_EQ(budget * 4.0, std::round(budget * 4.0));
    EXPECT_EQ(ini.value(QStringLiteral("Directories/Project")).toString(), home);
    EXPECT_EQ(ini.value(QStringLiteral("Directories/BubbleViewImport")).toString(), home);
    EXPECT_EQ(ini.value(QStringLiteral("Directories/Open")).toString(),
              home + QStringLiteral("/Documents/TVK Lumarin"));
    EXPECT_TRUE(QDir(home + QStringLiteral("/Documents/TVK Lumarin")).exists());

    const QString logFolder = home + QStringLiteral("/.local/share/TVK Lumarin/Log");
    const QStringList logs = QDir(logFolder).entryList({QStringLiteral("Log_*.txt")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Log_\\d{4}(_\\d\\d){5}\\.txt$"))
                    .match(logs.first())
                    .hasMatch());
    const std::string log =
        TolvTest::readText((logFolder + QLatin1Char('/') + logs.first()).toStdString());
    EXPECT_NE(log.find("Application initialized."), std::string::npos) << log;

    // A stored choice is kept at the next start.
    ini.setValue(QStringLiteral("Interface/StyleSheet"), QStringLiteral("/nowhere/Mine.CSS"));
    ini.sync();
    ASSERT_EQ(run(QStringLiteral("quit")).exitCode, 0);
    ini.sync();
    EXPECT_EQ(ini.value(QStringLiteral("Interface/StyleSheet")).toString(),
              QStringLiteral("/nowhere/Mine.CSS"));
}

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
