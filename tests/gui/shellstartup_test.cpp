#include "app/progress/progressbar.h"
#include "gui/mainwindow/shellstartup.h"
#include "platform/desktop/launcherentryprogress.h"
#include "platform/desktop/localipcpresence.h"
#include "tests/gui/guitestapplication.h"

#include <gtest/gtest.h>

// The program's progress window drives the task-bar entry over D-Bus and holds the chat
// presence (which stays off until the user allows it in the settings).
TEST(ShellStartup, ProgressWindowDrivesTheTaskBarEntryAndHoldsThePresence) {
    Application& app = guiTestApplication();
    resetGuiTestApplication();
    shellStartupParts().createProgressBar(app);
    ProgressBar* bar = app.progressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(dynamic_cast<LauncherEntryProgress*>(bar->taskbar()), nullptr);
    EXPECT_NE(dynamic_cast<LocalIpcPresence*>(bar->presence()), nullptr);
    app.setProgressBar(static_cast<ProgressBar*>(nullptr));
}
