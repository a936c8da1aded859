#pragma once

#include <QWizard>

// "Automatic Registration": the user picks the groups, sets how the engine matches, and on
// Finish the engine registers the groups it can connect. Pages: 0 group selection,
// 1 settings, 2 summary and run. The selection travels in the field "groupsIndices", the
// settings in the settings store's "Drevantis" category.
class AutoMergeWizard : public QWizard {
    Q_OBJECT

public:
    enum PageId { SelectGroupsPage = 0, SettingsPage = 1, RunPage = 2 };

    explicit AutoMergeWizard(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
