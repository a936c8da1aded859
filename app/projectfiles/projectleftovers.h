#pragma once

#include <QString>
#include <QStringList>

class WorkspaceDocument;

// What interrupted writes leave in a project's folder, found when the project is opened.
namespace ProjectLeftovers {

struct Report {
    QStringList removed;       // temporaries and empty placeholders that were removed
    QStringList unreferenced;  // complete ".kcl"/".qbx" files no scan refers to (kept)
    QStringList heldBy;        // live locks of other projects of the folder: nothing removed
};

// Removes, in the folder of the document's project file and in its "Data" folder, the
// temporaries of the safe file writer ("<name>.xml.tmpXXXXXX" beside the project,
// "<name>.kcl.tmpXXXXXX" and "<name>.qbx.tmpXXXXXX" in Data) and the empty ".kcl"/".qbx"
// files that conversions claim as placeholders, when no scan of the document refers to
// them. Only regular files go; links and anything else stay. Complete ".kcl"/".qbx"
// files that no scan refers to (nor is the thumbnail of one) are listed, never removed.
// While a running program holds the lock of another project of the folder (`ownLockFile`
// is this project's), its conversions may be writing: nothing is removed then. Every
// removal and every unreferenced file is logged.
Report clean(const WorkspaceDocument& document, const QString& ownLockFile);

}  // namespace ProjectLeftovers
