#include "app/settings/settings.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/menus/toolsmenu.h"
#include "gui/options/optionsdialog.h"
#include "gui/options/optionsdialoggeneraltab.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"
#include "viewport/connexion/connexioncontroller.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
        // No 3D-mouse paths: the tests do not depend on the machine's devices.
        ConnexionController::instance()->setBackends(nullptr, nullptr);
    }
    void TearDown() override { app->setMainWindow(static_cast<MainWindow*>(nullptr)); }
    Settings& settings() { return *app->settings(); }
    static QPushButton* restoreButton(OptionsDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Restore Settings")) return button;
        return nullptr;
    }
    Application* app = nullptr;
};

TEST_F(OptionsDialogTest, ThreeTabsAndTheRestoreButton) {
    OptionsDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("OptionsDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Options"));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    const char* const texts[] = {"General", "Rendering", "CUDA"};
    const char* const names[] = {"OptionsDialogGeneralTab", "OptionsDialogRenderingTab",
                                 "OptionsDialogCUDATab"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tabs->tabText(i), QString::fromLatin1(texts[i]));
        EXPECT_EQ(tabs->widget(i)->objectName(), QString::fromLatin1(names[i]));
    }
    QPushButton* restore = restoreButton(dialog);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->toolTip(), QStringLiteral("Restore settings to factory defaults"));
    EXPECT_FALSE(restore->icon().isNull());
}

TEST_F(OptionsDialogTest, DecliningTheRestoreChangesNothing) {
    settings().set("Application", "MaxCpuCores", 3);
    OptionsDialog dialog;
    dialog.show();
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::No);
    restoreButton(dialog)->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Restore Settings"));
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Are you sure you want to restore all the settings to factory "
                             "defaults?"));
    EXPECT_EQ(dialogs.shown[0].buttons, QStringList({"&Yes", "&No"}));
    EXPECT_EQ(settings().getInt("Application", "MaxCpuCores"), 3);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(OptionsDialogTest, RestoreResetsEveryKeyAndTheWindowLayoutThenCloses) {
    auto* window = new MainWindow();
    app->setMainWindow(window);
    window->show();
    window->resize(400, 300);
    window->saveLayout();  // a layout of its own, which the restore replaces by the default
    ASSERT_FALSE(settings().value("Interface", "MainWindowGeometry").isEmpty());
    settings().set("Application", "MaxCpuCores", 3);
    settings().set("Cuda", "DeviceList", std::string("1"));
    settings().set("Rendering", "CameraFreeLookSpeed", 80.0);

    OptionsDialog dialog;
    dialog.show();
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);
    restoreButton(dialog)->click();

    EXPECT_EQ(settings().getInt("Application", "MaxCpuCores"), 0);
    // The shipped list names every device of a machine with up to eight GPUs.
    EXPECT_TRUE(
        settings().value("Cuda", "DeviceList").startsWith(QStringLiteral("0 1 2 3 4 5 6 7")));
    EXPECT_DOUBLE_EQ(settings().getDouble("Rendering", "CameraFreeLookSpeed"), 50.0);
    EXPECT_EQ(settings().value("Interface", "MainWindowGeometry"), QString());
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("Restart Required"));
    EXPECT_EQ(dialogs.shown[1].text,
              QStringLiteral("Some changes won't be applied until the next application restart."));
    EXPECT_FALSE(dialog.isVisible());

    // Opened again before a restart, the dialog shows the defaults; the language and theme
    // lists have no current item until the next start stores them.
    OptionsDialog reopened;
    const auto combos = reopened.findChild<OptionsDialogGeneralTab*>()->findChildren<QComboBox*>();
    QComboBox* languages = combos.at(0);
    QComboBox* themes = combos.at(1);
    EXPECT_EQ(languages->currentIndex(), -1);
    EXPECT_EQ(themes->currentIndex(), -1);
}

TEST_F(OptionsDialogTest, ToolsMenuOpensAModalDialogAndDestroysItAfterwards) {
    auto* window = new MainWindow();
    app->setMainWindow(window);
    ToolsMenu menu(window);
    ASSERT_TRUE(menu.optionsAction->isEnabled());
    // Zero-time timers left by earlier work would otherwise run inside the dialog's loop.
    QCoreApplication::processEvents();

    QString seenName;
    QSize seenSize;
    bool seenModal = false;
    QTimer watcher;  // looks at the dialog from inside its modal loop, then closes it
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!qobject_cast<OptionsDialog*>(modal)) return;
        seenName = modal->objectName();
        seenSize = modal->size();
        seenModal = modal->isModal() && modal->parentWidget() == window;
        modal->close();
    });
    watcher.start();
    menu.optionsAction->trigger();
    watcher.stop();
    EXPECT_EQ(seenName, QStringLiteral("OptionsDialog"));
    EXPECT_EQ(seenSize, QSize(950, 540));
    EXPECT_TRUE(seenModal);
    EXPECT_TRUE(window->findChildren<OptionsDialog*>().isEmpty());
}

// A change made in the options reaches the settings file while the program runs: a crash or
// a killed session later must not lose it.
TEST_F(OptionsDialogTest, EveryChangeIsWrittenToTheSettingsFileAtOnce) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    app->setSettings(new Settings(true, true));
    const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                   Settings::kOrganization, QCoreApplication::applicationName())
                             .fileName();
    ASSERT_TRUE(file.startsWith(config.path()));
    {
        OptionsDialog dialog;
        auto* general = dialog.findChild<QWidget*>(QStringLiteral("OptionsDialogGeneralTab"));
        auto* rendering = dialog.findChild<QWidget*>(QStringLiteral("OptionsDialogRenderingTab"));
        ASSERT_TRUE(general && rendering);
        // The first spin box of each tab: the thread count and the point limit.
        general->findChildren<QSpinBox*>().at(0)->setValue(3);
        rendering->findChildren<QSpinBox*>().at(0)->setValue(30000000);
        rendering->findChildren<QDoubleSpinBox*>().at(0)->setValue(0.015);  // marker scale

        const QSettings written(file, QSettings::IniFormat);
        EXPECT_EQ(written.value(QStringLiteral("Application/MaxCpuCores")).toInt(), 3);
        EXPECT_EQ(written.value(QStringLiteral("Rendering/RenderWidgetPointsLimit")).toInt(),
                  30000000);
        EXPECT_DOUBLE_EQ(
            written.value(QStringLiteral("Rendering/ConstraintPointsScale")).toDouble(), 0.015);
    }
    resetGuiTestApplication();  // the persistent store goes while its folder is still there
}

}  // namespace
