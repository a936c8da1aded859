#include "gui/wizards/projectwizard.h"

#include "gui/wizards/projectwizardaddfilespage.h"
#include "gui/wizards/projectwizardsettingspage.h"
#include "gui/wizards/projectwizardsummarypage.h"

ProjectWizard::ProjectWizard(QWidget* parent, Qt::WindowFlags flags) : QWizard(parent, flags) {
    setPage(SettingsPageId, new ProjectWizardSettingsPage(this));
    setPage(AddFilesPageId, new ProjectWizardAddFilesPage(this));
    setPage(SummaryPageId, new ProjectWizardSummaryPage(this));
    setOptions(QWizard::NoBackButtonOnStartPage);
    setObjectName(QStringLiteral("NewProjectWizard"));
    setWindowTitle(tr("New Project"));
    // One past the last named style: the titles show as plain labels, without a banner.
    setWizardStyle(QWizard::WizardStyle(QWizard::AeroStyle + 1));
}
