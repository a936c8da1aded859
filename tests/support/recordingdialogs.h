#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <deque>
#include <stdexcept>
#include <vector>

#include "app/dialogs/dialogservice.h"

namespace TolvTest {

// Answers every message box and file dialog from a script and records what was shown.
// Installed for its lifetime:
//
//     TolvTest::RecordingDialogs dialogs;
//     dialogs.answer(QMessageBox::Yes);          // the next box: click "Yes"
//     dialogs.answerFile("/tmp/x/out.kcl");      // the next file dialog: this file
//     runTheCommand();
//     EXPECT_EQ(dialogs.shown.at(0).text, "...");
//
// A box with no scripted answer clicks its default button (else its escape button, else its
// first button); a file dialog with no scripted answer is cancelled (empty name).
class RecordingDialogs : public DialogService {
public:
    struct Shown {
        enum Kind { MessageBox, OpenFile, OpenFiles, SaveFile, Directory } kind = MessageBox;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;            // window title or dialog caption
        QString text;             // message text
        QString informativeText;  // message boxes only
        QStringList buttons;      // button texts, in the box's order
        QString checkBox;         // the box's check-box text, if any
        QString dir;              // file dialogs: proposed folder or file
        QString filter;           // file dialogs: the name filter
        QString clicked;          // the button text clicked / the answer given
    };

    RecordingDialogs() { previous = DialogService::install(this); }
    ~RecordingDialogs() override { DialogService::install(previous); }
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    // Next box: click this standard button.
    void answer(QMessageBox::StandardButton button) { boxAnswers.push_back({button, {}, -1}); }
    // Next box: click the button with this text (custom buttons); `checked` sets its check box.
    void answerText(const QString& buttonText, int checked = -1) {
        boxAnswers.push_back({QMessageBox::NoButton, buttonText, checked});
    }
    // Next file dialog: return this (an empty string cancels).
    void answerFile(const QString& fileName) { fileAnswers.push_back(QStringList{fileName}); }
    void answerFiles(const QStringList& fileNames) { fileAnswers.push_back(fileNames); }

    std::vector<Shown> shown;

    // Texts of every message box shown, in order.
    QStringList texts() const {
        QStringList all;
        for (const Shown& s : shown)
            if (s.kind == Shown::MessageBox) all << s.text;
        return all;
    }

    int execMessageBox(QMessageBox& box) override {
        Shown s;
        s.icon = box.icon();
        s.title = box.windowTitle();
        s.text = box.text();
        s.informativeText = box.informativeText();
        for (QAbstractButton* b : box.buttons()) s.buttons << b->text();
        if (box.checkBox()) s.checkBox = box.checkBox()->text();

        QAbstractButton* chosen = nullptr;
        int checked = -1;
        if (!boxAnswers.empty()) {
            const BoxAnswer a = boxAnswers.front();
            boxAnswers.pop_front();
            checked = a.checked;
            if (a.button != QMessageBox::NoButton) {
                chosen = box.button(a.button);
            } else {
                for (QAbstractButton* b : box.buttons())
                    if (b->text() == a.text) chosen = b;
            }
            if (!chosen)
                throw std::logic_error(
                    "RecordingDialogs: the scripted button is not in the box \"" +
                    box.text().toStdString() + "\"");
        } else {
            chosen = box.defaultButton();
            if (!chosen) chosen = box.escapeButton();
            if (!chosen && !box.buttons().isEmpty()) chosen = box.buttons().first();
        }
        if (checked >= 0 && box.checkBox()) box.checkBox()->setChecked(checked != 0);
        if (chosen) {
            s.clicked = chosen->text();
            chosen->click();  // sets clickedButton() and the result, as a user's click does
        }
        shown.push_back(s);
        return box.result();
    }

    QString getOpenFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter, QString*, QFileDialog::Options) override {
        return recordFile(Shown::OpenFile, caption, dir, filter).value(0);
    }
    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& dir,
                                 const QString& filter, QString*, QFileDialog::Options) override {
        QStringList names = recordFile(Shown::OpenFiles, caption, dir, filter);
        names.removeAll(QString());
        return names;
    }
    QString getSaveFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter, QString*, QFileDialog::Options) override {
        return recordFile(Shown::SaveFile, caption, dir, filter).value(0);
    }
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& dir,
                                 QFileDialog::Options) override {
        return recordFile(Shown::Directory, caption, dir, QString()).value(0);
    }

private:
    struct BoxAnswer {
        QMessageBox::StandardButton button;
        QString text;
        int checked;
    };

    QStringList recordFile(Shown::Kind kind, const QString& caption, const QString& dir,
                           const QString& filter) {
        Shown s;
        s.kind = kind;
        s.title = caption;
        s.dir = dir;
        s.filter = filter;
        QStringList answer;
        if (!fileAnswers.empty()) {
            answer = fileAnswers.front();
            fileAnswers.pop_front();
        }
        s.clicked = answer.join(QLatin1Char('\n'));
        shown.push_back(s);
        return answer;
    }

    DialogService* previous = nullptr;
    std::deque<BoxAnswer> boxAnswers;
    std::deque<QStringList> fileAnswers;
};

}  // namespace TolvTest
