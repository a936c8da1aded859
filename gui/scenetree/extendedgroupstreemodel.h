#pragma once

#include "gui/scenetree/groupstreemodel.h"

#include <QVector>

// A groups model that shows chosen groups and scans disabled. Its users fill the two lists
// directly; views see the new flags the next time they ask.
class ExtendedGroupsTreeModel : public GroupsTreeModel {
    Q_OBJECT

public:
    explicit ExtendedGroupsTreeModel(QObject* parent = nullptr);

    QVector<const void*> disabledGroups;
    QVector<const void*> disabledScans;

protected:
    // A group is disabled when listed; a scan when its group or itself is listed.
    bool isItemEnabled(const QModelIndex& index) const override;
};
