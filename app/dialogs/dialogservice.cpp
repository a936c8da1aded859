/*
 * Routes message boxes and file dialogs through one replaceable service. The functions in Dialogs
 * pass their arguments to DialogService::instance(), which is the installed service or, when none
 * is installed, an interactive one that calls Qt. The four message helpers first go through
 * showStandardBox(), which builds the box, has the service execute it and translates the outcome
 * into a standard button. The only shared state is the pointer set by install(), and it is read
 * anew for each dialog, so a replacement takes effect from the next one.
 */
#include "app/dialogs/dialogservice.h"

#include <QAbstractButton>

namespace {

// Created on first use, so it is ready even if a dialog is requested while other static objects
// are still being set up.
InteractiveDialogService& interactiveService() {
    static InteractiveDialogService service;
    return service;
}

// Null stands for the interactive service. The pointer is not owned and has no lock, so install()
// belongs on the GUI thread, where the dialogs are shown.
DialogService* installedService = nullptr;

// Builds the box QMessageBox's static helpers build and returns the chosen standard button.
QMessageBox::StandardButton showStandardBox(QMessageBox::Icon icon, QWidget* parent,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    // Starts without buttons, which are set on the next line. The box lives on the stack, so a
    // service must not keep a reference to it after returning.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setStandardButtons(buttons);
    // With NoButton the choice of default is left to QMessageBox.
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    // Goes through the service, not box.exec(), so that an installed service can answer without
    // showing anything.
    const int result = DialogService::instance().execMessageBox(box);
    // A clicked button takes precedence over the returned number. A service that clicks nothing
    // can still answer by its return value: returning QMessageBox::Yes gives Yes through the cast
    // below, and 0 gives NoButton.
    if (QAbstractButton* clicked = box.clickedButton()) return box.standardButton(clicked);
    // Closed without a button: what the escape button stands for, else no button.
    if (result == -1) return QMessageBox::Cancel;
    return QMessageBox::StandardButton(result);
}

}  // namespace

// Defined here, out of line, so that compilers which place the vtable with the first non-inline
// virtual function emit it in this one object file.
DialogService::~DialogService() = default;

DialogService& DialogService::instance() {
    return installedService ? *installedService : interactiveService();
}

// Returns the raw pointer, so the result is null when the interactive service was active, and
// handing it back restores that state. Nested replacements unwind in reverse: install(a) gives
// null, install(b) gives a, then install(a) and install(nullptr) undo both. A service must be
// replaced before it is destroyed.
DialogService* DialogService::install(DialogService* service) {
    DialogService* previous = installedService;
    installedService = service;
    return previous;
}

// Blocks in a nested event loop until the user closes the box, so timers and network replies can
// still be handled meanwhile.
int InteractiveDialogService::execMessageBox(QMessageBox& box) {
    return box.exec();
}

// As with Qt's own helper, an empty string means the user cancelled; the same holds for the save
// and directory variants, and the variant for several files gives an empty list.
QString InteractiveDialogService::getOpenFileName(QWidget* parent, const QString& caption,
                                                  const QString& dir, const QString& filter,
                                                  QString* selectedFilter,
                                                  QFileDialog::Options options) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter, options);
}

QStringList InteractiveDialogService::getOpenFileNames(QWidget* parent, const QString& caption,
                                                       const QString& dir, const QString& filter,
                                                       QString* selectedFilter,
                                                       QFileDialog::Options options) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selectedFilter, options);
}

QString InteractiveDialogService::getSaveFileName(QWidget* parent, const QString& caption,
                                                  const QString& dir, const QString& filter,
                                                  QString* selectedFilter,
                                                  QFileDialog::Options options) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter, options);
}

QString InteractiveDialogService::getExistingDirectory(QWidget* parent, const QString& caption,
                                                       const QString& dir,
                                                       QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

namespace Dialogs {

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    return showStandardBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

// Returns the raw result of the service. For a box with custom buttons the caller should ask
// clickedButton() afterwards, as that number does not identify them reliably.
int exec(QMessageBox& box) {
    return DialogService::instance().execMessageBox(box);
}

// This and the three functions below add nothing of their own; the default arguments are in the
// header, so the service receives the full set.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options) {
    return DialogService::instance().getOpenFileName(parent, caption, dir, filter, selectedFilter,
                                                     options);
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter, QString* selectedFilter,
                             QFileDialog::Options options) {
    return DialogService::instance().getOpenFileNames(parent, caption, dir, filter, selectedFilter,
                                                      options);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options) {
    return DialogService::instance().getSaveFileName(parent, caption, dir, filter, selectedFilter,
                                                     options);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options) {
    return DialogService::instance().getExistingDirectory(parent, caption, dir, options);
}

}  // namespace Dialogs
