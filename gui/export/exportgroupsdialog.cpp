/*
 * Exports one group or all groups of the project to a folder. accept() wraps runExport(), which
 * turns the choices into a group list and a format row and calls exportNative() or
 * exportWithWriter(). Both plan one target per group, ask before replacing files, convert pending
 * scans and run the targets as one job through runTargets(). They return one code per group in the
 * list's order: 0 is done, -1 is failed, and 1 stands for each group when the user stops the run
 * before the job. Combo box rows index m_groups, which is filled once in the constructor.
 */
#include "gui/export/exportgroupsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/export/exportjob.h"
#include "gui/export/exportnames.h"
#include "gui/export/nativegroupexport.h"
#include "gui/export/writergroupexport.h"
#include "gui/scenetree/projecttree.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/scene/scenereloadguard.h"

namespace {

Settings* settings() {
    Application* app = Application::instance();
    return app ? app->settings() : nullptr;
}

WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

}  // namespace

ExportGroupsDialog::ExportGroupsDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_services(ExportServices::fromApplication()) {
    // The pointers are borrowed from the document and taken once. Nothing here follows later
    // changes of the project, so the groups must stay in place while the dialog is open.
    if (WorkspaceDocument* doc = document())
        for (const auto& group : doc->groups()) m_groups.push_back(group.get());

    groupComboBox = new QComboBox(this);
    exportPathLineEdit = new QLineEdit(this);
    m_completerModel = new QFileSystemModel(this);
    // The path completion offers folders only.
    m_completerModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    auto* completer = new QCompleter(m_completerModel, this);
    exportPathLineEdit->setCompleter(completer);
    browseButton = new QPushButton(this);
    browseButton->setIcon(QIcon(QStringLiteral(":/Icons/828282/Open.png")));
    browseButton->setToolTip(tr("Browse..."));
    browseButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    formatComboBox = new QComboBox(this);
    optionsGroupBox = new QGroupBox(tr("Options"), this);
    mergeScansCheckBox = new QCheckBox(tr("Merge Scans"), optionsGroupBox);
    exportColorsCheckBox = new QCheckBox(tr("Export colors"), optionsGroupBox);
    exportNormalsCheckBox = new QCheckBox(tr("Export normals"), optionsGroupBox);
    binaryEncodingCheckBox = new QCheckBox(tr("Binary encoding"), optionsGroupBox);
    decimateCheckBox = new QCheckBox(tr("Decimate"), optionsGroupBox);
    decimationSpinBox = new QSpinBox(optionsGroupBox);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    connect(groupComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ExportGroupsDialog::updateButtonBox);
    connect(exportPathLineEdit, &QLineEdit::textChanged, this,
            &ExportGroupsDialog::updateButtonBox);
    connect(browseButton, &QPushButton::clicked, this, &ExportGroupsDialog::onBrowseButtonClicked);
    connect(formatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ExportGroupsDialog::onExportFormatComboBoxIndexChanged);
    // Merging forces decimation: checking Merge Scans checks Decimate and locks it. Unchecking it
    // clears and unlocks Decimate, even if the user had checked Decimate before.
    connect(mergeScansCheckBox, &QCheckBox::toggled, decimateCheckBox, &QCheckBox::setChecked);
    connect(mergeScansCheckBox, &QCheckBox::toggled, decimateCheckBox, &QCheckBox::setDisabled);
    connect(decimateCheckBox, &QCheckBox::toggled, decimationSpinBox, &QSpinBox::setEnabled);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ExportGroupsDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ExportGroupsDialog::reject);

    // Adding the first row to an empty combo box makes it current and would call updateButtonBox()
    // while the dialog is half built. Index -1 then leaves no group chosen.
    groupComboBox->blockSignals(true);
    for (TolvOmbrin::ScansGroup* group : m_groups)
        groupComboBox->addItem(QString::fromStdString(group->name));
    // This row comes after the last group, so its index equals m_groups.size(), and runExport()
    // recognises it by that: with three groups, rows 0 to 2 are groups and row 3 is all of them.
    if (m_groups.size() >= 2) groupComboBox->addItem(tr("All Groups"));
    groupComboBox->setCurrentIndex(-1);
    groupComboBox->blockSignals(false);

    formatComboBox->blockSignals(true);
    for (size_t row = 0; row < exportFormats.size(); ++row)
        formatComboBox->addItem(QString::fromLatin1(exportFormats[row].filter), int(row));
    // From -1 the later setCurrentIndex(format) is a change even for row 0, so it emits the signal
    // that sets the option boxes for the format.
    formatComboBox->setCurrentIndex(-1);
    formatComboBox->blockSignals(false);

    exportColorsCheckBox->setChecked(true);
    exportNormalsCheckBox->setChecked(true);
    binaryEncodingCheckBox->setChecked(true);
    decimateCheckBox->setStyleSheet(QStringLiteral(
        "QCheckBox:disabled{color: #828282;} QCheckBox::indicator:disabled{background-color: "
        "#EA9101;}"));
    decimationSpinBox->setRange(1, 4000);
    decimationSpinBox->setValue(50);
    // The suffix is display only: for "50M" value() returns 50, and that number goes into the
    // options.
    decimationSpinBox->setSuffix(QStringLiteral("M"));
    decimationSpinBox->setGroupSeparatorShown(true);
    decimationSpinBox->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    // The toggled connection reports changes only, so the starting state is set by hand.
    decimationSpinBox->setEnabled(decimateCheckBox->isChecked());

    auto* optionsLayout = new QGridLayout(optionsGroupBox);
    optionsLayout->addWidget(mergeScansCheckBox, 0, 0);
    optionsLayout->addWidget(exportColorsCheckBox, 1, 0);
    optionsLayout->addWidget(exportNormalsCheckBox, 2, 0);
    optionsLayout->addWidget(binaryEncodingCheckBox, 3, 0);
    optionsLayout->addWidget(decimateCheckBox, 4, 0);
    optionsLayout->addWidget(decimationSpinBox, 4, 1);

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(tr("Group:"), frame), 0, 0);
    grid->addWidget(groupComboBox, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Export path:"), frame), 1, 0);
    grid->addWidget(exportPathLineEdit, 1, 1);
    grid->addWidget(browseButton, 1, 2);
    grid->addWidget(new QLabel(tr("Format:"), frame), 2, 0);
    grid->addWidget(formatComboBox, 2, 1, 1, 2);
    grid->addWidget(optionsGroupBox, 3, 0, 1, 3);
    grid->addWidget(createSeparatorLine(frame), 4, 0, 1, 3);
    grid->addWidget(buttonBox, 5, 0, 1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("ExportGroupsDialog"));
    setWindowTitle(tr("Export Groups"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/Export.png")));

    // A single group needs no choice. With several, the list stays at no choice unless the project
    // tree's group is found among them.
    if (m_groups.size() == 1) groupComboBox->setCurrentIndex(0);
    // Otherwise the group chosen in the project tree.
    const TolvOmbrin::ScansGroup* chosen = projectTreeChoice().group;
    for (size_t row = 0; chosen && row < m_groups.size(); ++row)
        if (m_groups[row] == chosen) groupComboBox->setCurrentIndex(int(row));
    if (Settings* store = settings())
        setExportPath(QString::fromStdString(store->getString("Directories", "Export")));
    // The format of the last export of this run is offered again.
    int format = int(kNativeExportFormat);
    Settings* store = settings();
    if (store && store->hasStoredValue("Interface", "ExportFormat")) {
        // A stored number outside the table falls back to the native format: with eight rows, -1
        // or 8 gives row 0.
        const int last = store->getInt("Interface", "ExportFormat");
        if (last >= 0 && size_t(last) < exportFormats.size()) format = last;
    }
    formatComboBox->setCurrentIndex(format);
    updateButtonBox();
}

ExportGroupsDialog::~ExportGroupsDialog() = default;

// Constraints or operations without a group are enough. The dialog then opens with an empty group
// list and its OK stays disabled.
bool ExportGroupsDialog::isAvailable() {
    const WorkspaceDocument* doc = document();
    return doc &&
           (doc->groupCount() > 0 || doc->constraintCount() > 0 || doc->operationCount() > 0);
}

void ExportGroupsDialog::execForProject(QWidget* parent) {
    if (!isAvailable()) return;
    ExportGroupsDialog dialog(parent);
    dialog.exec();
}

// Shows the path in cleaned form, so "/data//out/../scans" appears as "/data/scans", while the
// setting keeps the path as passed. A path typed by hand does not come through here; runExport()
// stores it.
void ExportGroupsDialog::setExportPath(const QString& path) {
    m_completerModel->setRootPath(QDir(path).rootPath());
    exportPathLineEdit->setText(QDir::cleanPath(path));
    if (Settings* store = settings()) store->set("Directories", "Export", path.toStdString());
}

// A format that lacks an option disables its box but leaves the check mark, so the enabled state
// counts too: for ".las" normals and binary come out false even with both boxes checked. Decimate
// is read without that test, because merging checks it and disables it at the same time.
ExportOptions ExportGroupsDialog::currentOptions() const {
    ExportOptions options;
    options.mergeScans = mergeScansCheckBox->isChecked();
    options.decimate = decimateCheckBox->isChecked();
    options.decimation = decimationSpinBox->value();
    options.colors = exportColorsCheckBox->isEnabled() && exportColorsCheckBox->isChecked();
    options.normals = exportNormalsCheckBox->isEnabled() && exportNormalsCheckBox->isChecked();
    options.binary = binaryEncodingCheckBox->isEnabled() && binaryEncodingCheckBox->isChecked();
    return options;
}

void ExportGroupsDialog::onExportFormatComboBoxIndexChanged(int index) {
    // For index -1 the item data is invalid and toInt() gives 0, which is a real row, so index has
    // to be tested as well as row.
    const int row = formatComboBox->itemData(index).toInt();
    if (index < 0 || row < 0 || size_t(row) >= exportFormats.size()) return;
    const ExportFormat& format = exportFormats[size_t(row)];
    exportColorsCheckBox->setEnabled(format.colors);
    exportNormalsCheckBox->setEnabled(format.normals);
    binaryEncodingCheckBox->setEnabled(format.binary);
}

// A path only has to be non-empty, not to exist, since runExport() creates a missing folder. The
// format is not asked for because the constructor has already chosen one.
void ExportGroupsDialog::updateButtonBox() {
    const bool group = groupComboBox->currentIndex() >= 0;
    const bool path = !exportPathLineEdit->text().isEmpty();
    QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(group && path);
    // A disabled OK says what it waits for.
    QString needed;
    if (!group && !path)
        needed = tr("Choose a group and an export path first.");
    else if (!group)
        needed = tr("Choose a group first.");
    else if (!path)
        needed = tr("Choose an export path first.");
    // Set in every case, so an enabled OK loses the hint it showed while disabled.
    ok->setToolTip(needed);
}

void ExportGroupsDialog::onBrowseButtonClicked() {
    const QString answer = Dialogs::getExistingDirectory(
        this, QString(), exportPathLineEdit->text(), QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string and leaves the old path. Otherwise the new
    // text reaches updateButtonBox() through textChanged.
    if (!answer.isEmpty() && QFileInfo::exists(answer)) setExportPath(answer);
}

void ExportGroupsDialog::accept() {
    // Nothing may leave this slot: a failure keeps the dialog and the project.
    try {
        // The dialog is closed from within runExport(), and only when no group is left undone;
        // returning from here does not by itself mean success.
        runExport();
        return;
    } catch (const std::exception& e) {
        TOLV_LOG(1, "Unable to export.");
        TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
    } catch (...) {
        TOLV_LOG(1, "Unable to export.");
        TOLV_LOG(1, "Unhandled exception occurred.");
    }
    // Showing the warning can throw too, so it has a guard of its own.
    try {
        Dialogs::warning(this, tr("Export Failed"),
                         tr("Unable to export one or more groups.\nCheck the Log for more "
                            "information."));
    } catch (...) {
    }
}

void ExportGroupsDialog::runExport() {
    // Lives until the method returns, so it spans the conversion, the export job and the message
    // boxes.
    SceneReloadGuard scenes;
    const QString path = exportPathLineEdit->text();
    if (!QFileInfo::exists(path)) QDir().mkpath(path);
    if (Settings* store = settings()) store->set("Directories", "Export", path.toStdString());

    std::vector<TolvOmbrin::ScansGroup*> groups;
    // With three groups, index 0 to 2 picks that group, 3 picks all of them, and -1 leaves the
    // list empty.
    const int index = groupComboBox->currentIndex();
    const int n = int(m_groups.size());
    if (index >= 0 && index < n)
        groups.push_back(m_groups[size_t(index)]);
    else if (index == n)
        groups = m_groups;

    // Without a current format this gives 0, the native row, which is why currentIndex() is tested
    // again before a format is used.
    const int row = formatComboBox->currentData().toInt();
    if (Settings* store = settings()) store->set("Interface", "ExportFormat", row);
    m_writtenTo.clear();
    std::vector<int8_t> codes;
    if (formatComboBox->currentIndex() >= 0 && row == int(kNativeExportFormat))
        codes = exportNative(groups, exportFormats[size_t(row)]);
    else if (formatComboBox->currentIndex() >= 0 && row >= 1 && size_t(row) < exportFormats.size())
        codes = exportWithWriter(groups, exportFormats[size_t(row)]);

    // Codes 0, 0 close the dialog with a message. Codes 0, -1 log the failed group, warn and keep
    // the dialog open. Codes 1, 1 keep it open without a message, because the user stopped the
    // run. An empty list counts as all done and closes the dialog silently.
    bool allDone = true, anyFailed = false;
    for (int8_t code : codes) {
        allDone = allDone && code == 0;
        anyFailed = anyFailed || code == -1;
    }
    if (allDone) {
        if (!codes.empty())
            Dialogs::information(this, tr("Export Finished"),
                                 tr("The export is finished. The files are in:\n%1")
                                     .arg(m_writtenTo.join(QLatin1Char('\n'))));
        QDialog::accept();
        return;
    }
    if (!anyFailed) return;
    for (size_t i = 0; i < codes.size() && i < groups.size(); ++i)
        if (codes[i] == -1) TOLV_LOG(1, "Unable to export " << groups[i]->name << ".");
    Dialogs::warning(this, tr("Export Failed"),
                     tr("Unable to export one or more groups.\nCheck the Log for more "
                        "information."));
}

// Name i belongs to groups[i]. The names become files or folders side by side in the export
// folder, so two groups of the same name must not end up with the same one.
QStringList ExportGroupsDialog::groupComponents(
    const std::vector<TolvOmbrin::ScansGroup*>& groups) {
    QStringList names;
    for (TolvOmbrin::ScansGroup* group : groups)
        names << ExportNames::safeComponent(QString::fromStdString(group ? group->name : ""),
                                            QStringLiteral("Group"));
    return ExportNames::makeUnique(names);
}

bool ExportGroupsDialog::confirmReplace() {
    // Only Yes replaces files; closing the question counts as No.
    const QMessageBox::StandardButton answer = Dialogs::question(
        this, QString(), tr("One or more files already exist.\nDo you want to replace them?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) return true;
    TOLV_LOG(1, "Operation canceled by user.");
    return false;
}

// Returns false only when the user cancels. The pending scans of all the given groups go into one
// conversion run, and with none pending no run is started. A convertScans function in m_services,
// when set, takes the place of ConversionDriver.
bool ExportGroupsDialog::convertPending(const std::vector<TolvOmbrin::ScansGroup*>& groups) {
    std::vector<TolvOmbrin::Scan*> pending;
    for (TolvOmbrin::ScansGroup* group : groups)
        if (group)
            for (const auto& scan : group->scans)
                if (scan && ConversionDriver::needsConversion(*scan)) pending.push_back(scan.get());
    if (pending.empty()) return true;
    // A scan that failed to convert makes its group fail; the other groups are exported.
    // A cancel stops the whole run.
    const std::vector<char> codes = m_services.convertScans
                                        ? m_services.convertScans(pending)
                                        : ConversionDriver::convertScans(pending, false);
    for (char code : codes)
        if (code == ConversionDriver::kCancelled) {
            TOLV_LOG(1, "Operation canceled by user.");
            return false;
        }
    return true;
}

// Returns positions in groups, those with the most cached scans first; groups itself is not
// reordered. The stable sort keeps ties in list order: cached counts 0, 2, 2 give the order 1, 2,
// 0. A null group counts as 0.
std::vector<size_t> ExportGroupsDialog::cachedFirst(
    const std::vector<TolvOmbrin::ScansGroup*>& groups) const {
    std::vector<size_t> cached(groups.size(), 0), order(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        order[i] = i;
        if (groups[i])
            for (const auto& scan : groups[i]->scans)
                if (scan && m_services.isCached(*scan)) ++cached[i];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cached[a] > cached[b]; });
    return order;
}

namespace {

// The steps of the export job in the cached-first order, and each step's group position.
template <class Target>
std::vector<int8_t> runTargets(std::vector<Target>& targets, const std::vector<size_t>& order,
                               unsigned globalTicks, const ExportOptions& options,
                               const ExportServices& services) {
    // Each step keeps a pointer into targets and references to options and services, so targets
    // must not change size and all three must outlive the job.
    std::vector<ExportJobStep> steps;
    for (size_t i : order) {
        const Target* target = &targets[i];
        steps.push_back(
            {target->group ? target->group->name : std::string(),
             [target, &options, &services]() { return target->exportGroup(options, services); }});
    }
    const std::vector<int8_t> done = runExportJob(steps, globalTicks, services);
    // Starts at -1, so a group for which the job returns no code counts as failed. The job's codes
    // come in step order and are put back by position: order 2, 0, 1 with codes 0, -1, 0 gives -1,
    // 0, 0.
    std::vector<int8_t> codes(targets.size(), -1);
    for (size_t k = 0; k < order.size() && k < done.size(); ++k) {
        targets[order[k]].result = done[k];
        codes[order[k]] = done[k];
    }
    return codes;
}

}  // namespace

std::vector<int8_t> ExportGroupsDialog::exportNative(
    const std::vector<TolvOmbrin::ScansGroup*>& groups, const ExportFormat& format) {
    // Read once into a member, so the steps, which hold a reference to the options, work with one
    // fixed set for the whole run.
    m_runOptions = currentOptions();
    const QString folder = exportPathLineEdit->text();
    const QStringList names = groupComponents(groups);
    std::vector<NativeExportTarget> targets;
    for (size_t i = 0; i < groups.size(); ++i)
        targets.push_back(NativeExportTarget::plan(
            folder, names[int(i)], QString::fromLatin1(format.extension), groups[i]));
    // Asked before the conversion, so a No costs no conversion time. Code 1 is neither done nor
    // failed, which makes runExport() keep the dialog open without a warning.
    if (NativeExportTarget::anyFileExists(targets) && !confirmReplace())
        return std::vector<int8_t>(groups.size(), 1);
    if (!convertPending(groups)) return std::vector<int8_t>(groups.size(), 1);
    // Each group's ".kdv" file, its bubble views beside it.
    for (const NativeExportTarget& target : targets)
        m_writtenTo << QDir::toNativeSeparators(target.filePath);
    // The targets stay in list order for names and results; only the order of the steps follows
    // the cached scans.
    return runTargets(targets, cachedFirst(groups), unsigned(targets.size()), m_runOptions,
                      m_services);
}

// Differs from exportNative() in its targets: merging affects both the planned files and the check
// for existing ones, and the message at the end names a folder for each group instead of a file.
std::vector<int8_t> ExportGroupsDialog::exportWithWriter(
    const std::vector<TolvOmbrin::ScansGroup*>& groups, const ExportFormat& format) {
    m_runOptions = currentOptions();
    const bool merge = m_runOptions.mergeScans;
    const QString folder = exportPathLineEdit->text();
    const QStringList names = groupComponents(groups);
    std::vector<WriterExportTarget> targets;
    for (size_t i = 0; i < groups.size(); ++i)
        targets.push_back(WriterExportTarget::plan(
            folder, names[int(i)], merge, QString::fromLatin1(format.extension), groups[i]));
    if (WriterExportTarget::anyFileExists(targets, merge) && !confirmReplace())
        return std::vector<int8_t>(groups.size(), 1);
    if (!convertPending(groups)) return std::vector<int8_t>(groups.size(), 1);
    // Each group has its own folder, named after it.
    for (const QString& name : names)
        m_writtenTo << QDir::toNativeSeparators(QDir(folder).absoluteFilePath(name));
    // A single group passes 0 here, where exportNative() passes 1; three groups pass 3 in both.
    const unsigned ticks = targets.size() == 1 ? 0 : unsigned(targets.size());
    return runTargets(targets, cachedFirst(groups), ticks, m_runOptions, m_services);
}
