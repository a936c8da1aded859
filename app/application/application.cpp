#include "app/application/application.h"
#include "app/workspace/projectversion.h"

#include "app/application/actionicons.h"
#include "app/application/applicationstyle.h"
#include "app/application/crashcapture.h"
#include "app/cache/pointcloudcache.h"
#include "app/crashreport/crashreportdialog.h"
#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projectaccess.h"
#include "app/settings/settings.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "app/systeminfo/workflowmanager.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/waitpolicy.h"
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/memorystatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUndoStack>

#include <cmath>
#include <thread>

#include <omp.h>

namespace {

const char* const kDefaultStyleSheet = ":/DarkBlue.css";

QString languageCode(QLocale::Language language) {
    switch (language) {
        case QLocale::Chinese:
            return QStringLiteral("zh");
        case QLocale::French:
            return QStringLiteral("fr");
        case QLocale::Italian:
            return QStringLiteral("it");
        case QLocale::Japanese:
            return QStringLiteral("ja");
        case QLocale::Korean:
            return QStringLiteral("ko");
        case QLocale::Spanish:
            return QStringLiteral("es");
        case QLocale::Turkish:
            return QStringLiteral("tr");
        default:
            return QStringLiteral("en");  // German too: its translation is not offered here
    }
}

QLocale::Language localeLanguage(const QString& code) {
    if (code == QLatin1String("it")) return QLocale::Italian;
    if (code == QLatin1String("es")) return QLocale::Spanish;
    if (code == QLatin1String("zh")) return QLocale::Chinese;
    if (code == QLatin1String("ja")) return QLocale::Japanese;
    if (code == QLatin1String("ko")) return QLocale::Korean;
    if (code == QLatin1String("fr")) return QLocale::French;
    if (code == QLatin1String("tr")) return QLocale::Turkish;
    return QLocale::English;
}

bool projectHoldsSomething(const WorkspaceDocument* document) {
    return document && (!document->groups().empty() || !document->constraints().empty() ||
                        !document->operations().empty());
}

}  // namespace

// The embedded style sheets live in this static library: register them before use.
static void initStyleSheetResources() {
    Q_INIT_RESOURCE(stylesheets);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    registerActionIcons();
}

// Services go in this order: the main window first (it uses the others), then the settings
// store (its destructor saves the settings), the document, the cache, the undo stack, the
// progress window, the 3D engine manager and the workflow manager.
Application::~Application() {
    m_mainWindow.reset();
    m_settings.reset();
    m_workspaceDocument.reset();
    m_pointCloudCache.reset();
    m_undoStack.reset();
    m_progressBar.reset();
    m_ogreManager.reset();
    m_workflowManager.reset();
}

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

QString Application::crashMarkerPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("crash-pending.txt"));
}

void Application::start(const StartupParts& parts) {
    m_parts = parts;

    // Names, version, icon and style.
    addLibraryPath(applicationDirPath() + QStringLiteral("/plugins/"));
    setApplicationName(QStringLiteral("TVK Lumarin"));
    setOrganizationName(QString::fromLatin1(Settings::kOrganization));
    setOrganizationDomain(QStringLiteral("tvk-lumarin.invalid"));
    setApplicationVersion(QStringLiteral("5.003"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/AppIcon.png")));
    setStyle(new ApplicationStyle);
    registerWorkspaceMetaTypes();

    // Crash capture: dumps go to the temporary folder, the note for the next start to the
    // data folder.
    QDir().mkpath(QFileInfo(crashMarkerPath()).absolutePath());
    CrashCapture::install(QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                          crashMarkerPath());

    QFont appFont = font();
    appFont.setPointSizeF(10.0);
    setFont(appFont);

    QSplashScreen* splash = nullptr;
    const QPixmap splashImage(QStringLiteral(":/Graphics/Splash.png"));
    if (!splashImage.isNull()) {
        splash = new QSplashScreen(splashImage);
        splash->show();
    }

    QDir::setCurrent(applicationDirPath());
    initLogDirectory();

    initSettings();

    loadTranslations();
    loadStyleSheet();
    initPointCloudCache();
    initDefaultDirectories();

    setWorkspaceDocument(new WorkspaceDocument());
    setUndoStack(new QUndoStack());
    connect(workspaceDocument(), &WorkspaceDocument::filePathChanged, this,
            &Application::updateCrashAutosavePath);

    QWidget* window = m_parts.createMainWindow ? m_parts.createMainWindow(*this) : nullptr;
    m_mainWidget = window;
    if (m_parts.createProgressBar) m_parts.createProgressBar(*this);
    if (m_parts.createOgreManager) m_parts.createOgreManager(*this);

    setWorkflowManager(new WorkflowManager());
    workflowManager()->createSystemInfoWorkflow();
    emit workflowManager()->initialized();

    const int cores = settings()->getInt("Application", "MaxCpuCores");
    const int threads = cores > 0 ? cores : int(std::max(1u, std::thread::hardware_concurrency()));
    omp_set_num_threads(threads);
    TolvCore::setNumberOfThreads(threads);
    TOLV_LOG(0, "OpenMP: " << threads << " threads; " << TolvCore::processWaitPolicy().describe()
                           << ".");

    TOLV_LOG(0, "Application initialized.");

    if (window) window->show();

    // initialized() fires on the first pass of the first event loop on this thread.
    auto* trigger = new QObject();
    connect(trigger, &QObject::destroyed, this, &Application::initialized);
    trigger->deleteLater();

    // The render windows are looked at once per display refresh (and drawn when their
    // picture may have changed), until the last window closes.
    if (m_parts.renderAllTargets) {
        m_renderTimer = new QTimer(this);
        m_renderTimer->setInterval(m_parts.renderInterval);
        connect(m_renderTimer, &QTimer::timeout, this, [this] {
            try {
                m_parts.renderAllTargets();
            } catch (const std::exception& e) {
                m_renderTimer->stop();
                TOLV_LOG(2, "Drawing stopped: " << e.what());
            }
        });
        connect(this, &QGuiApplication::lastWindowClosed, m_renderTimer, &QTimer::stop);
        m_renderTimer->start();
    }

    if (splash) {
        splash->close();
        delete splash;
    }

    // start() runs outside any handler: an offer that fails is logged and reported, its key
    // is cleared so that the next start does not fail the same way, and the program goes on.
    const auto guarded = [this](void (Application::*offer)(), const char* key) {
        try {
            (this->*offer)();
            return;
        } catch (const std::exception& e) {
            reportEventException(e.what());
        } catch (...) {
            reportEventException(nullptr);
        }
        settings()->set("Application", key, std::string());
    };
    guarded(&Application::offerPendingCrashReport, "DumpFilePath");
    guarded(&Application::restoreSession, "AutosaveFilePath");
}

void Application::initLogDirectory() {
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(dataFolder);
    dir.mkpath(QStringLiteral("."));
    // Two folders up is the user's data root; the log folder is named like the program.
    dir.cdUp();
    dir.cdUp();
    if (!dir.exists(applicationName())) dir.mkdir(applicationName());
    dir.cd(applicationName());
    if (!dir.exists(QStringLiteral("Log"))) dir.mkdir(QStringLiteral("Log"));
    m_logFolder = dir.absolutePath() + QStringLiteral("/Log/");
    TolvCore::theLog().openLogFile(QFile::encodeName(m_logFolder).toStdString());
    CrashCapture::setLogPath(QString::fromStdString(TolvCore::theLog().logFilePath()));
}

void Application::initSettings() {
    setSettings(new Settings(true, true));
    // Keys the defaults file does not hold, defined so that the values stored by an earlier
    // run are read back: the crash-report endpoint, which belongs to a deployment (no address
    // unless one is set), and the log file of a crashed run, sent with its report.
    Settings* s = settings();
    s->defineStoredKey("Application", "CrashReportUrl", "", true);
    s->defineStoredKey("Application", "CrashReportMarker", "", true);
    s->defineStoredKey("Application", "CrashLogFilePath", "", true);
}

void Application::loadTranslations() {
    Settings* s = settings();
    QString code = s->value("Interface", "Language");
    if (code.isEmpty()) {
        const QStringList languages = QLocale::system().uiLanguages();
        code = languageCode(languages.isEmpty() ? QLocale::English
                                                : QLocale(languages.first()).language());
        s->set("Interface", "Language", code.toStdString());
    }
    QLocale::setDefault(QLocale(localeLanguage(code)));
    if (code == QLatin1String("en")) return;
    for (const char* prefix : {"qt_", "lumarin_"}) {
        auto* translator = new QTranslator(this);
        if (translator->load(QLatin1String(prefix) + code, QStringLiteral(":/Translations"),
                             QStringLiteral("_"), QStringLiteral(".qm")))
            installTranslator(translator);
        else
            delete translator;
    }
}

void Application::loadStyleSheet() {
    initStyleSheetResources();
    Settings* s = settings();
    QString path = s->value("Interface", "StyleSheet");
    if (QFileInfo(path).suffix().compare(QLatin1String("css"), Qt::CaseInsensitive) != 0) {
        path = QString::fromLatin1(kDefaultStyleSheet);
        s->set("Interface", "StyleSheet", path.toStdString());
    }
    QFile file(path);
    setStyleSheet(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
}

void Application::initPointCloudCache() {
    Settings* s = settings();
    double budget = s->getDouble("Application", "PointCloudCacheBudget");
    if (budget < 0.0) {
        std::uint64_t available = 0, total = 0;
        if (TolvCore::getMemoryStatus(&available, &total) && total > 0)
            budget = std::round(double(total) / double(1ULL << 30)) * 0.25;
        else
            budget = 4.0;
        s->set("Application", "PointCloudCacheBudget", budget);
    }
    m_pointCloudCacheBudget = std::uint64_t(budget * double(1ULL << 30));
    setPointCloudCache(new PointCloudCache(m_pointCloudCacheBudget));
    // Large reads (bubble views) are held to the same budget.
    TolvCore::setMemoryBudget(m_pointCloudCacheBudget);
}

void Application::initDefaultDirectories() {
    Settings* s = settings();
    const auto setIfEmpty = [s](const char* key, const QString& folder) {
        if (!s->value("Directories", key).isEmpty() || folder.isEmpty()) return;
        s->set("Directories", key, QDir(folder).absolutePath().toStdString());
    };
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const bool homeExists = QDir(home).exists();
    setIfEmpty("Project", homeExists ? home : QString());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    for (const char* key : {"Open", "Save", "Export"}) {
        if (!s->value("Directories", key).isEmpty()) continue;
        QDir dir(documents);
        if (documents.isEmpty() || !dir.exists()) continue;
        dir.mkdir(applicationName());
        dir.cd(applicationName());
        setIfEmpty(key, dir.absolutePath());
    }
    setIfEmpty("BubbleViewImport", homeExists ? home : QString());
}

void Application::offerPendingCrashReport() {
    Settings* s = settings();
    // A crash recorded by the signal handler: move its note into the settings first.
    QString markedDump, markedAutosave, markedLog;
    if (CrashCapture::takePendingCrash(crashMarkerPath(), &markedDump, &markedAutosave,
                                       &markedLog)) {
        if (!markedDump.isEmpty()) {
            s->set("Application", "DumpFilePath", markedDump.toStdString());
            s->set("Application", "CrashLogFilePath", markedLog.toStdString());
        }
        if (!markedAutosave.isEmpty())
            s->set("Application", "AutosaveFilePath", markedAutosave.toStdString());
        s->save();
    }

    const QString dump = s->value("Application", "DumpFilePath");
    if (dump.isEmpty() || !QFileInfo(dump).isFile()) return;
    QWidget* parent = m_mainWidget.data();
    const auto answer = Dialogs::question(
        parent, QString(),
        tr("It appears that the previous run of TVK Lumarin terminated unexpectedly. Do you "
           "want to send the crash report to the developers?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        CrashReportDialog dialog(parent);
        dialog.setDumpFilePath(dump);
        // The log of the run that crashed; none when it was not recorded.
        dialog.setLogFilePath(s->value("Application", "CrashLogFilePath"));
        dialog.exec();
    }
    s->set("Application", "DumpFilePath", std::string());
    s->set("Application", "CrashLogFilePath", std::string());
    s->save();
    QFile::remove(dump);
}

void Application::restoreSession() {
    Settings* s = settings();
    const QString autosave = s->value("Application", "AutosaveFilePath");
    if (autosave.isEmpty() || !QFileInfo(autosave).isFile()) return;
    QWidget* parent = m_mainWidget.data();
    const auto answer = Dialogs::question(
        parent, tr("Session Restore"),
        tr("It appears that the previous run of TVK Lumarin terminated unexpectedly. Do you "
           "want to restore the previous session?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        WorkspaceDocument* document = workspaceDocument();
        // A crash may have left the autosave damaged: a file that cannot be read is reported
        // and the program goes on with the project it has (empty at start-up). The restore
        // is an open like any other: it takes the file's lock, and a copy of the program that
        // finds it taken may only open it read-only.
        bool loaded = false;
        bool cancelled = false;
        try {
            cancelled = ProjectAccess::open(*document, autosave, parent) ==
                        ProjectAccess::Opening::Cancelled;
            loaded = !cancelled;
        } catch (const std::exception& e) {
            TOLV_LOG(2, "Unable to restore '" << autosave.toStdString() << "': " << e.what());
        } catch (...) {
            TOLV_LOG(2, "Unable to restore '" << autosave.toStdString() << "': unknown error");
        }
        if (cancelled) {
            // Nothing was loaded: the user chose not to open a project another program has.
        } else if (!loaded) {
            Dialogs::warning(parent, QString(),
                             tr("There was an error loading the project.\nPlease check the log "
                                "for more information."));
        } else if (ProjectVersion::support(document->version()) !=
                   ProjectVersion::Support::Current) {
            bool upgraded = false;
            if (Dialogs::question(parent, QString(),
                                  tr("A new project version is available and it must be "
                                     "upgraded.\nContinue?"),
                                  QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::NoButton) == QMessageBox::Yes) {
                try {
                    // Only "1.00" has an upgrade; any other old version stays refused.
                    upgraded = ProjectVersion::support(document->version()) ==
                                   ProjectVersion::Support::Upgradable &&
                               upgradeProject() &&
                               ProjectVersion::support(document->version()) ==
                                   ProjectVersion::Support::Current;
                } catch (const std::exception& e) {
                    TOLV_LOG(2, "Project upgrade failed: " << e.what());
                }
                if (!upgraded)
                    Dialogs::warning(parent, QString(),
                                     tr("There was an error upgrading the project.\nPlease "
                                        "check the log for more information."));
            }
            if (!upgraded) {
                document->clear();
                undoStack()->clear();
                if (pointCloudCache()) pointCloudCache()->clear();
            }
        }
        if (projectHoldsSomething(document)) {
            undoStack()->resetClean();
            const double a = document->accuracy();
            s->set("Application", "ICPMaxThreshold", 5.0 * a);
            s->set("Application", "ICPMinThreshold", a);
            s->set("Application", "ICPThresholdSteps", 3);
            s->set("Application", "MultiICPMaxThreshold", a);
            s->set("Application", "MultiICPMinThreshold", a);
            s->set("Application", "MultiICPThresholdSteps", 1);
            s->set("Drevantis", "AccuracyThreshold", 5.0 * a);
        }
    }
    s->set("Application", "AutosaveFilePath", std::string());
}

bool Application::upgradeProject() {
    if (m_parts.upgradeProject) return m_parts.upgradeProject(*this);
    return WorkspaceUtils::upgradeWorkspace();
}

void Application::updateCrashAutosavePath() {
    // A never-saved project has no autosave file; a crash then records none.
    const QString file = workspaceDocument() ? workspaceDocument()->filePath() : QString();
    CrashCapture::setAutosavePath(
        file.isEmpty()
            ? QString()
            : QDir(QFileInfo(file).absolutePath()).filePath(QStringLiteral("~autosave.xml")));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportEventException(e.what());
    } catch (...) {
        reportEventException(nullptr);
    }
    return false;
}

void Application::reportEventException(const char* what) {
    if (what)
        TOLV_LOG(2, "Unhandled error: " << what);
    else
        TOLV_LOG(2, "Unknown error");
    // Only the GUI thread shows it, and one warning at a time; the log has every one.
    if (QThread::currentThread() != thread() || m_reportingException) return;
    m_reportingException = true;
    QWidget* parent = m_mainWidget.data();
    Dialogs::warning(parent, QString(),
                     tr("The last action failed: %1\nThe project is still open; save it under a "
                        "new name before going on.\nPlease check the log for more information.")
                         .arg(what ? QString::fromUtf8(what) : tr("unknown error")));
    m_reportingException = false;
}
