#pragma once

#include <string>

namespace TolvOmbrin {
class DrevantisScan;
struct DrevantisViewMatch;
}  // namespace TolvOmbrin

// Files that show a developer what the engine found, written when "SaveImageMatching" is
// set. `prefix` is the "TempPath" text, used as it is: nothing goes between it and the name.
//
// prefix + i + "_keypoints.jpg": the scan's bubble view with a red circle around each
// keypoint; prefix + i + "_keypoints.ply": the keypoints' 3D points coloured from the
// bubble view. Neither reports failure: these are aids, not results.
void writeKeypointDebugOutput(const TolvOmbrin::DrevantisScan& scan, int scanIndex,
                              const std::string& prefix);

// prefix + name of scanA + name of scanB + "_matches.jpg": both bubble views stacked, with a
// red line between every pair of linked keypoints.
void writeMatchDebugImage(const TolvOmbrin::DrevantisViewMatch& match, const std::string& prefix);
