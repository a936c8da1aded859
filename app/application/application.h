#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>

class Settings;
class PointCloudCache;
class WorkspaceDocument;
class QUndoStack;
class MainWindow;
class ProgressBar;
class OgreManager;
class WorkflowManager;
class QTimer;

// Unique owner of one service whose type may be incomplete where the Application is
// compiled: the deleter is taken where the object is handed over, with its type complete.
template <typename T>
class OwnedService {
public:
    OwnedService() = default;
    OwnedService(const OwnedService&) = delete;
    OwnedService& operator=(const OwnedService&) = delete;
    ~OwnedService() { reset(); }

    T* get() const { return object_; }

    // Deletes the previous object (through its own destructor) and takes the new one. A
    // template, so that the deleter is made where the caller sees the complete type.
    template <typename U>
    void reset(U* object) {
        static_assert(std::is_same<U, T>::value, "hand over the service's own type");
        void (*deleter)(T*) = [](T* p) { delete static_cast<U*>(p); };
        swapIn(object, object ? deleter : nullptr);
    }
    void reset() { swapIn(nullptr, nullptr); }

private:
    void swapIn(T* object, void (*deleter)(T*)) {
        T* old = object_;
        void (*oldDeleter)(T*) = deleter_;
        object_ = object;
        deleter_ = deleter;
        if (old && oldDeleter) oldDeleter(old);
    }

    T* object_ = nullptr;
    void (*deleter_)(T*) = nullptr;
};

// The program's QApplication: owns every long-lived service and hands them out. The
// start-up sequence fills the services in its order; any thread may read the accessors.
class Application : public QApplication {
    Q_OBJECT

public:
    // What the layers above the application supply to the start-up sequence: the main
    // window, the 3D engine manager and the drawing of every render window. Any of them
    // may be missing (tests); the sequence then skips it.
    struct StartupParts {
        std::function<QWidget*(Application&)> createMainWindow;  // hands it to setMainWindow
        std::function<void(Application&)> createProgressBar;     // hands it to setProgressBar
        std::function<void(Application&)> createOgreManager;     // hands it to setOgreManager
        std::function<void()> renderAllTargets;                  // one frame of every render window
        int renderInterval = 0;  // milliseconds between two calls of renderAllTargets
        // Upgrades the open project to the current version on a worker thread while the
        // GUI waits; true on success. Missing: an old project cannot be upgraded.
        std::function<bool(Application&)> upgradeProject;
    };

    // Constructs the Qt application only; start() runs the start-up sequence, so that a
    // test can hold an Application without touching the user's folders.
    Application(int& argc, char** argv);
    ~Application() override;

    // The start-up sequence: names, style, crash capture, log, settings, translations,
    // style sheet, cache budget, folders, document, undo stack, main window, 3D engine,
    // workflows, thread count; then it shows the window, starts drawing and offers a pending
    // crash report and the restore of an autosaved session.
    void start(const StartupParts& parts);

    // The steps of start() that tests run on their own.
    void initLogDirectory();
    void initSettings();
    void loadTranslations();
    void loadStyleSheet();
    void initPointCloudCache();
    void initDefaultDirectories();
    void offerPendingCrashReport();
    void restoreSession();
    bool upgradeProject();
    // Replaces the project upgrade that start() was given.
    void setProjectUpgrader(std::function<bool(Application&)> upgrader) {
        m_parts.upgradeProject = std::move(upgrader);
    }

    // Where the crash handler leaves the note of a crashed run.
    static QString crashMarkerPath();

    // Exceptions thrown out of an event handler end here: logged, shown as a warning, and
    // the program and the project go on.
    bool notify(QObject* receiver, QEvent* event) override;

    // The point-cloud cache budget in bytes chosen at start-up.
    std::uint64_t pointCloudCacheBudget() const { return m_pointCloudCacheBudget; }

    // The running Application, or null when the process has another kind of Qt application.
    static Application* instance();

    Settings* settings() const { return m_settings.get(); }
    PointCloudCache* pointCloudCache() const { return m_pointCloudCache.get(); }
    WorkspaceDocument* workspaceDocument() const { return m_workspaceDocument.get(); }
    QUndoStack* undoStack() const { return m_undoStack.get(); }
    MainWindow* mainWindow() const { return m_mainWindow.get(); }
    // The main window as a plain widget (the parent of message boxes); null before start().
    QWidget* mainWidget() const { return m_mainWidget.data(); }
    ProgressBar* progressBar() const { return m_progressBar.get(); }
    OgreManager* ogreManager() const { return m_ogreManager.get(); }
    WorkflowManager* workflowManager() const { return m_workflowManager.get(); }

    // Hand a service over to the Application; the previous one is deleted.
    // (Templates: the caller includes the service's header.)
    template <typename S>
    void setSettings(S* s) {
        m_settings.reset(s);
    }
    template <typename S>
    void setPointCloudCache(S* c) {
        m_pointCloudCache.reset(c);
    }
    template <typename S>
    void setWorkspaceDocument(S* d) {
        m_workspaceDocument.reset(d);
    }
    template <typename S>
    void setUndoStack(S* s) {
        m_undoStack.reset(s);
    }
    template <typename S>
    void setMainWindow(S* w) {
        m_mainWindow.reset(w);
    }
    template <typename S>
    void setProgressBar(S* p) {
        m_progressBar.reset(p);
    }
    template <typename S>
    void setOgreManager(S* m) {
        m_ogreManager.reset(m);
    }
    template <typename S>
    void setWorkflowManager(S* m) {
        m_workflowManager.reset(m);
    }

    const QString& logFolder() const { return m_logFolder; }
    void setLogFolder(const QString& folder) { m_logFolder = folder; }

signals:
    void initialized();

private:
    void reportEventException(const char* what);
    void updateCrashAutosavePath();

    StartupParts m_parts;
    QPointer<QWidget> m_mainWidget;   // the main window as a widget: parent of dialogs
    QTimer* m_renderTimer = nullptr;  // child; runs while a window is open
    std::uint64_t m_pointCloudCacheBudget = 0;
    bool m_reportingException = false;  // a warning about an exception is on screen
    OwnedService<Settings> m_settings;
    OwnedService<PointCloudCache> m_pointCloudCache;
    OwnedService<WorkspaceDocument> m_workspaceDocument;
    OwnedService<QUndoStack> m_undoStack;
    OwnedService<MainWindow> m_mainWindow;
    OwnedService<ProgressBar> m_progressBar;
    OwnedService<OgreManager> m_ogreManager;
    OwnedService<WorkflowManager> m_workflowManager;
    QString m_logFolder;  // ends in "/Log/"
};
