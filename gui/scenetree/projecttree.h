#pragma once

class QWidget;
#include "gui/scenetree/standardscenegroupstreeview.h"

// Builds the main window's project tree: the view, its model over the project and the main
// 3D view's scene, with the header laid out for the three columns.
StandardSceneGroupsTreeView* createProjectTree(QWidget* window);
