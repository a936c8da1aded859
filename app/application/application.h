#pragma once

#include <QApplication>
#include <QString>

#include <type_traits>

class Settings;
class PointCloudCache;
class WorkspaceDocument;
class QUndoStack;
class MainWindow;
class ProgressBar;
class OgreManager;
class WorkflowManager;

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
    Application(int& argc, char** argv);
    ~Application() override;

    // The running Application, or null when the process has another kind of Qt application.
    static Application* instance();

    Settings* settings() const { return m_settings.get(); }
    PointCloudCache* pointCloudCache() const { return m_pointCloudCache.get(); }
    WorkspaceDocument* workspaceDocument() const { return m_workspaceDocument.get(); }
    QUndoStack* undoStack() const { return m_undoStack.get(); }
    MainWindow* mainWindow() const { return m_mainWindow.get(); }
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
