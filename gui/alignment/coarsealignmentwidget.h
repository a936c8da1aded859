#pragma once

#include "gui/alignment/rolescan.h"

#include <QWidget>

class Constraint;
class QPushButton;
class QTableView;

// The coarse-alignment tool: computes the rigid transform that carries the moving group's
// constraint points onto the fixed group's by absolute orientation and records it as one
// undo macro "<moving> aligned (coarse) with <fixed>" followed by an autosave. Constraints
// that do not join the two groups are offered for removal first (their own macro). The
// button needs three usable constraints and follows the document's constraint signals.
// GUI thread only.
class CoarseAlignmentWidget : public QWidget {
    Q_OBJECT

public:
    explicit CoarseAlignmentWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CoarseAlignmentWidget() override;

    void setScan(int role, TolvOmbrin::Scan* scan,
                 TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud);
    const RoleScans& roles() const { return m_roles; }

    // The constraints table view (its context menu removes constraints) that lists the
    // project's constraints; its model is the host's to give
    // (the constraints table model), set with setConstraintsModel.
    QTableView* constraintsView() const { return m_view; }
    void setConstraintsModel(class QAbstractItemModel* model);
    QPushButton* alignButton() const { return m_button; }

public slots:
    void updateAlignButton();
    void align();

private:
    RoleScans m_roles;
    QTableView* m_view = nullptr;     // child
    QPushButton* m_button = nullptr;  // child
};

// Both points placed on scans of the role's group, with finite positions.
bool isUsableConstraint(const Constraint& constraint, const TolvOmbrin::ScansGroup* fixed,
                        const TolvOmbrin::ScansGroup* moving);
// How many of the document's constraints are usable for the two groups.
int countUsableConstraints(const TolvOmbrin::ScansGroup* fixed,
                           const TolvOmbrin::ScansGroup* moving);
