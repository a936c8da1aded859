/*
 * Checks the general page of the options dialog: thread count, cache budget, language, theme, icon
 * size and the system info log. Each test prepares the settings, and where needed a cache, main
 * window or workflow manager on the shared application, then builds the tab and operates its
 * controls. Results are read in up to two places, the settings store and the live object that the
 * change should reach. The order matters because the tab takes its initial values from the store
 * when it is built. The application is shared between tests, so the fixture undoes what they
 * installed.
 */
#include "app/cache/pointcloudcache.h"
#include "app/settings/settings.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "app/systeminfo/workflowmanager.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/options/optionsdialoggeneraltab.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/memorystatus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSpinBox>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

class GeneralTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
        // The thread count belongs to the process and not to the application's settings, so it is
        // noted here for TearDown to restore.
        threadsBefore = TolvCore::numberOfThreads();
    }
    void TearDown() override {
        TolvCore::setNumberOfThreads(threadsBefore);
        // The application outlives the test; clearing these pointers keeps a cache, workflow
        // manager or window of one test from being reached by the next.
        app->setPointCloudCache(static_cast<PointCloudCache*>(nullptr));
        app->setWorkflowManager(static_cast<WorkflowManager*>(nullptr));
        app->setMainWindow(static_cast<MainWindow*>(nullptr));
        app->setStyleSheet(QString());
    }
    Settings& settings() { return *app->settings(); }
    // The tab's controls in form order: spin boxes, combo boxes, the check box.
    QSpinBox* spin(OptionsDialogGeneralTab& tab, int i) {
        // The position follows the order in which the form created its children, so a control
        // added in between shifts the later ones. Spin box 0 is the thread count and 1 the log
        // interval; at() requires an index that exists.
        return tab.findChildren<QSpinBox*>().at(i);
    }
    QComboBox* combo(OptionsDialogGeneralTab& tab, int i) {
        // In form order: 0 language, 1 theme, 2 icon size, 3 log unit.
        return tab.findChildren<QComboBox*>().at(i);
    }
    static QStringList itemTexts(const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts;
    }

    Application* app = nullptr;
    int threadsBefore = 0;
};

// Zero is stored as 0, not as the number it stands for; only the thread setting in force receives
// the resolved hardware count.
TEST_F(GeneralTabTest, ThreadCountZeroMeansEveryHardwareThread) {
    settings().set("Application", "MaxCpuCores", 2);
    OptionsDialogGeneralTab tab;
    QSpinBox* threads = spin(tab, 0);
    EXPECT_EQ(threads->value(), 2);
    EXPECT_EQ(threads->maximum(), int(std::thread::hardware_concurrency()));

    threads->setValue(0);
    EXPECT_EQ(threads->text(), QStringLiteral("Max available"));
    EXPECT_EQ(settings().getInt("Application", "MaxCpuCores"), 0);
    EXPECT_EQ(TolvCore::numberOfThreads(), int(std::thread::hardware_concurrency()));

    threads->setValue(1);  // every later parallel loop runs serially
    EXPECT_EQ(settings().getInt("Application", "MaxCpuCores"), 1);
    EXPECT_EQ(TolvCore::numberOfThreads(), 1);
}

TEST_F(GeneralTabTest, CacheBudgetIsRoundedCappedAndApplied) {
    std::uint64_t available = 0, total = 0;
    const bool knowsMemory = TolvCore::getMemoryStatus(&available, &total) && total > 0;
    // The installed memory is rounded to whole GB, so 15.6 GB reported gives a limit of 16. If the
    // memory cannot be read, the limit is the tab's own ceiling of 128.
    const double installed = knowsMemory ? std::round(double(total) / double(1ULL << 30)) : 128.0;
    // With less memory the 7.75 case would be capped instead of rounded to 7.8, and its expected
    // value would be wrong.
    ASSERT_GE(installed, 8.0) << "the cases below assume at least 8 GB of memory";

    const struct {
        double stored;
        double shown;  // also what the store and the cache hold after opening
    } cases[] = {
        {7.75, 7.8},                          // one decimal; the rounded budget is written back
        {2.0, 2.0},                           // unchanged
        {0.0, 0.0},                           // no limit
        {128.0, std::min(128.0, installed)},  // never above the installed memory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // 12345 bytes is a marker that none of the budgets below produces, so finding it
        // afterwards proves that opening the tab left the cache alone.
        app->setPointCloudCache(new PointCloudCache(12345));
        settings().set("Application", "PointCloudCacheBudget", c.stored);
        OptionsDialogGeneralTab tab;
        auto* budget = tab.findChild<QDoubleSpinBox*>();
        EXPECT_DOUBLE_EQ(budget->value(), c.shown);
        EXPECT_DOUBLE_EQ(settings().getDouble("Application", "PointCloudCacheBudget"), c.shown);
        EXPECT_DOUBLE_EQ(budget->maximum(), std::min(128.0, installed));
        // For 7.75 the tab shows 7.8, and the cache gets 7.8 x 2^30 cut to 8375186227 bytes. The
        // 128 case takes this branch only on machines with less than 128 GB; with 16 GB installed,
        // 16 is shown and applied. With 128 GB or more nothing changes and the marker must remain.
        if (c.shown != c.stored)
            EXPECT_EQ(app->pointCloudCache()->budget(),
                      std::uint64_t(c.shown * double(1ULL << 30)));
        else  // nothing changed: nothing written or applied
            EXPECT_EQ(app->pointCloudCache()->budget(), 12345u);
    }

    // The stored 4.0 needs no rounding, so opening the tab applies nothing and the budgets read
    // below come from the setValue calls.
    app->setPointCloudCache(new PointCloudCache(12345));
    settings().set("Application", "PointCloudCacheBudget", 4.0);
    OptionsDialogGeneralTab tab;
    auto* budget = tab.findChild<QDoubleSpinBox*>();
    budget->setValue(0.0);
    EXPECT_EQ(budget->text(), QStringLiteral("Unlimited [NOT recommended]"));
    EXPECT_EQ(app->pointCloudCache()->budget(), 0u);  // no limit
    // 1.5 GB is 1610612736 bytes, which also shows that leaving the unlimited setting applies a
    // real limit again.
    budget->setValue(1.5);
    EXPECT_EQ(budget->text(), QStringLiteral("1.5GB"));
    EXPECT_EQ(app->pointCloudCache()->budget(), std::uint64_t(1.5 * double(1ULL << 30)));
}

// The stored code is matched exactly: "de" finds the third entry, index 2, while "DE" and an empty
// code leave the box without a current entry.
TEST_F(GeneralTabTest, LanguageIsStoredAndAsksForARestartEveryTime) {
    const struct {
        const char* stored;
        int index;
    } cases[] = {{"de", 2}, {"tr", 8}, {"DE", -1}, {"", -1}};
    for (const auto& c : cases) {
        settings().set("Interface", "Language", std::string(c.stored));
        OptionsDialogGeneralTab tab;
        EXPECT_EQ(combo(tab, 0)->currentIndex(), c.index) << c.stored;
    }

    settings().set("Interface", "Language", std::string("en"));
    OptionsDialogGeneralTab tab;
    QComboBox* language = combo(tab, 0);
    EXPECT_EQ(itemTexts(language), QStringList({"English", "Italiano", "Deutsch", "Español", "中国",
                                                "日本語", "한국어", "Français", "Türkçe"}));
    // The recorder must exist before the first change, so that both restart messages end up in its
    // list.
    TolvTest::RecordingDialogs dialogs;
    language->setCurrentIndex(1);
    EXPECT_EQ(settings().value("Interface", "Language"), QStringLiteral("it"));
    language->setCurrentIndex(0);  // back to the language in use: asks again
    EXPECT_EQ(settings().value("Interface", "Language"), QStringLiteral("en"));
    // Going 0 to 1 and back to 0 makes two index changes, hence two messages; the tab does not
    // compare the choice with the language at start-up.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    for (const auto& shown : dialogs.shown) {
        EXPECT_EQ(shown.title, QStringLiteral("Restart Required"));
        EXPECT_EQ(
            shown.text,
            QStringLiteral("These changes won't be applied until the next application restart."));
        EXPECT_EQ(shown.buttons, QStringList({"OK"}));
    }
}

TEST_F(GeneralTabTest, ThemeChangesTheApplicationStyleSheetAtOnce) {
    app->loadStyleSheet();  // registers the embedded style sheets, as at start-up
    settings().set("Interface", "StyleSheet", std::string(":/Grey.css"));
    OptionsDialogGeneralTab tab;
    QComboBox* theme = combo(tab, 1);
    EXPECT_EQ(itemTexts(theme),
              QStringList({"Blue", "Dark Blue", "Grey", "Light Grey", "Dark Grey"}));
    EXPECT_EQ(theme->currentIndex(), 2);

    TolvTest::RecordingDialogs dialogs;
    theme->setCurrentIndex(3);
    EXPECT_EQ(settings().value("Interface", "StyleSheet"), QStringLiteral(":/LightGrey.css"));
    // The expected text is read from the same embedded resource, so the test holds when the style
    // sheet is edited. The later check for a non-empty sheet rules out a match between two empty
    // texts.
    QFile file(QStringLiteral(":/LightGrey.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(app->styleSheet(), QString::fromUtf8(file.readAll()));
    EXPECT_FALSE(app->styleSheet().isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());  // no restart needed

    // A style sheet outside the offered list has no entry to select, so the box stays at -1.
    settings().set("Interface", "StyleSheet", std::string("/home/user/mine.css"));
    OptionsDialogGeneralTab other;
    EXPECT_EQ(combo(other, 1)->currentIndex(), -1);
}

TEST_F(GeneralTabTest, IconSizeReachesOnlyTheMainWindowsOwnToolBars) {
    auto* window = new MainWindow();
    app->setMainWindow(window);
    auto* own = new QToolBar(QStringLiteral("own"), window);
    window->addToolBar(own);
    // Its parent is the log dock, so it lies deeper in the window's object tree than the tool bar
    // added above. The explicit 24 x 24 size differs from the one chosen later and would reveal an
    // unwanted change.
    auto* nested = new QToolBar(QStringLiteral("nested"), static_cast<QWidget*>(window->logDock()));
    nested->setIconSize(QSize(24, 24));

    OptionsDialogGeneralTab tab;
    QComboBox* sizes = combo(tab, 2);
    EXPECT_EQ(itemTexts(sizes), QStringList({"24x24 px", "32x32 px", "40x40 px", "48x48 px",
                                             "56x56 px", "64x64 px"}));
    EXPECT_EQ(sizes->currentText(), QStringLiteral("32x32 px"));
    // The sizes rise in steps of 8 from 24, so index 3 is 24 + 3 x 8 = 48. The store receives this
    // pixel size, not the index.
    sizes->setCurrentIndex(3);
    EXPECT_EQ(settings().getInt("Interface", "ToolBarIconsSize"), 48);
    EXPECT_EQ(own->iconSize(), QSize(48, 48));
    EXPECT_EQ(nested->iconSize(), QSize(24, 24));
}

TEST_F(GeneralTabTest, SystemInfoLogSwitchesIntervalAndUnit) {
    // The unit has to be stored before the workflow is created, since the log takes its unit at
    // the start and keeps it.
    settings().set("System", "SystemInfoLogUnit", 1);
    app->setWorkflowManager(new WorkflowManager());
    app->workflowManager()->createSystemInfoWorkflow();
    SystemInfoWorkflow* workflow = app->workflowManager()->systemInfoWorkflow();
    // These checks fix the starting state; without them the later switch-off and the unchanged
    // unit would prove little.
    ASSERT_EQ(workflow->logUnit(), SystemInfoWorkflow::Gigabytes);
    ASSERT_TRUE(workflow->isLogEnabled());

    OptionsDialogGeneralTab tab;
    auto* enabled = tab.findChild<QCheckBox*>();
    QSpinBox* interval = spin(tab, 1);
    QComboBox* unit = combo(tab, 3);
    EXPECT_EQ(enabled->text(), QStringLiteral("Log system infos"));
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_EQ(interval->value(), 120);
    EXPECT_EQ(interval->minimum(), 5);
    EXPECT_EQ(interval->maximum(), 300);
    EXPECT_EQ(interval->text(), QStringLiteral("120s"));
    EXPECT_EQ(unit->currentText(), QStringLiteral("GBytes"));

    enabled->setChecked(false);
    EXPECT_FALSE(settings().getBool("System", "SystemInfoLogEnabled"));
    EXPECT_FALSE(workflow->isLogEnabled());
    EXPECT_FALSE(interval->isEnabled());
    enabled->setChecked(true);
    EXPECT_TRUE(workflow->isLogEnabled());
    EXPECT_TRUE(interval->isEnabled());

    // The box counts seconds, the store and the workflow milliseconds: 45 becomes 45000. Unlike
    // the unit, the interval reaches the running workflow at once.
    interval->setValue(45);
    EXPECT_EQ(settings().getInt("System", "SystemInfoLogInterval"), 45000);
    EXPECT_EQ(workflow->logInterval(), 45000);

    // The running log keeps its unit until the next start.
    unit->setCurrentIndex(0);
    EXPECT_EQ(settings().getInt("System", "SystemInfoLogUnit"), 0);
    EXPECT_EQ(workflow->logUnit(), SystemInfoWorkflow::Gigabytes);

    // A switched-off log opens with its interval disabled.
    enabled->setChecked(false);
    // The first tab is still open; the lookups go through the new tab's own children, so they show
    // what it read from the store.
    OptionsDialogGeneralTab reopened;
    EXPECT_FALSE(spin(reopened, 1)->isEnabled());
    EXPECT_FALSE(reopened.findChild<QCheckBox*>()->isChecked());
}

}  // namespace
