/*
 * Declares a text widget with a built-in search bar, whose whole search state is a list of matches
 * and the index of the current one.
 */
#pragma once

#include <QList>
#include <QTextEdit>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// A text edit with a find bar under it (hidden until Ctrl+F): highlights every match,
// counts them and steps through them.
class FindTextEdit : public QWidget {
    Q_OBJECT

public:
    explicit FindTextEdit(Qt::WindowFlags flags = {});

    // The accessors hand out pointers that stay owned by this widget; callers must not delete
    // them.
    QTextEdit* textEdit() const { return m_textEdit; }
    QLineEdit* searchField() const { return m_searchField; }
    QPushButton* matchCaseButton() const { return m_matchCaseButton; }
    QPushButton* wholeWordsButton() const { return m_wholeWordsButton; }
    QLabel* resultLabel() const { return m_resultLabel; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* previousButton() const { return m_previousButton; }
    int matchCount() const { return m_matches.size(); }
    int currentMatch() const { return m_currentMatch; }

public slots:
    void find(const QString& text);
    bool findToolVisible() const;
    void openFindTool();
    void closeFindTool();
    void moveCursorToPreviousMatch();
    void moveCursorToNextMatch();

private:
    QTextEdit* m_textEdit;
    QWidget* m_findBar;
    QLineEdit* m_searchField;
    QPushButton* m_matchCaseButton;
    QPushButton* m_wholeWordsButton;
    QLabel* m_resultLabel;
    QPushButton* m_nextButton;
    QPushButton* m_previousButton;
    QPushButton* m_closeButton;
    // Each entry holds a cursor on its match, which Qt moves along when the document is edited;
    // text added later is not searched until find() runs again.
    QList<QTextEdit::ExtraSelection> m_matches;
    // -1 without matches, otherwise from 0 to m_matches.size() - 1.
    int m_currentMatch = -1;
};
