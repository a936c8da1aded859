#pragma once

#include <QWizard>

// "Multi-ICP": adjusts all scans of one group at once by a bundle ICP over pairs of
// overlapping scans. Pages: 0 group, 1 pairings, 2 parameters, 3 summary and run. The pages
// hand their values on through wizard fields only ("groupIndex", "pairings" and the
// parameter fields); the parameters also live in the settings' Multi-ICP keys. Built for one
// run; the Workflow menu opens the group residuals dialog after an accepted one.
class MultiICPWizard : public QWizard {
    Q_OBJECT

public:
    enum PageId { SelectGroupPage = 0, PairingsPage = 1, SettingsPage = 2, RunPage = 3 };

    explicit MultiICPWizard(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
};
