/*
 * Collects the folder, name, accuracy and unit of a new project and offers them to the rest of the
 * wizard as fields. The constructor builds the widgets and registers the fields, initializePage()
 * fills in the stored defaults, and validatePage() checks the input and writes the defaults back
 * when the user moves on. The list of units and the defaults live in the application's Settings,
 * so the Application instance must exist before the page is built.
 */
#include "gui/wizards/projectwizardsettingspage.h"

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projectcreation.h"
#include "app/projectfiles/unitlist.h"
#include "app/settings/settings.h"
#include "gui/dialogs/editunitsofmeasurementdialog.h"
#include "gui/dialogs/iconbutton.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

Settings* settings() {
    return Application::instance()->settings();
}

}  // namespace

ProjectWizardSettingsPage::ProjectWizardSettingsPage(QWidget* parent) : QWizardPage(parent) {
    m_path = new QLineEdit(this);
    m_browse = new QPushButton(this);
    m_name = new QLineEdit(tr("New Project"), this);
    m_accuracy = new QDoubleSpinBox(this);
    m_unit = new QComboBox(this);
    m_editUnits = new QPushButton(this);

    // Feeds the path completer with folders only, so plain files are not suggested.
    auto* folders = new QFileSystemModel(this);
    folders->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    auto* completer = new QCompleter(folders, m_path);
    m_path->setCompleter(completer);

    setButtonIcon(m_browse, QStringLiteral(":/Icons/828282/Open.png"), tr("Browse..."));
    m_browse->setToolTip(tr("Browse..."));
    m_browse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    double minimum = 0.001;
    double maximum = 1000000.0;
    settings()->range(QStringLiteral("Workspace"), QStringLiteral("Accuracy"), minimum, maximum);
    m_accuracy->setRange(minimum, maximum);
    m_accuracy->setDecimals(3);
    // The step follows the size of the value: at 250 one step is 10, at 2500 it is 100.
    m_accuracy->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    m_accuracy->setGroupSeparatorShown(true);
    fillUnits();
    setButtonIcon(m_editUnits, QStringLiteral(":/Icons/828282/Edit.png"), tr("Edit..."));
    m_editUnits->setToolTip(tr("Edit..."));
    m_editUnits->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Project path:"), this), 0, 0);
    grid->addWidget(m_path, 0, 1, 1, 2);
    grid->addWidget(m_browse, 0, 3);
    grid->addWidget(new QLabel(tr("Project name:"), this), 1, 0);
    grid->addWidget(m_name, 1, 1, 1, 3);
    grid->addWidget(new QLabel(tr("Accuracy:"), this), 2, 0);
    grid->addWidget(m_accuracy, 2, 1);
    grid->addWidget(m_unit, 2, 2);
    grid->addWidget(m_editUnits, 2, 3);
    setTitle(tr("Settings Page"));
    setSubTitle(tr("Set up the project."));

    registerField(QStringLiteral("projectPath"), m_path);
    registerField(QStringLiteral("projectName"), m_name);
    registerField(QStringLiteral("accuracy"), m_accuracy, "value");
    // The property is named because a combo box registers its current index by default, while
    // readers of this field need the unit's text.
    registerField(QStringLiteral("unitOfMeasurement"), m_unit, "currentText");

    connect(m_path, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_name, &QLineEdit::textChanged, this,
            &ProjectWizardSettingsPage::onProjectNameLineEditTextChanged);
    connect(m_browse, &QPushButton::clicked, this,
            &ProjectWizardSettingsPage::onBrowseButtonClicked);
    connect(m_editUnits, &QPushButton::clicked, this,
            &ProjectWizardSettingsPage::onEditUnitsOfMeasurementButtonClicked);
}

// Clearing drops the current choice and the first added unit becomes current, so callers select
// the wanted unit afterwards.
void ProjectWizardSettingsPage::fillUnits() {
    m_unit->clear();
    m_unit->addItems(UnitList::split(settings()->value("Application", "UnitOfMeasurementList")));
}

// Setting the model's root path starts its reading of the file system, which the completer's
// suggestions depend on. The text is normalised, so "/data//scans/../new" becomes "/data/new"; an
// empty path stays empty and leaves the page incomplete.
void ProjectWizardSettingsPage::setProjectPath(const QString& path) {
    if (auto* model = qobject_cast<QFileSystemModel*>(m_path->completer()->model()))
        model->setRootPath(QDir::rootPath());
    m_path->setText(QDir::cleanPath(path));
}

// Qt calls this when the wizard starts, not when Back returns to the page, so the user's entries
// survive going back.
void ProjectWizardSettingsPage::initializePage() {
    setProjectPath(settings()->value("Directories", "Save"));
    m_accuracy->setValue(settings()->getDouble("Workspace", "Accuracy"));
    const int unit = m_unit->findText(settings()->value("Workspace", "UnitOfMeasurement"));
    // A stored unit that is no longer in the list gives -1, and the current entry stays.
    if (unit >= 0) m_unit->setCurrentIndex(unit);
}

// Tests only for empty text; the check of the name itself waits for validatePage().
bool ProjectWizardSettingsPage::isComplete() const {
    return !m_path->text().isEmpty() && !m_name->text().isEmpty();
}

void ProjectWizardSettingsPage::onProjectNameLineEditTextChanged(const QString& text) {
    // A name starting with "~" would be taken for an autosave file: every leading "~" goes.
    const QString name = ProjectCreation::withoutLeadingTildes(text);
    if (name != text) {
        // setText() would emit textChanged and enter this slot again. With that signal blocked,
        // the completeChanged() below serves both the changed and the unchanged name.
        const QSignalBlocker blocker(m_name);
        m_name->setText(name);
    }
    emit completeChanged();
}

void ProjectWizardSettingsPage::onBrowseButtonClicked() {
    const QString folder =
        Dialogs::getExistingDirectory(this, QString(), m_path->text(), QFileDialog::ShowDirsOnly);
    // An empty result or a folder that does not exist leaves the typed path as it was.
    if (!folder.isEmpty() && QFileInfo::exists(folder)) setProjectPath(folder);
}

void ProjectWizardSettingsPage::onEditUnitsOfMeasurementButtonClicked() {
    EditUnitsOfMeasurementDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Refill before selecting: setCurrentText() on this non-editable box finds only entries
    // already in the list.
    fillUnits();
    m_unit->setCurrentText(settings()->value("Workspace", "UnitOfMeasurement"));
}

// Returning false keeps the wizard on this page.
bool ProjectWizardSettingsPage::validatePage() {
    // The project file must lie in the chosen folder under the given name.
    const QString problem = ProjectCreation::projectNameProblem(m_name->text());
    if (!problem.isEmpty()) {
        Dialogs::warning(this, tr("Invalid Name"), problem);
        return false;
    }
    const QString folder = m_path->text();
    if (!QFile::exists(folder)) QDir().mkpath(folder);
    // Folder "/data/new" and name "Bridge" give "/data/new/Bridge.xml".
    const QString file = QDir(folder).absoluteFilePath(m_name->text() + QStringLiteral(".xml"));
    if (QFile::exists(file) &&
        Dialogs::question(this, QString(),
                          tr("'%1' already exists.\nDo you want to replace it?").arg(file),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    // Reached only after the checks above have passed, so a rejected name or a declined
    // replacement leaves the defaults untouched. initializePage() reads these same keys.
    Settings* s = settings();
    s->set("Directories", "Save", QDir(folder).absolutePath().toUtf8().toStdString());
    s->set("Workspace", "Accuracy", m_accuracy->value());
    s->set("Workspace", "UnitOfMeasurement", m_unit->currentText().toUtf8().toStdString());
    return true;
}
