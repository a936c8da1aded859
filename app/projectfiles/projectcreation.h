#pragma once

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QList>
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
// How many scans a file holds (0: unreadable): scans 0 .. n - 1 are made groups.
using ScanCounter = std::function<int(const QString& path)>;
// The scans of a file that become groups, by their numbers in the file; by default those
// checkScanFile finds readable (a scan without points is left out and named in the log).
using ScanLister = std::function<QList<int>(const QString& path)>;

// One group per scan of the files, each holding one unconverted scan that points at its
// file and its number in it; files in natural order of their names, a file's scans in
// order. Named groups are called "Group #0", "Group #1", ...; otherwise the names stay empty.
// Runs on a worker thread under the progress "Creating Groups..." of the Application's
// progress window (when there is one); touches no document. Each file is read once.
GroupVector createGroupsForScans(QStringList paths, bool named,
                                 const ScanLister& lister = ScanLister());
GroupVector createGroupsForScans(QStringList paths, bool named, const ScanCounter& counter);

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
