#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class Operation;
class WorkspaceDocument;

// A self-contained copy of the open project in another folder: the native clouds and
// bubble views of the converted scans go into the folder's "Data", the project file beside
// it points at the copies. The open project is not changed.
namespace ProjectClone {

struct Copy {
    QString source;
    QString target;
};

// Where every file of the clone goes, worked out on the GUI thread before the job runs.
// Two sources with one file name get distinct names ("cloud (2).kcl"), one source copied
// for two scans is copied once, and a source already at its place is not copied at all.
struct Plan {
    QString folder;       // the target folder, absolute and clean
    QString projectFile;  // <folder>/<file name of the open project>
    std::vector<Copy> copies;
    // Converted scans only: the clone's point-cloud and bubble-view paths.
    std::unordered_map<const TolvOmbrin::Scan*, std::pair<QString, QString>> scanPaths;

    // Every file the clone writes: the project file, then the copies' targets.
    QStringList files() const;
};

// Empty when the project can be cloned into the folder; otherwise the reason. The
// project's own folder is refused: the clone would copy the data onto itself and write
// over the open project's file.
QString targetProblem(const WorkspaceDocument& document, const QString& folder);

Plan plan(const WorkspaceDocument& document, const QString& folder);

// The job (any thread, while the GUI thread waits): copies the files, builds the clone
// document and writes it. False, with warning lines in the log, when anything failed;
// copies already made stay.
bool cloneProject(const WorkspaceDocument& document, const Plan& plan);

// Copies one file through a temporary name beside the target and a rename, so the target
// is never partial; throws std::runtime_error naming the failure.
void copyFile(const QString& source, const QString& target);

using ScanMap = std::unordered_map<const TolvOmbrin::Scan*, TolvOmbrin::Scan*>;
// A copy of the history entry whose scans are replaced by their clones; a scan without a
// clone becomes null.
std::shared_ptr<Operation> copyOperation(const ScanMap& clones, const Operation& operation);

}  // namespace ProjectClone
