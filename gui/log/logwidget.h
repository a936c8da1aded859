#pragma once

#include "tolvcore/utils/log.h"

#include <QMutex>
#include <QPoint>
#include <QString>
#include <QTextCursor>
#include <QVector>
#include <QWidget>

#include <deque>
#include <utility>

class FindTextEdit;

// Shows the process log live, each line coloured by its level, trimmed in blocks of a tenth
// of maxLines. Any thread may log: pieces reach the widget as queued calls. A secondary
// view (the progress window's) starts with a banner, hides level-3 lines, offers the full
// log and has no save entry.
class LogWidget : public QWidget, public TolvCore::LogListener {
    Q_OBJECT

public:
    LogWidget(int maxLines, int secondary, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~LogWidget() override;

    void write(const std::string& piece) override;  // any thread, under the log lock
    void setLevel(int level) override;

    FindTextEdit* findTextEdit() const { return textView; }
    // The context menu's actions (built as for a right click), for tests and the menu.
    QList<QAction*> buildContextActions(QObject* owner);

    // Colour of a line of the level; invalid for the default colour.
    static QColor levelColor(int level);

public slots:
    void applyMonospacedFont();
    void logMessageImpl(const QString& text, int level);
    void textEditContextMenuRequested(const QPoint& position);
    void saveLogToFile();
    void openLog();
    void openLogFolder();
    void clearLog();
    // Takes every piece queued by the logging threads into the view, in one edit.
    void flushQueue();

private:
    // Appends complete lines, each with its level, trimming old lines before each.
    void insertLines(const QVector<std::pair<QString, int>>& lines);
    static void appendLine(QTextCursor& cursor, const QString& text, int level);
    // Adds one piece to the pending text; a completed line goes to `lines`.
    void takePiece(const QString& text, int level, QVector<std::pair<QString, int>>& lines);

    FindTextEdit* textView;
    QString pendingText;  // GUI thread only
    int maxLines;
    int secondary;
    int level = 0;  // logging thread only, under the log lock

    // Pieces written by any thread and not yet in the view. Only the newest maxLines
    // complete lines are kept: older ones would be trimmed from the view at once anyway.
    QMutex queueLock;
    std::deque<std::pair<QString, int>> queue;  // guarded by queueLock
    int queuedLines = 0;                        // guarded by queueLock
    bool flushPosted = false;                   // guarded by queueLock
    bool queueDropped = false;                  // guarded by queueLock
};
