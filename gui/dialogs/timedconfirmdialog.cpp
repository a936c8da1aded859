/*
 * Counts whole seconds down in the default button's text and gives that answer itself at zero.
 * ask() starts the timer, each timeout goes through timerTimedOut(), and a button press or the
 * last tick stops the timer, closes the dialog and only then emits confirmed() or cancelled(), so
 * receivers run with the question already gone.
 */
#include "gui/dialogs/timedconfirmdialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TimedConfirmDialog::TimedConfirmDialog()
    : QDialog(nullptr),
      timer(new QTimer(this)),
      messageLabel(new QLabel(this)),
      noButton(new QPushButton(QStringLiteral("No"), this)),
      yesButton(new QPushButton(QStringLiteral("Yes"), this)),
      buttonsLayout(new QHBoxLayout()) {
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setModal(true);
    buttonsLayout->addWidget(noButton);
    buttonsLayout->addWidget(yesButton);
    auto* frame = new QFrame(this);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(messageLabel);
    inner->addLayout(buttonsLayout);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(frame);
    // Holds the dialog at the layout's size hint: it grows with a longer message and the user
    // cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connect(timer, &QTimer::timeout, this, &TimedConfirmDialog::timerTimedOut);
    // Answers on pressed, at mouse down, so the countdown cannot run out between press and
    // release.
    connect(yesButton, &QPushButton::pressed, this, &TimedConfirmDialog::yesButtonPressed);
    connect(noButton, &QPushButton::pressed, this, &TimedConfirmDialog::noButtonPressed);
    (defaultAnswer == 1 ? noButton : yesButton)->setFocus(Qt::OtherFocusReason);
}

TimedConfirmDialog::~TimedConfirmDialog() {
    disconnect(timer, nullptr, this, nullptr);
    disconnect(yesButton, nullptr, this, nullptr);
    disconnect(noButton, nullptr, this, nullptr);
}

void TimedConfirmDialog::ask() {
    // A countdown shorter than one second would answer before the user sees the question.
    remaining = timeout < 1 ? 1 : timeout;
    timer->start(1000);
    updateButtonText();
    show();
    activateWindow();
    raise();
}

void TimedConfirmDialog::updateButtonText() {
    if (defaultAnswer == 1)
        noButton->setText(QStringLiteral("No (%1)").arg(remaining));
    else
        yesButton->setText(QStringLiteral("Yes (%1)").arg(remaining));
    repaint();
}

void TimedConfirmDialog::timerTimedOut() {
    --remaining;
    // With remaining at 3, two ticks show 2 and 1 and the third closes the dialog, about three
    // seconds after ask().
    if (remaining != 0) {
        updateButtonText();
        return;
    }
    timer->stop();
    close();
    if (defaultAnswer == 1)
        emit cancelled();
    else
        emit confirmed();
}

void TimedConfirmDialog::noButtonPressed() {
    timer->stop();
    close();
    emit cancelled();
}

void TimedConfirmDialog::yesButtonPressed() {
    timer->stop();
    close();
    emit confirmed();
}
