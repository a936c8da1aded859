/*
 * Ties a scope on a job's thread to the progress window: the constructor connects the window's
 * signals and opens a task, and the destructor finishes it and disconnects. The signals write to a
 * shared Flags object, and the job polls it through isAborted() and isPaused().
 */
#include "app/jobs/scopedprogress.h"

#include "app/progress/progressbar.h"
#include "tolvcore/threads/threading.h"

// The public references bind to fields of m_flags, so m_flags has to be declared, and thus built,
// before them.
ScopedProgress::ScopedProgress(const QString& windowTitle, bool showGlobalProgress,
                               bool showCancelButton, ProgressBar* window)
    : m_flags(std::make_shared<Flags>()),
      aborted(m_flags->aborted),
      paused(m_flags->paused),
      m_window(window ? window : ProgressBar::applicationProgressBar()) {
    TolvCore::setFlag(&aborted, false);
    TolvCore::setFlag(&paused, false);
    if (!m_window) return;
    // Direct connections: the flags change on the thread that emits, the GUI thread.
    m_abortedConnection = QObject::connect(
        m_window, &ProgressBar::aborted, m_window, [flags = m_flags] { TolvCore::setFlag(&flags->aborted, true); },
        Qt::DirectConnection);
    m_pausedConnection = QObject::connect(
        m_window, &ProgressBar::paused, m_window, [flags = m_flags] { TolvCore::setFlag(&flags->paused, true); },
        Qt::DirectConnection);
    // ProgressBar::abort() emits resumed before aborted, so a paused job is released and can see
    // the abort.
    m_resumedConnection = QObject::connect(
        m_window, &ProgressBar::resumed, m_window, [flags = m_flags] { TolvCore::setFlag(&flags->paused, false); },
        Qt::DirectConnection);
    m_window->start(windowTitle, showGlobalProgress, showCancelButton);
}

ScopedProgress::~ScopedProgress() {
    if (!m_window) return;
    static_cast<TolvCore::ProgressBar*>(m_window)->finish();
    QObject::disconnect(m_resumedConnection);
    QObject::disconnect(m_pausedConnection);
    QObject::disconnect(m_abortedConnection);
}

bool ScopedProgress::isAborted() const {
    return TolvCore::readFlag(&aborted);
}

bool ScopedProgress::isPaused() const {
    return TolvCore::readFlag(&paused);
}
