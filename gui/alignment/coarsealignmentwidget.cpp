/*
 * Aligns one group of scans to another from point pairs that the user has placed. The two scans
 * set by role give the fixed and the moving group, and the document's constraints supply the
 * pairs. Any change to a role or a constraint leads to updateAlignButton, which counts the usable
 * pairs. align then checks everything again, removes unusable constraints if the user agrees,
 * solves for one transform, and pushes the group move, the moved points and the history entry onto
 * the undo stack as one macro.
 */
#include "gui/alignment/coarsealignmentwidget.h"

#include "app/application/application.h"
#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/workspace/workspacedocument.h"
#include "gui/constraints/constraintstableview.h"
#include "gui/widgets/sharedwidgets.h"
#include "tolvcore/math/absoluteorientation.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableView>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

// Null when there is no application yet; the callers test for it.
WorkspaceDocument* document() {
    Application* app = Application::instance();
    return app ? app->workspaceDocument() : nullptr;
}

// The test for a null group matters: without it, a scan that has no owner would match a missing
// group. allFinite turns away NaN and infinite coordinates, which would spoil the solved
// transform.
bool placedOn(const Constraint::Point& point, const TolvOmbrin::ScansGroup* group) {
    return point.scan && group && point.scan->owner == group && point.position.allFinite();
}

}  // namespace

// The order of the points counts: a pair whose first point lies on the moving group and whose
// second lies on the fixed one is not usable.
bool isUsableConstraint(const Constraint& constraint, const TolvOmbrin::ScansGroup* fixed,
                        const TolvOmbrin::ScansGroup* moving) {
    return placedOn(constraint.points[0], fixed) && placedOn(constraint.points[1], moving);
}

int countUsableConstraints(const TolvOmbrin::ScansGroup* fixed,
                           const TolvOmbrin::ScansGroup* moving) {
    const WorkspaceDocument* doc = document();
    if (!doc) return 0;
    int count = 0;
    for (const auto& c : doc->constraints())
        if (c && isUsableConstraint(*c, fixed, moving)) ++count;
    return count;
}

CoarseAlignmentWidget::CoarseAlignmentWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    setObjectName(QStringLiteral("CoarseAlignmentWidget"));
    setWindowTitle(tr("Coarse Alignment"));
    m_view = new ConstraintsTableView(this);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_button = new QPushButton(QIcon(QStringLiteral(":/Icons/828282/Merge.png")),
                               tr("Coarse alignment"), this);
    m_button->setObjectName(QStringLiteral("CoarseAlignmentButton"));
    m_button->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addStretch();
    layout->addWidget(createSeparatorLine(this));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &CoarseAlignmentWidget::align);

    if (WorkspaceDocument* doc = document()) {
        connect(doc, &WorkspaceDocument::constraintInserted, this,
                &CoarseAlignmentWidget::updateAlignButton);
        connect(doc, &WorkspaceDocument::constraintRemoved, this,
                &CoarseAlignmentWidget::updateAlignButton);
        connect(doc, &WorkspaceDocument::constraintPointScanChanged, this,
                &CoarseAlignmentWidget::updateAlignButton);
        connect(doc, &WorkspaceDocument::constraintPointPositionChanged, this,
                &CoarseAlignmentWidget::updateAlignButton);
    }
}

CoarseAlignmentWidget::~CoarseAlignmentWidget() = default;

void CoarseAlignmentWidget::setConstraintsModel(QAbstractItemModel* model) {
    m_view->setModel(model);
    // With no model there are no columns, so the column setup below has nothing to work on. It has
    // to follow setModel, because the header gets its sections from the model.
    if (!model) return;
    // Positions stay hidden; the status column fits its icon, the others share the width.
    m_view->setColumnHidden(2, true);
    m_view->setColumnHidden(4, true);
    QHeaderView* header = m_view->horizontalHeader();
    for (int c = 0; c < model->columnCount(); ++c)
        header->setSectionResizeMode(c,
                                     c == 0 ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
}

void CoarseAlignmentWidget::setScan(int role, TolvOmbrin::Scan* scan,
                                    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud) {
    RoleScan& slot = m_roles[size_t(checkedRoleIndex(RegistrationRole(role)))];
    slot.scan = scan;
    slot.cloud = cloud;
    updateAlignButton();
}

// The roles are tested first, so the constraints are counted only once two different groups are
// known. Three pairs are the minimum that align accepts too.
void CoarseAlignmentWidget::updateAlignButton() {
    m_button->setEnabled(rolesJoinTwoGroups(m_roles) &&
                         countUsableConstraints(roleGroup(m_roles, RegistrationRole::FIXED),
                                                roleGroup(m_roles, RegistrationRole::MOVING)) >= 3);
}

void CoarseAlignmentWidget::align() {
    Application* app = Application::instance();
    WorkspaceDocument* doc = document();
    if (!app || !doc || !app->undoStack() || !rolesJoinTwoGroups(m_roles)) return;
    QUndoStack* stack = app->undoStack();
    TolvOmbrin::ScansGroup* fixed = roleGroup(m_roles, RegistrationRole::FIXED);
    TolvOmbrin::ScansGroup* moving = roleGroup(m_roles, RegistrationRole::MOVING);
    const std::array<int, 2> groups = findGroupIndices(*doc, m_roles);
    if (groups[0] < 0 || groups[1] < 0) return;

    // Looks the constraint up by row at each call, so it stays correct while the removal below
    // changes the list.
    auto usable = [&](int row) { return isUsableConstraint(*doc->constraint(row), fixed, moving); };
    int invalid = 0;
    // A constraint that joins two other groups counts as invalid here as well, not just an
    // unfinished one.
    for (int row = 0; row < doc->constraintCount(); ++row)
        if (!usable(row)) ++invalid;
    if (invalid > 0) {
        const auto answer =
            Dialogs::question(app->mainWidget(), QString(),
                              tr("One or more invalid constraints will be removed.\nProceed?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer != QMessageBox::Yes) return;
        // The removal is a macro of its own, so it can be undone apart from the alignment, and it
        // stays done if too few pairs are left afterwards.
        stack->beginMacro(tr("Removed %1 invalid constraint(s)").arg(invalid));
        // From the last row down, so the rows still to visit keep their numbers.
        for (int row = doc->constraintCount() - 1; row >= 0; --row)
            if (!usable(row)) stack->push(new RemoveConstraintCommand(row));
        stack->endMacro();
        doc->autosave();
    }
    // Read again after the removal. The button's minimum of three does not cover this slot, which
    // can also be called directly.
    const int n = doc->constraintCount();
    if (n < 3) return;  // the removal left too few pairs to solve for a pose
    for (int row = 0; row < n; ++row)
        if (!usable(row)) return;

    // One column per pair: rows 0 to 2 hold the fixed point, rows 3 to 5 the moving one. The
    // solved transform takes the lower point to the upper one, which is why it is applied to the
    // moving group below.
    Eigen::MatrixXd pairs(6, n);
    for (int row = 0; row < n; ++row) {
        const Constraint& c = *doc->constraint(row);
        pairs.block<3, 1>(0, row) = c.points[0].position;
        pairs.block<3, 1>(3, row) = c.points[1].position;
    }
    TolvCore::AbsoluteOrientation orientation(false);
    orientation.compute(pairs);
    const Eigen::Matrix4d transform = orientation.transform;

    // The snapshots must be taken before the group command is pushed: QUndoStack runs a command as
    // it is pushed, and the history is to hold the scans' transforms from before the move. Several
    // constraints can join the same two scans, hence appendDistinct instead of a plain push_back.
    AlignmentOperationVector operations;
    for (int row = 0; row < n; ++row) {
        const Constraint& c = *doc->constraint(row);
        auto op = std::make_shared<AlignmentOperation>();
        op->transform = transform;
        for (size_t r = 0; r < 2; ++r) {
            op->snapshots[r].scan = c.points[r].scan;
            op->snapshots[r].transform = c.points[r].scan->transform;
        }
        appendDistinct(operations, op);
    }

    // A single undo takes back the group move, the point moves and the history entry together, so
    // the constraints cannot drift from the scans they lie on.
    stack->beginMacro(
        tr("%1 aligned (coarse) with %2")
            .arg(QString::fromStdString(moving->name), QString::fromStdString(fixed->name)));
    stack->push(new ApplyTransformToGroupCommand(groups[1], transform));
    for (int row = 0; row < n; ++row) {
        // The moving points need a command each to follow their group. With a pure shift of (2, 0,
        // 0), a point at (1, 1, 0) goes to (3, 1, 0); the fixed points stay.
        const Eigen::Vector3d p = doc->constraint(row)->points[1].position;
        const Eigen::Vector3d q = transform.topLeftCorner<3, 3>() * p + transform.block<3, 1>(0, 3);
        stack->push(new SetConstraintPointPositionCommand(row, RegistrationRole::MOVING, q));
    }
    // An index equal to the operation count puts the entry at the end of the history.
    stack->push(new InsertOperationCommand(doc->operationCount(), historyEntry(operations)));
    stack->endMacro();
    doc->autosave();
}
