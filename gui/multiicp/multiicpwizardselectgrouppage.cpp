#include "gui/multiicp/multiicpwizardselectgrouppage.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/scenetree/projecttree.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

MultiICPWizardSelectGroupPage::MultiICPWizardSelectGroupPage(QWidget* parent)
    : QWizardPage(parent),
      m_groupComboBox(new QComboBox(this)),
      m_model(new ExtendedGroupsTreeModel(this)) {
    m_groupComboBox->setObjectName(QStringLiteral("GroupComboBox"));
    connect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MultiICPWizardSelectGroupPage::onGroupComboBoxIndexChanged);
    {
        const QSignalBlocker blocker(m_groupComboBox);
        m_groupComboBox->setModel(m_model);
        m_groupComboBox->setCurrentIndex(-1);
    }
    m_groupComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("Group:"), this), 0, 0);
    layout->addWidget(m_groupComboBox, 0, 1);

    setTitle(tr("Select Group"));
    setSubTitle(tr("Select the Group on which to perform the bundle adjustment."));
    registerField(QStringLiteral("groupIndex*"), m_groupComboBox);
}

void MultiICPWizardSelectGroupPage::initializePage() {
    m_model->disabledGroups.clear();
    for (const auto& group : Application::instance()->workspaceDocument()->groups())
        if (group && group->scans.size() < 2) m_model->disabledGroups.append(group.get());
    // When nothing is chosen yet, the group chosen in the project tree is offered first, or,
    // with nothing chosen there, the one group that can run when there is only one.
    if (m_groupComboBox->currentIndex() < 0) {
        const auto& groups = Application::instance()->workspaceDocument()->groups();
        const TolvOmbrin::ScansGroup* chosen = projectTreeChoice().group;
        if (!chosen && groups.size() == size_t(m_model->disabledGroups.size()) + 1)
            for (const auto& group : groups)
                if (group && !m_model->disabledGroups.contains(group.get())) chosen = group.get();
        for (size_t row = 0; chosen && row < groups.size(); ++row)
            if (groups[row].get() == chosen) m_groupComboBox->setCurrentIndex(int(row));
    }
    // The combo reads the flags when it draws; a choice already made on a group that is now
    // disabled is undone.
    onGroupComboBoxIndexChanged(m_groupComboBox->currentIndex());
}

void MultiICPWizardSelectGroupPage::onGroupComboBoxIndexChanged(int row) {
    if (row < 0) return;
    const QModelIndex index = m_model->index(row, 0);
    if (index.isValid() && (m_model->flags(index) & Qt::ItemIsEnabled)) return;
    m_groupComboBox->setCurrentIndex(-1);
}
