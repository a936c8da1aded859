#include "gui/scenetree/projecttree.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/scenetree/ogrescenetreedisplay.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/scenetree/standardscenegroupstreeview.h"

#include <QHeaderView>

StandardSceneGroupsTreeView* createProjectTree(QWidget* window) {
    auto* view = new StandardSceneGroupsTreeView(window);
    view->setObjectName(QStringLiteral("StandardSceneGroupsTreeView"));
    auto* model = new StandardSceneGroupsTreeModel(nullptr, window);
    auto display = std::make_unique<OgreSceneTreeDisplay>("Main_Scene", window);
    OgreSceneTreeDisplay* raw = display.get();
    model->adoptDisplay(std::move(display));
    model->connectToDocument();
    // A view emptied of its project frames the next project again.
    WorkspaceDocument* document = Application::instance()->workspaceDocument();
    QObject::connect(document, &WorkspaceDocument::groupRemoved, model, [raw, document](int) {
        if (document->groupCount() == 0) raw->setClean(true);
    });
    view->setModel(model);
    view->setGroupResidualsOpener(
        [view](TolvOmbrin::ScansGroup* group) { openGroupResidualsDialog(view, group); });
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    view->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    view->header()->setStretchLastSection(false);
    return view;
}
