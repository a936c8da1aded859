/*
 * Checks the log view from the arrival of a line to its colouring, trimming, searching, clearing
 * and saving. Text gets in by two routes: TOLV_LOG goes through the program's log and shows up
 * only once the event loop has run, while logMessageImpl() puts text into one view directly. The
 * second constructor argument selects the main log (0) or the progress window's log (1), which
 * differ in their contents and context actions. Answers for message and file dialogs are queued
 * before the action that opens them is triggered.
 */
#include "gui/log/findtextedit.h"
#include "gui/log/logwidget.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/utils/log.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <thread>

namespace {

class LogWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
    }
    // Needed between TOLV_LOG and any look at a view; without it the lines are still waiting to be
    // shown.
    static void flush() { QCoreApplication::processEvents(); }
    // Text ending in a newline splits into one empty piece too many, which is dropped: "a" plus a
    // newline gives one line and an empty view gives none.
    static QStringList lines(LogWidget& w) {
        QStringList all = w.findTextEdit()->textEdit()->toPlainText().split(QLatin1Char('\n'));
        if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
        return all;
    }
    // The text colour of the block holding the text.
    static QColor colorOf(LogWidget& w, const QString& text) {
        QTextDocument* doc = w.findTextEdit()->textEdit()->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text)) {
                const auto formats = b.textFormats();
                return formats.isEmpty() ? QColor() : formats.first().format.foreground().color();
            }
        // Transparent marks text that was not found, so a missing line cannot pass for one in the
        // default black.
        return QColor(Qt::transparent);
    }
    // Finds a context action by object name; nullptr means that this view does not offer it, which
    // one test relies on.
    QAction* action(LogWidget& w, const char* name) {
        for (QAction* a : w.buildContextActions(&owner))
            if (a->objectName() == QLatin1String(name)) return a;
        return nullptr;
    }
    QObject owner;
};

TEST_F(LogWidgetTest, LinesAreColouredByLevel) {
    LogWidget full(1000, 0);
    LogWidget secondary(100, 1);
    TOLV_LOG(0, "plain line");
    TOLV_LOG(1, "a warning line");
    TOLV_LOG(2, "an error line");
    TOLV_LOG(3, "SysInfo | notice line");
    flush();
    EXPECT_EQ(colorOf(full, "a warning line"), QColor("#deb147"));
    EXPECT_EQ(colorOf(full, "an error line"), QColor("#d43f3f"));
    EXPECT_EQ(colorOf(full, "SysInfo | notice line"), QColor("#eb92eb"));
    EXPECT_EQ(colorOf(full, "plain line"), QColor(Qt::black));  // no foreground: default
    // The progress window's log starts with its banner and leaves out level 3.
    EXPECT_EQ(lines(secondary).first(), QStringLiteral("--- Log started ---"));
    EXPECT_FALSE(secondary.findTextEdit()->textEdit()->toPlainText().contains("notice line"));
    EXPECT_EQ(colorOf(secondary, "an error line"), QColor("#d43f3f"));
}

// A line is held back until its newline arrives, and a full view drops its oldest lines a hundred
// at a time instead of one by one.
TEST_F(LogWidgetTest, LineInPiecesAppearsWholeAndOldLinesGoInBlocks) {
    LogWidget view(1000, 0);
    view.logMessageImpl(QStringLiteral("first "), 1);
    view.logMessageImpl(QStringLiteral("second "), 1);
    EXPECT_TRUE(lines(view).isEmpty());
    view.logMessageImpl(QStringLiteral("third\n"), 1);
    EXPECT_EQ(lines(view), QStringList{QStringLiteral("first second third")});

    // Empties the view so that the joined line above does not count towards the limit of 1000.
    view.findTextEdit()->textEdit()->clear();
    for (int i = 1; i <= 1000; ++i) view.logMessageImpl(QStringLiteral("line %1\n").arg(i), 0);
    EXPECT_EQ(lines(view).size(), 1000);
    view.logMessageImpl(QStringLiteral("line 1001\n"), 0);
    view.logMessageImpl(QStringLiteral("line 1002\n"), 0);
    const QStringList after = lines(view);
    EXPECT_EQ(after.first(), QStringLiteral("line 101"));
    EXPECT_EQ(after.last(), QStringLiteral("line 1002"));
}

TEST_F(LogWidgetTest, AFloodReachesTheViewInBoundedPassesInOrder) {
    LogWidget view(1000, 0);
    flush();
    const int before = lines(view).size();  // lines other tests' set-up may have logged
    std::thread logger([] {
        for (int i = 0; i < 350; ++i) TOLV_LOG(0, "flood " << i);
    });
    // Joining before the first flush means all 350 lines have been logged by then, so a partial
    // first pass is due to the view and not to a slow thread.
    logger.join();
    // One pass of the event loop shows a bounded share; the rest follows, in order.
    flush();
    const int firstPass = lines(view).size() - before;
    EXPECT_GT(firstPass, 0);
    EXPECT_LT(firstPass, 350);
    // With the first pass this makes eleven, so the view must average about 32 lines a pass to be
    // done in time.
    for (int pass = 0; pass < 10; ++pass) flush();
    const QStringList all = lines(view);
    ASSERT_EQ(all.size() - before, 350);
    for (int i = 0; i < 350; ++i)
        ASSERT_TRUE(all[before + i].endsWith(QStringLiteral("flood %1").arg(i))) << i;
}

// Each change of text or option repeats the search. Plain "warn" finds warn, Warning and WARN;
// whole words drops Warning, leaving two; matching case then drops WARN, leaving one.
TEST_F(LogWidgetTest, SearchCountsAndWrapsAround) {
    LogWidget view(1000, 0);
    for (const char* text : {"warn one\n", "Warning two\n", "nothing\n", "WARN three\n"})
        view.logMessageImpl(QLatin1String(text), 0);
    FindTextEdit* find = view.findTextEdit();
    find->openFindTool();
    find->searchField()->setText(QStringLiteral("warn"));
    EXPECT_EQ(find->resultLabel()->text(), QStringLiteral("Found 3 matches"));
    EXPECT_EQ(find->textEdit()->extraSelections().size(), 3);
    EXPECT_EQ(find->currentMatch(), 0);
    find->previousButton()->click();
    EXPECT_EQ(find->currentMatch(), 2);  // from the first to the last
    find->nextButton()->click();
    EXPECT_EQ(find->currentMatch(), 0);  // and back
    find->wholeWordsButton()->setChecked(true);
    EXPECT_EQ(find->resultLabel()->text(), QStringLiteral("Found 2 matches"));
    find->matchCaseButton()->setChecked(true);
    EXPECT_EQ(find->resultLabel()->text(), QStringLiteral("Found 1 match"));
    find->searchField()->setText(QStringLiteral("absent"));
    EXPECT_EQ(find->resultLabel()->text(), QStringLiteral("No match found"));
    find->nextButton()->click();
    // With no match there is no current one, and stepping forward must leave the index at -1.
    EXPECT_EQ(find->currentMatch(), -1);
    find->closeFindTool();
    EXPECT_FALSE(find->findToolVisible());
    EXPECT_TRUE(find->textEdit()->extraSelections().isEmpty());
}

TEST_F(LogWidgetTest, ClearAsksInTheMainLogOnly) {
    TolvTest::RecordingDialogs dialogs;
    LogWidget full(1000, 0);
    full.logMessageImpl(QStringLiteral("kept\n"), 0);
    dialogs.answer(QMessageBox::Cancel);
    action(full, "ClearLog")->trigger();
    // Stops the test when no question was recorded, since the next lines read the first entry.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Warning!"));
    EXPECT_EQ(dialogs.shown[0].informativeText,
              QStringLiteral("This action will clear the log and it's not undoable."));
    EXPECT_EQ(lines(full), QStringList{QStringLiteral("kept")});
    dialogs.answer(QMessageBox::Ok);
    action(full, "ClearLog")->trigger();
    EXPECT_TRUE(lines(full).isEmpty());

    LogWidget secondary(100, 1);
    action(secondary, "ClearLog")->trigger();
    EXPECT_TRUE(lines(secondary).isEmpty());
    // Still the two questions from the main log, so the secondary view was cleared without asking.
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(action(secondary, "SaveLog"), nullptr);
    EXPECT_NE(action(secondary, "ShowFullLog"), nullptr);
}

TEST_F(LogWidgetTest, SaveToFileReplacesAnExistingFileAndReportsFailure) {
    const QString folder = QString::fromStdString(TolvTest::scratchFolder("logsave").string());
    // Directs the program's log into the scratch folder, so the text to be saved is under the
    // test's control.
    TolvCore::theLog().openLogFile(folder.toStdString());
    TOLV_LOG(0, "line for the saved copy");
    const QString target = folder + QStringLiteral("/saved.txt");
    {
        // The block closes the older file, so its content is on disk before the save replaces it.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older file that the user agreed to replace");
    }
    TolvTest::RecordingDialogs dialogs;
    LogWidget view(1000, 0);
    dialogs.answerFile(target);
    action(view, "SaveLog")->trigger();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("line for the saved copy"));
    EXPECT_FALSE(text.contains("older file"));
    EXPECT_EQ(dialogs.texts().size(), 0);

    // The parent folder does not exist, so the target cannot be created and the save has to report
    // it.
    dialogs.answerFile(folder + QStringLiteral("/missing/folder/saved.txt"));
    action(view, "SaveLog")->trigger();
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts().first().startsWith(QStringLiteral("Unable to save the log to")));
}

}  // namespace
