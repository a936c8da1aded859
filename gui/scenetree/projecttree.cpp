/*
 * Assembles the main window's project tree and reads the user's choice back from it. The model
 * gets its display and its document connections before the view gets the model, and the view is
 * later found again among the top-level windows by the object name it is given here. That name
 * therefore has to match in both functions.
 */
#include "gui/scenetree/projecttree.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/scenetree/groupstreemodel.h"
#include "gui/scenetree/ogrescenetreedisplay.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/scenetree/standardscenegroupstreeview.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>

StandardSceneGroupsTreeView* createProjectTree(QWidget* window) {
    auto* view = new StandardSceneGroupsTreeView(window);
    view->setObjectName(QStringLiteral("StandardSceneGroupsTreeView"));
    auto* model = new StandardSceneGroupsTreeModel(nullptr, window);
    auto display = std::make_unique<OgreSceneTreeDisplay>("Main_Scene", window);
    // The model takes ownership, so this pointer is valid as long as the model lives. The
    // connection below uses the model as its context and ends with it.
    OgreSceneTreeDisplay* raw = display.get();
    model->adoptDisplay(std::move(display));
    model->connectToDocument();
    // A view emptied of its project frames the next project again.
    WorkspaceDocument* document = Application::instance()->workspaceDocument();
    // Runs after each group removal but resets the view only when no group is left; the next scan
    // shown then frames the camera.
    QObject::connect(document, &WorkspaceDocument::groupRemoved, model, [raw, document](int) {
        if (document->groupCount() == 0) raw->setClean(true);
    });
    view->setModel(model);
    view->setGroupResidualsOpener(
        [view](TolvOmbrin::ScansGroup* group) { openGroupResidualsDialog(view, group); });
    // The header has sections only once the model is set, so their resize modes have to come after
    // setModel().
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    view->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    view->header()->setStretchLastSection(false);
    return view;
}

ProjectTreeChoice projectTreeChoice() {
    ProjectTreeChoice choice;
    StandardSceneGroupsTreeView* view = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        view = top->findChild<StandardSceneGroupsTreeView*>(
            QStringLiteral("StandardSceneGroupsTreeView"));
        if (view) break;
    }
    auto* model = view ? qobject_cast<GroupsTreeModel*>(view->model()) : nullptr;
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    if (!model || !selection) return choice;
    QModelIndex row = view->currentIndex();
    // The current row need not be selected, for instance after it was deselected with Ctrl. The
    // first selected index then stands in, and with none the choice stays empty.
    if (!row.isValid() || !selection->isSelected(row)) {
        const QModelIndexList rows = selection->selectedIndexes();
        row = rows.isEmpty() ? QModelIndex() : rows.first();
    }
    if (!row.isValid()) return choice;
    switch (model->itemKind(row)) {
        case GroupsTreeModel::GROUP:
            choice.group = GroupsTreeModel::groupAt(row);
            break;
        case GroupsTreeModel::SCAN:
            choice.scan = GroupsTreeModel::scanAt(row);
            // The group comes from the scan's owner, not from the parent row.
            choice.group = choice.scan ? choice.scan->owner : nullptr;
            break;
        default:
            break;
    }
    return choice;
}
