#pragma once

#include <vector>

namespace TolvOmbrin {
class Scan;
}

// The regroupings of the project tree, each one undo macro on the Application's undo stack
// followed by an autosave. They leave a project that saves and loads: no constraint keeps a
// point on a scan that left the project, and none joins two scans of one group.
namespace GroupStructureActions {

// Merges the groups at the given rows (document indexes) into the lowest of them, in
// ascending order, records one merge per merged group, removes the emptied groups and the
// constraints that now join two scans of one group. Fewer than two rows do nothing.
void mergeGroups(std::vector<int> rows);

// Splits the group into groups of one scan each, named after it with the first free
// numbers; records one step per new group.
void explodeGroup(int groupIndex);

// Removes the scans, and every group that loses all its scans, with the constraints that
// have a point on a removed scan. Refuses (with a warning, false) to remove the last scan
// of the project.
bool removeScans(const std::vector<TolvOmbrin::Scan*>& scans);

}  // namespace GroupStructureActions
