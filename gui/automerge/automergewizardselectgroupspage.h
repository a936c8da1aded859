#pragma once

#include <QList>
#include <QModelIndex>
#include <QVector>
#include <QWizardPage>

class QListWidget;

// The wizard's first page: every group of the project, checked; the checked ones are the
// groups the engine works on. Next needs at least two.
class AutoMergeWizardSelectGroupsPage : public QWizardPage {
    Q_OBJECT
    Q_PROPERTY(QList<int> groupsIndices READ groupsIndices)

public:
    explicit AutoMergeWizardSelectGroupsPage(QWidget* parent = nullptr);

    // Project indices of the checked groups, ascending.
    QList<int> groupsIndices() const;
    bool isComplete() const override;

    QListWidget* groupsList() const { return m_groupsList; }

public slots:
    // A menu with one checkable "Select" that checks or unchecks every selected group.
    void onGroupsListWidgetContextMenuRequested(const QPoint& position);
    void onGroupsListModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QVector<int>& roles);

private:
    QListWidget* m_groupsList;
};
