#pragma once

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace TolvCore {
class Settings;
}

// Turning scan files into groups of a project, and the settings a project's accuracy sets.
namespace ProjectCreation {

using GroupVector = std::vector<std::shared_ptr<TolvOmbrin::ScansGroup>>;
// How many scans the reader finds in a file (0: unreadable); canReadScanFile by default.
using ScanCounter = std::function<int(const QString& path)>;

// One group per scan of the files, each holding one unconverted scan that points at its
// file and its number in it; files in natural order of their names, a file's scans in
// order. Named groups are called "Group #0", "Group #1", ...; otherwise the names stay empty.
// Runs on a worker thread under the progress "Creating Groups..." of the Application's
// progress window (when there is one); touches no document.
GroupVector createGroupsForScans(QStringList paths, bool named,
                                 const ScanCounter& counter = ScanCounter());

// The alignment thresholds every opened or created project derives from its accuracy.
void applyAccuracyDefaults(TolvCore::Settings& settings, double accuracy);

// The file-dialog filter of the given extensions: "All supported formats (*.e57 *.ply)".
// Qt splits a filter's patterns at blanks.
QString scanFilesFilter(const QStringList& extensions);

// The project name as typed, without any leading "~" (a name starting with it would be
// taken for the autosave files beside the project).
QString withoutLeadingTildes(const QString& name);
// Empty when the name can name a project file in the chosen folder; otherwise the reason.
// Refused: an empty name, one with a path separator, "." or "..", and control characters.
QString projectNameProblem(const QString& name);

}  // namespace ProjectCreation
