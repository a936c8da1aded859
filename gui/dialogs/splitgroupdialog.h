#pragma once

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QListWidget;
class ExtendedGroupsTreeModel;
namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// Moves chosen scans of one group into a new group, as one undo step "%1 split" recorded in
// the project's history. The user picks a group (groups of fewer than two scans are
// disabled) and drags scans from "Remaining Scans" to "Split Scans". Non-modal: it follows
// the project while it is open.
class SplitGroupDialog : public QDialog {
    Q_OBJECT

public:
    explicit SplitGroupDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QComboBox* groupComboBox() const { return m_groupCombo; }
    QListWidget* remainingList() const { return m_remainingList; }
    QListWidget* splitList() const { return m_splitList; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

public slots:
    void accept() override;
    void onGroupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup* group);
    void onScanInserted(int groupIndex, int scanIndex, TolvOmbrin::Scan* scan);
    void onScanAboutToBeRemoved(int groupIndex, int scanIndex, TolvOmbrin::Scan* scan);
    void onGroupComboBoxIndexChanged(int row);
    void updateDisabledGroups();
    void updateButtonBox();

private:
    TolvOmbrin::ScansGroup* currentGroup() const;
    void addScanItem(QListWidget* list, TolvOmbrin::Scan* scan);

    QComboBox* m_groupCombo;
    QListWidget* m_remainingList;
    QListWidget* m_splitList;
    QDialogButtonBox* m_buttonBox;
    ExtendedGroupsTreeModel* m_model = nullptr;
};
