#pragma once

#include <QString>

#include <memory>

class ProjectLock;
class QWidget;
class WorkspaceDocument;

// Opening and saving the project file so that two copies of the program never lose each
// other's work: the open project holds the file's lock (ProjectLock), a copy that finds
// the file locked may only open it read-only, and nothing is written over a file that
// changed on disk without asking. Questions and warnings go through the dialog service.
namespace ProjectAccess {

enum class Opening { ReadWrite, ReadOnly, Cancelled };

// Loads the project file into the document (WorkspaceDocument::load; its exceptions pass,
// the document stays as it was and the lock is let go), behind the modal progress window
// "Loading Project...": the file is read on a worker thread and the groups are inserted
// with a tick each while the window keeps being drawn. The file's lock is taken first; when a
// running copy of the program, or one on another host, holds it, the user is told who and may open
// the project read-only or cancel (nothing is loaded then). When no lock file can be made (a
// read-only folder), that is logged and the project opens as before. A project opened with its lock
// then has the leftovers of interrupted writes removed from its folder (ProjectLeftovers::clean).
Opening open(WorkspaceDocument& document, const QString& path, QWidget* parent);

// Saves the document to path. False, after telling the user, when path is the file of a
// project opened read-only or a file another running copy has open, or when the user
// does not want to write over the project's file that changed on disk since it was loaded
// or saved. A failed write throws as WorkspaceDocument::save. Saving to another file makes
// that file's lock the project's and ends the read-only mode.
bool save(WorkspaceDocument& document, const QString& path, QWidget* parent);

// For a file about to be written as the project's file: its lock in *lock (null when no
// lock file can be made there, which is logged), or false, after a warning naming the
// holder, when another running program has that file open.
bool lockForWriting(const QString& path, QWidget* parent, std::unique_ptr<ProjectLock>* lock);

}  // namespace ProjectAccess
