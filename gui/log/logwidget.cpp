/*
 * Shows the process log in a text view that may be fed from other threads. write() only queues
 * pieces under queueLock and posts flushQueue(), which takes a share of the queue on the GUI
 * thread, lets takePiece() join the pieces into whole lines in pendingText and hands these to
 * insertLines() for trimming and colouring. logMessageImpl() goes the same way without the queue.
 * The view holds just the newest lines, so saving and opening work on the log file and not on the
 * view's text. The context menu is built per view, as its entries depend on whether the view is
 * secondary.
 */
#include "gui/log/logwidget.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "gui/log/findtextedit.h"

#include <QAction>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Null while there is no Application; both callers then treat the setting they want as switched
// off.
Settings* settingsStore() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

QString currentLogFile() {
    return QString::fromStdString(TolvCore::theLog().logFilePath());
}

}  // namespace

LogWidget::LogWidget(int maxLines_, int secondary_, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      textView(new FindTextEdit()),
      maxLines(maxLines_),
      secondary(secondary_) {
    setObjectName(QStringLiteral("LogWidget"));
    setWindowTitle(tr("Log"));
    QTextEdit* edit = textView->textEdit();
    edit->setAcceptDrops(false);
    edit->setAcceptRichText(false);
    // An undo history would keep the text of trimmed lines, so memory would grow although maxLines
    // bounds what is shown.
    edit->setUndoRedoEnabled(false);
    edit->setReadOnly(true);
    // Goes straight into the view, past the queue, so the banner stands above the first logged
    // line: flushQueue() runs from the event loop, after this constructor.
    if (secondary) logMessageImpl(QStringLiteral("--- %1 ---\n").arg(tr("Log started")), 0);
    // From here on write() may be called by other threads, so the queue, its lock and its counters
    // have to be ready by now.
    TolvCore::theLog().addListener(this);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QWidget::customContextMenuRequested, this,
            &LogWidget::textEditContextMenuRequested);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView);
    setContentsMargins(0, 0, 0, 0);
    // Wrapping needs both a settings store and the switch. Otherwise NoWrap is set, which also
    // selects the block-counting branch of insertLines().
    Settings* settings = settingsStore();
    if (!(settings && settings->getBool("Application", "LogWordWrapEnabled")))
        edit->setLineWrapMode(QTextEdit::NoWrap);
    if (Application* app = Application::instance())
        connect(app, &Application::initialized, this, &LogWidget::applyMonospacedFont);
}

// Unregisters first, since write() uses queue and queueLock, which are destroyed after this body.
// A flush still posted is dropped by Qt along with the object.
LogWidget::~LogWidget() {
    TolvCore::theLog().removeListener(this);
}

// Holds for the pieces that follow until the next call. write() stores it with each piece, because
// the flush runs later, when the level may have changed.
void LogWidget::setLevel(int newLevel) {
    level = newLevel;
}

void LogWidget::write(const std::string& piece) {
    // Called under the log lock by any thread, the GUI thread too: queue the piece and post
    // one flush for a whole run of pieces, so that a flood of lines costs the GUI thread one
    // edit of the view per pass of its event loop instead of one event per piece.
    QMutexLocker lock(&queueLock);
    const QString text = QString::fromStdString(piece);
    queue.emplace_back(text, level);
    if (text.endsWith(QLatin1Char('\n'))) ++queuedLines;
    // Drops whole lines from the front, each with all its pieces: with maxLines 1000, the 1001st
    // finished line pushes out the oldest one. An unfinished line at the back is not counted and
    // stays.
    while (queuedLines > maxLines) {
        bool lineEnded = false;
        while (!queue.empty() && !lineEnded) {
            lineEnded = queue.front().first.endsWith(QLatin1Char('\n'));
            queue.pop_front();
        }
        --queuedLines;
        queueDropped = true;
    }
    // The flag stays true from the post until a flush empties the queue, so no second flush is
    // posted meanwhile.
    if (!flushPosted) {
        flushPosted = true;
        QMetaObject::invokeMethod(this, &LogWidget::flushQueue, Qt::QueuedConnection);
    }
}

void LogWidget::flushQueue() {
    // At most kLinesPerPass lines per pass of the event loop, so a flood never holds the GUI
    // thread for long; the rest waits for the next pass (the queue keeps the newest lines).
    constexpr int kLinesPerPass = 100;
    // Pieces are moved out under the lock and worked on after it, so that logging threads do not
    // wait for the text view.
    std::deque<std::pair<QString, int>> pieces;
    bool dropped = false;
    {
        QMutexLocker lock(&queueLock);
        int taken = 0;
        while (!queue.empty() && taken < kLinesPerPass) {
            // Only pieces that end a line count: 250 queued lines take three passes of 100, 100
            // and 50. The last pass also takes an unfinished piece at the back, which then waits
            // in pendingText.
            if (queue.front().first.endsWith(QLatin1Char('\n'))) ++taken;
            pieces.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        queuedLines -= taken;
        dropped = queueDropped;
        queueDropped = false;
        // When lines remain, this flush posts the next one itself and leaves flushPosted true, so
        // that write() does not post another.
        if (queue.empty())
            flushPosted = false;
        else
            QMetaObject::invokeMethod(this, &LogWidget::flushQueue, Qt::QueuedConnection);
    }
    // A dropped run began with the rest of the line the view had begun: that line is gone.
    if (dropped) pendingText.clear();
    QVector<std::pair<QString, int>> lines;
    for (const auto& piece : pieces) takePiece(piece.first, piece.second, lines);
    insertLines(lines);
}

QColor LogWidget::levelColor(int level) {
    switch (level) {
        case 1:
            return QColor(QStringLiteral("#deb147"));
        case 2:
            return QColor(QStringLiteral("#d43f3f"));
        case 3:
            return QColor(QStringLiteral("#eb92eb"));
        default:
            return QColor();
    }
}

// For the GUI thread, as it uses pendingText and the view directly. Text without a final newline
// stays in pendingText and is joined by the piece that comes next.
void LogWidget::logMessageImpl(const QString& text, int lineLevel) {
    QVector<std::pair<QString, int>> lines;
    takePiece(text, lineLevel, lines);
    insertLines(lines);
}

// A line takes the level of its last piece: "a" at level 0 and "b" with a newline at level 2 give
// one line "ab" at level 2. In a secondary view level-3 pieces are left out before they can touch
// pendingText.
void LogWidget::takePiece(const QString& text, int lineLevel,
                          QVector<std::pair<QString, int>>& lines) {
    if (text.isEmpty() || (secondary && lineLevel == 3)) return;
    pendingText += text;
    if (!pendingText.endsWith(QLatin1Char('\n'))) return;
    lines.append({pendingText, lineLevel});
    pendingText.clear();
}

void LogWidget::insertLines(const QVector<std::pair<QString, int>>& lines) {
    if (lines.isEmpty()) return;
    QTextEdit* edit = textView->textEdit();
    QTextDocument* document = edit->document();
    const bool wraps = edit->lineWrapMode() != QTextEdit::NoWrap;
    // For 1000 this gives 100 lines per removal. Below 10 the division gives 0, and max() makes it
    // one line, so that trimming still gets somewhere.
    const int tenth = std::max(1, maxLines / 10);
    QTextCursor cursor = edit->textCursor();
    cursor.beginEditBlock();
    if (wraps) {
        // Wrapped lines need the layout: check before every line.
        for (const auto& line : lines) {
            if (document->lineCount() > maxLines) {
                cursor.movePosition(QTextCursor::Start);
                // Down moves by displayed lines, the unit in which lineCount() counts, and not by
                // blocks.
                cursor.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, tenth);
                cursor.removeSelectedText();
            }
            appendLine(cursor, line.first, line.second);
        }
    } else {
        // Every line is one block. The same rule (before each line, when the view holds more
        // than maxLines, the oldest tenth goes) worked out first, then done in one removal.
        const int existing = document->blockCount();
        // An empty document has one block and each line adds one, so 1000 lines make 1001 blocks.
        // With maxLines 1000 the next line then first takes 100 away, leaving 901.
        int count = existing;
        int removed = 0;
        for (int i = 0; i < lines.size(); ++i) {
            if (count - removed > maxLines) removed += tenth;
            ++count;
        }
        // Lines of this batch that the rule removes again are never inserted.
        const int skipped = std::max(0, removed - (existing - 1));
        // With maxLines 10, an empty view and 15 new lines, removed ends at 5 although there is no
        // old line, so the first five of the batch are skipped and ten go in. The cap of existing
        // - 1 spares the last, empty block, where the next line is written.
        if (removed > 0) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                                std::min(removed, existing - 1));
            cursor.removeSelectedText();
        }
        for (int i = std::min(skipped, int(lines.size())); i < lines.size(); ++i)
            appendLine(cursor, lines[i].first, lines[i].second);
    }
    cursor.endEditBlock();
    // Moves the visible cursor to the end, which scrolls to the newest line and gives up a
    // selection the user had made.
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

void LogWidget::appendLine(QTextCursor& cursor, const QString& text, int lineLevel) {
    QTextCharFormat format;
    const QColor color = levelColor(lineLevel);
    if (color.isValid()) format.setForeground(color);
    cursor.movePosition(QTextCursor::End);
    // Set for every line, even with the empty format, or a line of default colour would take on
    // the colour of the line before it.
    cursor.setCharFormat(format);
    cursor.insertText(text);
}

void LogWidget::applyMonospacedFont() {
    Settings* settings = settingsStore();
    if (!(settings && settings->getBool("Application", "LogMonospacedFontEnabled"))) return;
    QFont font = textView->textEdit()->font();
    font.setFamily(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    textView->textEdit()->setFont(font);
}

// The actions belong to owner, which has to live as long as they are used.
// textEditContextMenuRequested() passes its own menu, so there they go when it closes.
QList<QAction*> LogWidget::buildContextActions(QObject* owner) {
    QList<QAction*> actions;
    if (secondary) {
        auto* showFull = new QAction(tr("Show full log"), owner);
        showFull->setObjectName(QStringLiteral("ShowFullLog"));
        connect(showFull, &QAction::triggered, this, [] {
            Application* app = Application::instance();
            QWidget* window = app ? app->mainWidget() : nullptr;
            if (!window) return;
            // The dock is found by the object name that MainWindow gives it. raise() brings it to
            // the front if it lies behind another tab.
            if (auto* dock = window->findChild<QDockWidget*>(QStringLiteral("LogDock"))) {
                dock->show();
                dock->raise();
            }
        });
        actions << showFull;
    }
    auto* open = new QAction(tr("Open log"), owner);
    connect(open, &QAction::triggered, this, &LogWidget::openLog);
    auto* openFolder = new QAction(tr("Open log folder"), owner);
    connect(openFolder, &QAction::triggered, this, &LogWidget::openLogFolder);
    actions << open << openFolder;
    if (!secondary) {
        auto* separator = new QAction(owner);
        separator->setSeparator(true);
        auto* save = new QAction(tr("Save to File..."), owner);
        save->setObjectName(QStringLiteral("SaveLog"));
        save->setShortcuts(QKeySequence::SaveAs);
        connect(save, &QAction::triggered, this, &LogWidget::saveLogToFile);
        actions << separator << save;
    }
    auto* separator2 = new QAction(owner);
    separator2->setSeparator(true);
    auto* findAction = new QAction(QIcon(QStringLiteral(":/Icons/828282/Find")), tr("Find"), owner);
    findAction->setShortcut(QKeySequence::Find);
    connect(findAction, &QAction::triggered, textView, &FindTextEdit::openFindTool);
    auto* separator3 = new QAction(owner);
    separator3->setSeparator(true);
    auto* clear = new QAction(tr("Clear"), owner);
    clear->setObjectName(QStringLiteral("ClearLog"));
    clear->setShortcuts(QKeySequence::Delete);
    connect(clear, &QAction::triggered, this, &LogWidget::clearLog);
    actions << separator2 << findAction << separator3 << clear;
    return actions;
}

void LogWidget::textEditContextMenuRequested(const QPoint& position) {
    Application* app = Application::instance();
    QMenu menu(app ? app->mainWidget() : nullptr);
    QTextEdit* edit = textView->textEdit();
    QMenu* standard = edit->createStandardContextMenu();
    for (QAction* action : standard->actions()) {
        // Deleting the standard menu would delete the actions it owns, so they move to the new
        // menu first.
        action->setParent(&menu);
        menu.addAction(action);
    }
    delete standard;
    menu.addSeparator();
    menu.addActions(buildContextActions(&menu));
    menu.exec(edit->mapToGlobal(position));
}

// Empties the view only: the log file keeps its lines, and pieces still queued appear afterwards.
// A secondary view is cleared without asking.
void LogWidget::clearLog() {
    if (!secondary) {
        QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("Warning!"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        box.setInformativeText(
            QStringLiteral("This action will clear the log and it's not undoable."));
        if (Dialogs::exec(box) != QMessageBox::Ok) return;
    }
    textView->textEdit()->clear();
}

// Copies the log file and not the view, so lines already trimmed from the view are included. An
// empty target means that the dialog was cancelled.
void LogWidget::saveLogToFile() {
    const QString target =
        Dialogs::getSaveFileName(this, tr("Save Log"), QString(), tr("Text files (*.txt)"));
    if (target.isEmpty()) return;
    // The file dialog has asked before replacing a file: the copy goes to a temporary name
    // beside the target and replaces it only when complete.
    QFile source(currentLogFile());
    QSaveFile copy(target);
    bool ok = source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly);
    // Copies in blocks of 1 << 20 = 1048576 bytes. An empty read before the end counts as a
    // failure, since the loop could otherwise go round without getting further.
    while (ok && !source.atEnd()) {
        const QByteArray block = source.read(1 << 20);
        ok = !block.isEmpty() && copy.write(block) == block.size();
    }
    // commit() has to be the last term: it is evaluated only if those before it hold, which keeps
    // a failed read from replacing the target.
    ok = ok && source.error() == QFileDevice::NoError && copy.commit();
    if (ok) return;
    copy.cancelWriting();
    const QString reason =
        source.error() != QFileDevice::NoError ? source.errorString() : copy.errorString();
    TOLV_LOG(
        1, "Unable to save the log to '" << target.toStdString() << "': " << reason.toStdString());
    Dialogs::warning(this, QString(),
                     tr("Unable to save the log to '%1'.\n%2").arg(target, reason));
}

void LogWidget::openLog() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(currentLogFile()));
}

void LogWidget::openLogFolder() {
    Application* app = Application::instance();
    if (app) QDesktopServices::openUrl(QUrl::fromLocalFile(app->logFolder()));
}
