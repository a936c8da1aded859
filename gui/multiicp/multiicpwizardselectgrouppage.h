#pragma once

#include <QWizardPage>

class ExtendedGroupsTreeModel;
class QComboBox;

// The Multi-ICP wizard's first page: the group to adjust, one combo row per project group
// (row = group index). Groups of fewer than two scans are shown disabled and cannot be
// chosen. Registers the mandatory field "groupIndex" (the combo's current index, -1 for
// none).
class MultiICPWizardSelectGroupPage : public QWizardPage {
    Q_OBJECT

public:
    explicit MultiICPWizardSelectGroupPage(QWidget* parent = nullptr);

    // Disables the groups with fewer than two scans.
    void initializePage() override;

    QComboBox* groupComboBox() const { return m_groupComboBox; }
    ExtendedGroupsTreeModel* groupsModel() const { return m_model; }

public slots:
    // A choice that lands on a disabled row, by any path, is undone (no group chosen).
    void onGroupComboBoxIndexChanged(int row);

private:
    QComboBox* m_groupComboBox;        // child
    ExtendedGroupsTreeModel* m_model;  // child
};
