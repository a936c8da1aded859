/*
 * Builds the form for the application-wide options and keeps the controls, the stored settings and
 * the running program in step. The constructor fills the fixed lists, connects the signals and
 * then calls fillControls, which loads the stored values with signals blocked, so that loading
 * writes nothing back unless a value has to be corrected. From then on a change in a control
 * reaches its handler, which writes the setting first and then, where it can take effect at once,
 * passes it to the part concerned. Combo boxes carry the value to store as item data, so the
 * handlers do not depend on the text shown.
 */
#include "gui/options/optionsdialoggeneraltab.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "app/systeminfo/workflowmanager.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/options/optionsform.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/memorystatus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolBar>

#include <cmath>
#include <cstdint>
#include <thread>

namespace {

// A binary gigabyte, 2^30 = 1,073,741,824 bytes. It converts both ways: the machine's memory into
// the box's unit, and the chosen budget into bytes.
constexpr double kBytesPerGigabyte = double(std::uint64_t(1) << 30);

// Shown in their own language, so never translated.
const struct {
    // Decoded as UTF-8 when the list is filled, so this source has to stay in that encoding.
    const char* text;
    // This is the value stored as the language setting; after a change here, a code stored earlier
    // no longer matches its entry.
    const char* code;
} kLanguages[] = {
    {"English", "en"}, {"Italiano", "it"}, {"Deutsch", "de"},  {"Español", "es"}, {"中国", "zh"},
    {"日本語", "ja"},  {"한국어", "ko"},   {"Français", "fr"}, {"Türkçe", "tr"},
};

const struct {
    const char* text;
    // Both the stored value and the path of the Qt resource that onStyleSheetChanged opens, so a
    // renamed resource also orphans the stored choice.
    const char* resource;
} kThemes[] = {
    {"Blue", ":/Blue.css"},          {"Dark Blue", ":/DarkBlue.css"},
    {"Grey", ":/Grey.css"},          {"Light Grey", ":/LightGrey.css"},
    {"Dark Grey", ":/DarkGrey.css"},
};

// Walks from the application to its workflow manager to the workflow and gives null as soon as one
// of them is absent. The log handlers then only store the setting.
SystemInfoWorkflow* runningSystemInfoWorkflow() {
    Application* app = Application::instance();
    WorkflowManager* manager = app ? app->workflowManager() : nullptr;
    return manager ? manager->systemInfoWorkflow() : nullptr;
}

}  // namespace

// The controls are created in the order of the form because Qt takes the order of creation as the
// default Tab order. Each has the tab as its parent and is deleted with it.
OptionsDialogGeneralTab::OptionsDialogGeneralTab(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      maxCpuCoresSpinBox(new QSpinBox(this)),
      pointCloudCacheBudgetSpinBox(new QDoubleSpinBox(this)),
      languageComboBox(new QComboBox(this)),
      styleSheetComboBox(new QComboBox(this)),
      toolBarIconsSizeComboBox(new QComboBox(this)),
      systemInfoLogCheckBox(new QCheckBox(tr("Log system infos"), this)),
      systemInfoLogIntervalSpinBox(new QSpinBox(this)),
      systemInfoLogUnitComboBox(new QComboBox(this)) {
    setObjectName(QStringLiteral("OptionsDialogGeneralTab"));

    // The fixed lists are filled before the signals are connected: the first item added to an
    // empty combo box becomes current, and with onLanguageChanged connected that would store
    // English and show the restart message each time the tab is built.
    for (const auto& language : kLanguages)
        languageComboBox->addItem(QString::fromUtf8(language.text),
                                  QString::fromLatin1(language.code));
    for (const auto& theme : kThemes)
        styleSheetComboBox->addItem(QString::fromLatin1(theme.text),
                                    QString::fromLatin1(theme.resource));
    systemInfoLogUnitComboBox->addItem(tr("MBytes"), int(SystemInfoWorkflow::Megabytes));
    systemInfoLogUnitComboBox->addItem(tr("GBytes"), int(SystemInfoWorkflow::Gigabytes));

    // The overloaded signals are picked by argument type, so the handlers get the number or index
    // and not the text.
    connect(maxCpuCoresSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &OptionsDialogGeneralTab::onMaxCpuCoresChanged);
    connect(pointCloudCacheBudgetSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
            this, &OptionsDialogGeneralTab::onPointCloudCacheBudgetChanged);
    connect(languageComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsDialogGeneralTab::onLanguageChanged);
    connect(styleSheetComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsDialogGeneralTab::onStyleSheetChanged);
    connect(toolBarIconsSizeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsDialogGeneralTab::onToolBarIconsSizeChanged);
    connect(systemInfoLogCheckBox, &QCheckBox::toggled, this,
            &OptionsDialogGeneralTab::onSystemInfoLogToggled);
    connect(systemInfoLogIntervalSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &OptionsDialogGeneralTab::onSystemInfoLogIntervalChanged);
    connect(systemInfoLogUnitComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OptionsDialogGeneralTab::onSystemInfoLogUnitChanged);

    // Has to follow the connections: the cache budget may be rounded or lowered while it is
    // loaded, and that correction is stored and applied through its handler.
    fillControls();

    // Rows are numbered by hand, section titles included, so a new row means renumbering those
    // below it.
    QGridLayout* form = createOptionsForm(this);
    addOptionsSection(form, 0, tr("Application"));
    form->addWidget(new QLabel(tr("Max CPU cores:")), 1, 0);
    form->addWidget(maxCpuCoresSpinBox, 1, 1);
    form->addWidget(new QLabel(tr("Cache budget:")), 2, 0);
    form->addWidget(pointCloudCacheBudgetSpinBox, 2, 1);
    addOptionsSection(form, 3, tr("Interface"));
    form->addWidget(new QLabel(tr("Language:")), 4, 0);
    form->addWidget(languageComboBox, 4, 1);
    form->addWidget(new QLabel(tr("Theme:")), 5, 0);
    form->addWidget(styleSheetComboBox, 5, 1);
    form->addWidget(new QLabel(tr("Tool bar icons size:")), 6, 0);
    form->addWidget(toolBarIconsSizeComboBox, 6, 1);
    addOptionsSection(form, 7, tr("System"));
    form->addWidget(systemInfoLogCheckBox, 8, 0);
    form->addWidget(systemInfoLogIntervalSpinBox, 8, 1);
    form->addWidget(new QLabel(tr("System infos unit:")), 9, 0);
    form->addWidget(systemInfoLogUnitComboBox, 9, 1);
}

// Loads each control inside its own block, whose QSignalBlocker ends with the block. Ranges are
// set before values because a Qt spin box clamps a value to the range it has at that moment, 0 to
// 99 by default.
void OptionsDialogGeneralTab::fillControls() {
    Settings& settings = optionsSettings();
    double minimum = 0.0, maximum = 0.0;

    {
        const QSignalBlocker blocker(maxCpuCoresSpinBox);
        // The standard allows hardware_concurrency to return 0, which leaves 0 as the only choice.
        // A stored count above the machine's, such as 32 on 16 threads, shows as 16 while the
        // setting keeps 32, since signals are blocked here.
        maxCpuCoresSpinBox->setRange(0, int(std::thread::hardware_concurrency()));
        // Qt shows this text in place of the number when the box is at its minimum, here 0.
        maxCpuCoresSpinBox->setSpecialValueText(tr("Max available"));
        maxCpuCoresSpinBox->setValue(settings.getInt("Application", "MaxCpuCores"));
    }

    {
        const QSignalBlocker blocker(pointCloudCacheBudgetSpinBox);
        // Read at full precision: the one decimal shown is set below, with the signals live,
        // so that a finer stored budget is rounded once and the rounded value is kept.
        pointCloudCacheBudgetSpinBox->setDecimals(15);
        if (settings.range(QStringLiteral("Application"), QStringLiteral("PointCloudCacheBudget"),
                           minimum, maximum))
            pointCloudCacheBudgetSpinBox->setRange(minimum, maximum);
        pointCloudCacheBudgetSpinBox->setValue(
            settings.getDouble("Application", "PointCloudCacheBudget"));
        pointCloudCacheBudgetSpinBox->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        pointCloudCacheBudgetSpinBox->setGroupSeparatorShown(true);
    }
    pointCloudCacheBudgetSpinBox->setDecimals(1);
    pointCloudCacheBudgetSpinBox->setSuffix(QStringLiteral("GB"));
    pointCloudCacheBudgetSpinBox->setSpecialValueText(tr("Unlimited [NOT recommended]"));
    // Never more than the machine has.
    std::uint64_t available = 0, total = 0;
    // Runs with the signals live, so a stored budget above the limit is lowered, written and
    // applied. With 15.7 GB reported the maximum becomes 16, and a stored 32 turns into 16. If the
    // memory size can't be read, the range from the settings stays.
    if (TolvCore::getMemoryStatus(&available, &total) && total > 0)
        pointCloudCacheBudgetSpinBox->setMaximum(std::round(double(total) / kBytesPerGigabyte));

    {
        const QSignalBlocker blocker(languageComboBox);
        languageComboBox->setCurrentIndex(
            findItemDataText(languageComboBox, settings.value("Interface", "Language")));
    }
    {
        const QSignalBlocker blocker(styleSheetComboBox);
        styleSheetComboBox->setCurrentIndex(
            findItemDataText(styleSheetComboBox, settings.value("Interface", "StyleSheet")));
    }
    {
        const QSignalBlocker blocker(toolBarIconsSizeComboBox);
        // The sizes come from the setting's range in steps of 8 pixels: 16 to 48 would give 16,
        // 24, 32, 40 and 48. Without a range the list stays empty.
        if (settings.range(QStringLiteral("Interface"), QStringLiteral("ToolBarIconsSize"), minimum,
                           maximum)) {
            const int last = int(std::lround(maximum));
            for (int size = int(std::lround(minimum)); size <= last; size += 8)
                toolBarIconsSizeComboBox->addItem(QStringLiteral("%1x%1 px").arg(size), size);
        }
        // A stored size that is not one of the steps is not found; findData then gives -1, the box
        // shows no choice and the setting is left alone.
        toolBarIconsSizeComboBox->setCurrentIndex(
            toolBarIconsSizeComboBox->findData(settings.getInt("Interface", "ToolBarIconsSize")));
    }

    {
        const QSignalBlocker blocker(systemInfoLogCheckBox);
        systemInfoLogCheckBox->setChecked(settings.getDouble("System", "SystemInfoLogEnabled") !=
                                          0.0);
    }
    {
        const QSignalBlocker blocker(systemInfoLogIntervalSpinBox);
        // The range is stored in milliseconds and rounded to whole seconds, so a minimum of 500
        // becomes 1.
        if (settings.range(QStringLiteral("System"), QStringLiteral("SystemInfoLogInterval"),
                           minimum, maximum))
            systemInfoLogIntervalSpinBox->setRange(int(std::lround(minimum * 0.001)),
                                                   int(std::lround(maximum * 0.001)));
        const double milliseconds = settings.getDouble("System", "SystemInfoLogInterval");
        // Fractions of a second are cut off: 1500 ms shows as 1 s. The setting keeps 1500 until
        // the user changes the box.
        systemInfoLogIntervalSpinBox->setValue(int(milliseconds * 0.001));
        systemInfoLogIntervalSpinBox->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
        systemInfoLogIntervalSpinBox->setGroupSeparatorShown(true);
        systemInfoLogIntervalSpinBox->setSuffix(QStringLiteral("s"));
        systemInfoLogIntervalSpinBox->setEnabled(
            settings.getBool("System", "SystemInfoLogEnabled"));
    }
    {
        const QSignalBlocker blocker(systemInfoLogUnitComboBox);
        systemInfoLogUnitComboBox->setCurrentIndex(findItemDataText(
            systemInfoLogUnitComboBox, settings.value("System", "SystemInfoLogUnit")));
    }
}

void OptionsDialogGeneralTab::onMaxCpuCoresChanged(int threads) {
    writeOption("Application", "MaxCpuCores", threads);
    // 0 (or less) means every hardware thread; later parallel loops use the new count.
    TolvCore::setNumberOfThreads(threads);
}

// Gives the point-cloud cache and the core library the same limit in bytes, so the two must be
// changed together. The cache may be absent; the library's limit is set regardless.
void OptionsDialogGeneralTab::onPointCloudCacheBudgetChanged(double gigabytes) {
    writeOption("Application", "PointCloudCacheBudget", gigabytes);
    Application* app = Application::instance();
    // For example, 2.5 GB gives 2,684,354,560 bytes.
    const auto budget = std::uint64_t(gigabytes * kBytesPerGigabyte);  // 0: no limit
    if (PointCloudCache* cache = app->pointCloudCache()) cache->setBudget(budget);
    TolvCore::setMemoryBudget(budget);
}

void OptionsDialogGeneralTab::onLanguageChanged(int index) {
    // Qt reports -1 when a combo box loses its current item; there is no item data to store then.
    if (index < 0) return;
    writeOption("Interface", "Language",
                languageComboBox->itemData(index).toString().toStdString());
    // Translations are installed at start-up only.
    Dialogs::information(this, tr("Restart Required"),
                         tr("These changes won't be applied until the next application restart."));
}

// Stores the resource path, then replaces the style sheet of the whole application, so every open
// window is restyled at once.
void OptionsDialogGeneralTab::onStyleSheetChanged(int index) {
    if (index < 0) return;
    const QString resource = styleSheetComboBox->itemData(index).toString();
    writeOption("Interface", "StyleSheet", resource.toStdString());
    QFile file(resource);
    // If the resource can't be opened the style sheet becomes empty, which returns the application
    // to its plain Qt style; the choice has been stored by then.
    const QString styleSheet =
        file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet);
}

void OptionsDialogGeneralTab::onToolBarIconsSizeChanged(int index) {
    if (index < 0) return;
    const int size = toolBarIconsSizeComboBox->itemData(index).toInt();
    writeOption("Interface", "ToolBarIconsSize", size);
    // Only the main window's own tool bars follow; other windows keep theirs.
    Application* app = Application::instance();
    if (MainWindow* window = app->mainWindow())
        for (QToolBar* bar : window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
            bar->setIconSize(QSize(size, size));
}

// The interval can be edited only while the log is on; fillControls sets the same state at the
// start.
void OptionsDialogGeneralTab::onSystemInfoLogToggled(bool enabled) {
    writeOption("System", "SystemInfoLogEnabled", enabled);
    systemInfoLogIntervalSpinBox->setEnabled(enabled);
    if (SystemInfoWorkflow* workflow = runningSystemInfoWorkflow())
        workflow->setLogEnabled(enabled);
}

void OptionsDialogGeneralTab::onSystemInfoLogIntervalChanged(int seconds) {
    const int milliseconds = seconds * 1000;
    writeOption("System", "SystemInfoLogInterval", milliseconds);
    SystemInfoWorkflow* workflow = runningSystemInfoWorkflow();
    // The workflow is left alone when it already runs at this interval.
    if (workflow && workflow->logInterval() != milliseconds) workflow->setLogInterval(milliseconds);
}

void OptionsDialogGeneralTab::onSystemInfoLogUnitChanged(int index) {
    if (index < 0) return;
    // The running log keeps the unit it started with; the new one counts from the next start.
    writeOption("System", "SystemInfoLogUnit", systemInfoLogUnitComboBox->itemData(index).toInt());
}
