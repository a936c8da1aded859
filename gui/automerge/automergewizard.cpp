#include "gui/automerge/automergewizard.h"

#include <QIcon>

#include "gui/automerge/automergewizardrunpage.h"
#include "gui/automerge/automergewizardselectgroupspage.h"
#include "gui/automerge/automergewizardsettingspage.h"

AutoMergeWizard::AutoMergeWizard(QWidget* parent, Qt::WindowFlags flags) : QWizard(parent, flags) {
    setPage(SelectGroupsPage, new AutoMergeWizardSelectGroupsPage(this));
    setPage(SettingsPage, new AutoMergeWizardSettingsPage(this));
    setPage(RunPage, new AutoMergeWizardRunPage(this));
    setOptions(QWizard::NoBackButtonOnStartPage);
    setObjectName(QStringLiteral("AutoMergeWizard"));
    setWindowTitle(tr("Automatic Registration"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/AutoMerge.png")));
    // One past the named styles, as the other wizards: titles and subtitles as plain labels
    // above the page, without the banner.
    setWizardStyle(QWizard::WizardStyle(QWizard::AeroStyle + 1));
}
