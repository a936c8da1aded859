#pragma once

#include <QString>

#include <Eigen/Core>

#include <string>
#include <vector>

class QWidget;
class SceneTreeDisplay;
namespace TolvOmbrin {
class Scan;
}

// The project tree's actions on the files behind a converted scan: pointing it at its moved
// native cloud, and rebuilding or importing its bubble view. None is an undo command.
namespace BubbleViewActions {

// Asks for the scan's moved ".kcl" file and stores it with the ".qbx" beside it, as chosen;
// the project leaves its clean state and is autosaved. False when cancelled.
bool locateFile(TolvOmbrin::Scan* scan);

// What the recalculation of one bubble view needs, taken on the GUI thread.
struct RecalculationItem {
    std::string filePath;  // the native cloud
    std::string fileName;  // for the progress text
    int index = 0;
    std::string bubbleViewPath;
    Eigen::Matrix4d poseTransform = Eigen::Matrix4d::Identity();
};

// The worker job: one flag per item, true when its new bubble view was written. A target
// that is not a ".qbx" file is refused (false, with a log line); a thumbnail that cannot be
// removed ends the whole job with std::runtime_error.
std::vector<bool> recalculateBubbleViews(const std::vector<RecalculationItem>& items, int minWidth);

// Rebuilds the bubble views of the converted scans among `scans` on a worker thread, reloads
// the textures of those written and warns when any failed (also when the job ended early).
void recalculate(const std::vector<TolvOmbrin::Scan*>& scans, SceneTreeDisplay* display);

// Replaces the scan's bubble view by a 2:1 panorama the user picks; warns about an unreadable
// file, a wrong shape, a thumbnail that cannot be removed and a failed write.
void importBubbleView(TolvOmbrin::Scan* scan, QWidget* dialogParent, SceneTreeDisplay* display);

// Whether a path names a ".qbx" file (any letter case).
bool isBubbleViewFile(const std::string& path);

}  // namespace BubbleViewActions
