/*
 * Assembles the options window from three tabs and a restore button. The tabs handle their own
 * settings; the dialog's only action is the restore, which asks first, resets and saves the
 * settings, reapplies the main window's layout and then closes.
 */
#include "gui/options/optionsdialog.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/options/optionsdialogcudatab.h"
#include "gui/options/optionsdialoggeneraltab.h"
#include "gui/options/optionsdialogrenderingtab.h"
#include "gui/options/optionsform.h"

#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

OptionsDialog::OptionsDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), restoreSettingsButton(new QPushButton(this)) {
    // Registered before the icons below are loaded from their resource paths.
    registerOptionsResources();
    restoreSettingsButton->setText(tr("Restore Settings"));
    restoreSettingsButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Delete")));
    restoreSettingsButton->setToolTip(tr("Restore settings to factory defaults"));
    // A button in a dialog becomes its default button: Enter must not restore the settings.
    restoreSettingsButton->setAutoDefault(false);
    connect(restoreSettingsButton, &QPushButton::clicked, this,
            &OptionsDialog::onRestoreSettingsClicked);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(new OptionsDialogGeneralTab(tabs), tr("General"));
    tabs->addTab(new OptionsDialogRenderingTab(tabs), tr("Rendering"));
    tabs->addTab(new OptionsDialogCUDATab(tabs), tr("CUDA"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(restoreSettingsButton);

    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(tr("Options"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Settings.png")));
}

void OptionsDialog::onRestoreSettingsClicked() {
    // Anything but an explicit Yes, including dismissing the question, leaves the settings
    // untouched.
    if (Dialogs::question(this, tr("Restore Settings"),
                          tr("Are you sure you want to restore all the settings to factory "
                             "defaults?"),
                          QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    Application* app = Application::instance();
    // Every key, the main window's layout and the CUDA device list included.
    app->settings()->loadDefaults(false);
    // Saved after the defaults are loaded and before the window is touched, so the stored settings
    // are already the defaults when the user is told to restart.
    app->settings()->save();
    // Only the window layout is applied now; the rest counts from the next start.
    if (MainWindow* window = app->mainWindow()) {
        // The layout is read after the reset, so the defaults take effect here. Whatever state the
        // window was in, it ends up maximized.
        window->restoreLayout();
        window->hide();
        window->showNormal();
        window->showMaximized();
    }
    Dialogs::information(this, tr("Restart Required"),
                         tr("Some changes won't be applied until the next application restart."));
    // The tabs' controls were filled from the old values, so the dialog does not stay open with
    // them; the next opening reads the restored settings.
    close();
}
