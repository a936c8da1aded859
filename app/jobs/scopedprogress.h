#pragma once

#include <QMetaObject>
#include <QString>

#include <memory>

class ProgressBar;

// A progress scope of a long job, opened on the progress window for the guard's lifetime,
// on the job's thread. It turns the window's Abort, Pause and Resume into two flags the job
// reads, or hands to TolvCore::ThreadPool::wait and the loop exception carrier as their
// cancel and pause flags. The flags are written on the GUI thread and read with atomic
// loads (TolvCore::readFlag).
class ScopedProgress {
public:
    // window: the progress window; by default the Application's. Without one, the guard
    // only keeps its flags (both false).
    ScopedProgress(const QString& windowTitle, bool showGlobalProgress, bool showCancelButton,
                   ProgressBar* window = nullptr);
    ~ScopedProgress();
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;

    ProgressBar* window() const { return m_window; }
    bool isAborted() const;
    bool isPaused() const;

private:
    struct Flags {
        bool aborted = false;
        bool paused = false;
    };
    // Shared with the connected functions, which may still be running on the GUI thread
    // while the guard ends on the job's thread.
    std::shared_ptr<Flags> m_flags;

public:
    bool& aborted;
    bool& paused;

private:
    ProgressBar* m_window;
    QMetaObject::Connection m_abortedConnection;
    QMetaObject::Connection m_pausedConnection;
    QMetaObject::Connection m_resumedConnection;
};
