#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

// A modal, always-on-top Yes/No question that gives its default answer itself when a
// countdown of whole seconds runs out. Set messageLabel's text and timeout, connect a
// trigger to ask() and confirmed() (and cancelled()) to the reactions.
class TimedConfirmDialog : public QDialog {
    Q_OBJECT

public:
    TimedConfirmDialog();
    ~TimedConfirmDialog() override;

    int defaultAnswer = 1;  // 1 No, 0 Yes
    QTimer* timer;
    int timeout = 0;  // seconds
    int remaining = 0;
    QLabel* messageLabel;
    QPushButton* noButton;
    QPushButton* yesButton;
    QHBoxLayout* buttonsLayout;

signals:
    void confirmed();
    void cancelled();

public slots:
    void ask();
    void timerTimedOut();
    void noButtonPressed();
    void yesButtonPressed();

private:
    void updateButtonText();
};
