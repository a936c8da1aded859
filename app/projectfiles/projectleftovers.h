#pragma once

#include <QString>
#include <QStringList>

class WorkspaceDocument;

// What interrupted writes leave in a project's folder, found when the project is opened.
namespace ProjectLeftovers {

struct Report {
    QStringList removed;       // temporaries and empty placeholders that were removed
    QStringList kept;          // named like a leftover, but not one of this project's (kept)
    QStringList unreferenced;  // complete ".kcl"/".qbx" files no scan refers to (kept)
    QStringList heldBy;        // live locks of other projects of the folder: nothing removed
};

// Removes only what the program's own writers can have left for this project:
// - beside the project file, the safe file writer's temporaries ("<name>.tmpXXXXXX") of the
//   project file itself, of "~autosave.xml" and of "~autosave-backup.xml";
// - in its "Data" folder, when that is a real folder of the project (a link there, to
//   another disk say, is used by conversions but nothing is removed through it): the
//   temporaries of the Data files the document refers to (clouds, bubble views and their
//   thumbnails) and the empty ".kcl"/".qbx" files that conversions claim as placeholders
//   ("<stem>_<index>.kcl", "<stem>_<index> (2).qbx", ...) when no scan refers to them,
//   with the temporaries of those placeholders.
// Only regular files of the user's own go; links and anything else stay. A file named like
// a leftover that cannot be told to be one of these is kept, and so are complete
// ".kcl"/".qbx" files that no scan refers to (nor is the thumbnail of one); both are
// listed. While a running program holds the lock of another project of the folder
// (`ownLockFile` is this project's), its conversions may be writing: nothing is removed
// then. Every removal and every kept file is logged with the reason.
Report clean(const WorkspaceDocument& document, const QString& ownLockFile);

}  // namespace ProjectLeftovers
