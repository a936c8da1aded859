/*
 * Assembles the wizard from its four pages. The page ids fix their order, as QWizard by default
 * moves on to the next higher id and starts at the lowest; the wizard owns the pages from setPage
 * on.
 */
#include "gui/multiicp/multiicpwizard.h"

#include "gui/multiicp/multiicpwizardpairingspage.h"
#include "gui/multiicp/multiicpwizardrunpage.h"
#include "gui/multiicp/multiicpwizardselectgrouppage.h"
#include "gui/multiicp/multiicpwizardsettingspage.h"

#include <QIcon>

MultiICPWizard::MultiICPWizard(QWidget* parent, Qt::WindowFlags flags) : QWizard(parent, flags) {
    setPage(SelectGroupPage, new MultiICPWizardSelectGroupPage(this));
    setPage(PairingsPage, new MultiICPWizardPairingsPage(this));
    setPage(SettingsPage, new MultiICPWizardSettingsPage(this));
    setPage(RunPage, new MultiICPWizardRunPage(this));
    // Replaces the whole set of options, including the defaults of the platform's style.
    setOptions(QWizard::NoBackButtonOnStartPage);
    setObjectName(QStringLiteral("MultiICPWizard"));
    setWindowTitle(tr("Multi-ICP"));
    setWindowIcon(QIcon(QStringLiteral(":/Icons/828282/MultiICP.png")));
    // One past the named styles: none of their banners, logos or watermarks.
    setWizardStyle(QWizard::WizardStyle(QWizard::AeroStyle + 1));
}
