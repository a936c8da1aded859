#pragma once

class QWidget;
#include "gui/scenetree/standardscenegroupstreeview.h"

// Builds the main window's project tree: the view, its model over the project and the main
// 3D view's scene, with the header laid out for the three columns.
StandardSceneGroupsTreeView* createProjectTree(QWidget* window);

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// What the user chose in the main window's project tree, for the windows that start from
// it: the row that is current and selected (else the first selected row). A scan row gives
// its scan and its group, a group row its group only. Null without a tree or a selection.
struct ProjectTreeChoice {
    TolvOmbrin::ScansGroup* group = nullptr;
    TolvOmbrin::Scan* scan = nullptr;
};
ProjectTreeChoice projectTreeChoice();
