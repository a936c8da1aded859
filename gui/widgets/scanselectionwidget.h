#pragma once

#include <QWidget>

class QComboBox;
class GroupsTreeModel;
namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// Two combo boxes side by side: a group of the given model, then one of its scans. A group
// the model shows disabled cannot be chosen. Every change of the choice is signalled; null
// means nothing is chosen.
class ScanSelectionWidget : public QWidget {
    Q_OBJECT

public:
    ScanSelectionWidget(GroupsTreeModel* model, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = {});

    TolvOmbrin::ScansGroup* currentGroup() const;
    void setCurrentGroup(TolvOmbrin::ScansGroup* group);
    TolvOmbrin::Scan* currentScan() const;
    void setCurrentScan(TolvOmbrin::Scan* scan);

    QComboBox* groupComboBox;
    QComboBox* scanComboBox;

signals:
    void currentGroupChanged(TolvOmbrin::ScansGroup* group);
    void currentScanChanged(TolvOmbrin::Scan* scan);

private:
    void onGroupIndexChanged(int row);
    void onScanIndexChanged(int row);
};
