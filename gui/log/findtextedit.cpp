/*
 * Shows text with a search bar below it, and keeps the found places in m_matches with
 * m_currentMatch as the index of the selected one. Typing in the field or toggling an option runs
 * find(), which rebuilds the list from the start of the document; the next and previous buttons
 * only step through that list. The index is -1 exactly when the list is empty, and both stepping
 * methods rely on this.
 */
#include "gui/log/findtextedit.h"

#include "gui/dialogs/iconbutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

// Members are initialised in the order of their declaration, so m_findBar must stay declared ahead
// of the widgets that take it as parent. Qt deletes the children with this widget.
FindTextEdit::FindTextEdit(Qt::WindowFlags flags)
    : QWidget(nullptr, flags),
      m_textEdit(new QTextEdit(this)),
      m_findBar(new QWidget(this)),
      m_searchField(new QLineEdit(m_findBar)),
      m_matchCaseButton(new QPushButton(tr("Match case"), m_findBar)),
      m_wholeWordsButton(new QPushButton(tr("Match whole words"), m_findBar)),
      m_resultLabel(new QLabel(m_findBar)),
      m_nextButton(new QPushButton(m_findBar)),
      m_previousButton(new QPushButton(m_findBar)),
      m_closeButton(new QPushButton(tr("Close"), m_findBar)) {
    m_searchField->setPlaceholderText(tr("Search..."));
    m_nextButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Redo")));
    m_previousButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Undo")));
    // If the icon draws nothing, an arrow character keeps the button readable.
    if (!iconDraws(m_nextButton->icon())) m_nextButton->setText(QStringLiteral("\u25bc"));
    if (!iconDraws(m_previousButton->icon())) m_previousButton->setText(QStringLiteral("\u25b2"));
    m_matchCaseButton->setCheckable(true);
    m_wholeWordsButton->setCheckable(true);

    auto* findShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), m_textEdit);
    // Ctrl+F acts only while the text edit itself has the focus; the three shortcuts below also
    // act from the search field and the buttons.
    findShortcut->setContext(Qt::WidgetShortcut);
    connect(findShortcut, &QShortcut::activated, this, &FindTextEdit::openFindTool);
    auto* escShortcut = new QShortcut(QKeySequence(QStringLiteral("Esc")), this);
    escShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escShortcut, &QShortcut::activated, this, &FindTextEdit::closeFindTool);
    auto* returnShortcut = new QShortcut(QKeySequence(QStringLiteral("Return")), this);
    returnShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(returnShortcut, &QShortcut::activated, m_nextButton, &QPushButton::click);
    auto* shiftReturn = new QShortcut(QKeySequence(QStringLiteral("Shift+Return")), this);
    shiftReturn->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shiftReturn, &QShortcut::activated, m_previousButton, &QPushButton::click);

    connect(m_searchField, &QLineEdit::textChanged, this, &FindTextEdit::find);
    // toggled passes a bool, whereas find() needs the text, so the lambda reads it from the field.
    const auto research = [this] { find(m_searchField->text()); };
    connect(m_matchCaseButton, &QPushButton::toggled, this, research);
    connect(m_wholeWordsButton, &QPushButton::toggled, this, research);
    connect(m_previousButton, &QPushButton::clicked, this,
            &FindTextEdit::moveCursorToPreviousMatch);
    connect(m_nextButton, &QPushButton::clicked, this, &FindTextEdit::moveCursorToNextMatch);
    connect(m_closeButton, &QPushButton::clicked, this, &FindTextEdit::closeFindTool);

    auto* bar = new QHBoxLayout(m_findBar);
    bar->setContentsMargins(0, 0, 0, 0);
    // Spare width is shared at 150 to 100 between the field and the gap before the Close button.
    bar->addWidget(m_searchField, 150);
    bar->addWidget(m_previousButton);
    bar->addWidget(m_nextButton);
    bar->addWidget(m_matchCaseButton);
    bar->addWidget(m_wholeWordsButton);
    bar->addWidget(m_resultLabel);
    bar->addStretch(100);
    bar->addWidget(m_closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textEdit);
    layout->addWidget(m_findBar);
    closeFindTool();
}

// Each search starts at the top and continues from the end of the last hit, so matches do not
// overlap: "aa" is found twice in "aaaa". QTextEdit::find does not wrap around, which ends the
// loop.
void FindTextEdit::find(const QString& text) {
    m_matches.clear();
    m_currentMatch = -1;
    m_textEdit->moveCursor(QTextCursor::Start);
    const QColor highlight = QColor(Qt::gray).lighter(130);
    QTextDocument::FindFlags flags;
    if (m_matchCaseButton->isChecked()) flags |= QTextDocument::FindCaseSensitively;
    if (m_wholeWordsButton->isChecked()) flags |= QTextDocument::FindWholeWords;
    // An empty text skips the search; the old highlights still go and the label reports no match.
    if (!text.isEmpty())
        while (m_textEdit->find(text, flags)) {
            QTextEdit::ExtraSelection match;
            match.cursor = m_textEdit->textCursor();
            match.format.setBackground(QBrush(highlight, Qt::SolidPattern));
            m_matches.append(match);
        }
    // Replaces the whole earlier set, so an empty list clears the highlights.
    m_textEdit->setExtraSelections(m_matches);
    if (m_matches.isEmpty())
        m_resultLabel->setText(tr("No match found"));
    else if (m_matches.size() == 1)
        m_resultLabel->setText(tr("Found 1 match"));
    else
        m_resultLabel->setText(tr("Found %1 matches").arg(m_matches.size()));
    if (!m_matches.isEmpty()) {
        // The loop leaves the cursor on the last match; this brings it back to the first.
        m_textEdit->setTextCursor(m_matches.first().cursor);
        m_currentMatch = 0;
    }
}

bool FindTextEdit::findToolVisible() const {
    // isVisibleTo answers for the bar itself, even while the window around it is not shown;
    // isVisible would then be false.
    return m_findBar->isVisibleTo(this);
}

void FindTextEdit::openFindTool() {
    m_findBar->show();
    // With the old text selected, typing replaces it.
    m_searchField->selectAll();
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    // find() moves the cursor and may scroll to the first match; restoring the value keeps the
    // reader's place. The search is repeated because closing removed the highlights and the text
    // may have changed.
    const int position = m_textEdit->verticalScrollBar()->value();
    find(m_searchField->text());
    m_textEdit->verticalScrollBar()->setValue(position);
}

void FindTextEdit::closeFindTool() {
    m_findBar->hide();
    // Only the drawn highlights go; m_matches and m_currentMatch keep their values until the next
    // find().
    m_textEdit->setExtraSelections({});
    m_textEdit->setFocus(Qt::ShortcutFocusReason);
}

void FindTextEdit::moveCursorToNextMatch() {
    if (m_currentMatch == -1) return;
    // Wraps at the end: with 3 matches, index 2 leads to (2 + 1) % 3 = 0. The test above also
    // prevents a modulo by zero.
    m_currentMatch = (m_currentMatch + 1) % m_matches.size();
    m_textEdit->setTextCursor(m_matches.at(m_currentMatch).cursor);
}

void FindTextEdit::moveCursorToPreviousMatch() {
    if (m_currentMatch == -1) return;
    // Wraps at the start: with 3 matches, index 0 becomes 3 and then 2.
    if (m_currentMatch == 0) m_currentMatch = m_matches.size();
    --m_currentMatch;
    m_textEdit->setTextCursor(m_matches.at(m_currentMatch).cursor);
}
