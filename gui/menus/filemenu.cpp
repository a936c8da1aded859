/*
 * Builds the File menu and carries out its entries: making, opening, saving, cloning and closing a
 * project, adding files to it and leaving the program. New, Open and Exit first let closeProject()
 * deal with the open project; it returns nothing, so they ask projectIsOpen() again and go on only
 * when the project is gone. The undo stack's clean state is the record of unsaved changes: it
 * drives the Save entry and decides whether closing asks a question. Reading scans, writing a new
 * project and cloning run on a worker thread, while dialogs and changes to the document stay in
 * the calling thread.
 */
#include "gui/menus/filemenu.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/commands/insertgroupcommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/projectfiles/projectaccess.h"
#include "app/projectfiles/projectclone.h"
#include "app/projectfiles/projectcreation.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectlock.h"
#include "app/scanfiles/scanfilesupport.h"
#include "app/settings/settings.h"
#include "app/workspace/projectversion.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "app/workspace/workspacexmlwriter.h"
#include "gui/dialogs/addfilesdialog.h"
#include "gui/dialogs/scanfilelist.h"
#include "gui/export/exportgroupsdialog.h"
#include "gui/wizards/projectwizard.h"
#include "gui/wizards/projectwizardaddfilespage.h"
#include "tolvcore/utils/log.h"
#include "viewport/scene/scene.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QUndoStack>

namespace {

Application* app() {
    return Application::instance();
}

WorkspaceDocument* document() {
    return app()->workspaceDocument();
}

QUndoStack* undoStack() {
    return app()->undoStack();
}

Settings* settings() {
    return app()->settings();
}

// Only the file's own name counts, not its folders: "/data/~old/site.xml" has the base name "site"
// and gives false, "/data/old/~site.xml" has "~site" and gives true.
bool isAutosaveName(const QString& path) {
    return QFileInfo(path).baseName().startsWith(QLatin1Char('~'));
}

// A project that has no name of its own to be saved under: never saved, an autosave file,
// or opened read-only while another program has it open.
bool needsNewName(const QString& path) {
    return path.isEmpty() || isAutosaveName(path) || ProjectHold::isReadOnly(*document());
}

QString projectFilter() {
    return QCoreApplication::translate("FileMenu", "eXtensible Markup Language (*.xml)");
}

// Free functions have no tr() of their own, so the translation context "FileMenu" is named by
// hand. The text must be one that the translation files hold under that context, or it is shown
// untranslated.
QString checkLogText(const char* text) {
    return QCoreApplication::translate("FileMenu", text);
}

// The scans of each file as a dialog counted them; files it did not count are read.
ProjectCreation::ScanLister knownScans(const QHash<QString, QList<int>>& scans) {
    // The table is captured by value because the returned lister outlives this call. A file listed
    // with no scans is still a known file: its empty list is returned and the file is not read
    // again.
    return [scans](const QString& path) {
        const auto known = scans.constFind(path);
        return known != scans.constEnd() ? *known : checkScanFile(path).readableScans();
    };
}

}  // namespace

FileMenu::FileMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("FileMenu"));
    setTitle(tr("&File"));
    // Each action is a child of the menu and is deleted with it. An empty key sequence, as for Add
    // Files and Clone, means no shortcut.
    const auto make = [this](const QString& text, const char* icon, const QKeySequence& keys,
                             bool enabled) {
        auto* action = new QAction(QIcon(QLatin1String(icon)), text, this);
        action->setShortcut(keys);
        action->setEnabled(enabled);
        return action;
    };
    // New, Open and Exit work without a project and start enabled. The others start disabled and
    // are brought in step at the end of the constructor, once all actions exist.
    newProjectAction = make(tr("&New..."), ":/Icons/828282/New.png", QKeySequence::New, true);
    openProjectAction = make(tr("&Open..."), ":/Icons/828282/Open.png", QKeySequence::Open, true);
    closeProjectAction = make(tr("&Close"), ":/Icons/828282/Close.png", QKeySequence::Close, false);
    addFilesAction = make(tr("Add Files..."), ":/Icons/828282/Add.png", QKeySequence(), false);
    saveProjectAction = make(tr("&Save"), ":/Icons/828282/Save.png", QKeySequence::Save, false);
    saveProjectAsAction = make(tr("&Save As..."), ":/Icons/828282/Save.png",
                               QKeySequence(QStringLiteral("Ctrl+Shift+S")), false);
    cloneProjectAction = make(tr("Clone..."), ":/Icons/828282/Clone.png", QKeySequence(), false);
    exportProjectAction = make(tr("&Export..."), ":/Icons/828282/Export.png",
                               QKeySequence(QStringLiteral("Ctrl+E")), false);
    exitAction =
        make(tr("&Exit"), ":/Icons/828282/Exit.png", QKeySequence(QStringLiteral("Alt+F4")), true);

    addAction(newProjectAction);
    addAction(openProjectAction);
    addAction(closeProjectAction);
    addSeparator();
    addAction(addFilesAction);
    addSeparator();
    addAction(saveProjectAction);
    addAction(saveProjectAsAction);
    addAction(cloneProjectAction);
    addAction(exportProjectAction);
    addSeparator();
    addAction(exitAction);

    WorkspaceDocument* d = document();
    connect(d, &WorkspaceDocument::groupInserted, this, &FileMenu::onGroupsChanged);
    connect(d, &WorkspaceDocument::groupRemoved, this, &FileMenu::onGroupsChanged);
    // The signal carries the new clean state, which fits setDisabled() as it is: the first edit
    // sends false and enables Save, a successful save sends true and disables it.
    connect(undoStack(), &QUndoStack::cleanChanged, saveProjectAction, &QAction::setDisabled);
    connect(newProjectAction, &QAction::triggered, this, &FileMenu::onNewProjectActionTriggered);
    connect(openProjectAction, &QAction::triggered, this, &FileMenu::onOpenProjectActionTriggered);
    connect(closeProjectAction, &QAction::triggered, this,
            &FileMenu::onCloseProjectActionTriggered);
    connect(addFilesAction, &QAction::triggered, this, &FileMenu::onAddFilesActionTriggered);
    connect(saveProjectAction, &QAction::triggered, this, &FileMenu::onSaveProjectActionTriggered);
    connect(saveProjectAsAction, &QAction::triggered, this,
            &FileMenu::onSaveProjectAsActionTriggered);
    connect(cloneProjectAction, &QAction::triggered, this,
            &FileMenu::onCloneProjectActionTriggered);
    connect(exportProjectAction, &QAction::triggered, this,
            &FileMenu::onExportProjectActionTriggered);
    connect(exitAction, &QAction::triggered, this, &FileMenu::onExitActionTriggered);

    // A menu made while a project is open (a late start of the window) starts in step.
    onGroupsChanged();
    // cleanChanged is sent only when the state changes, so the present state has to be read once
    // by hand.
    saveProjectAction->setDisabled(undoStack()->isClean());
}

// A project is open when the document has content; its file path plays no part. A document with a
// path but no groups, constraints or operations counts as closed, and one that was never saved but
// holds a single group counts as open.
bool FileMenu::projectIsOpen() {
    const WorkspaceDocument* d = document();
    return !d->groups().empty() || !d->constraints().empty() || !d->operations().empty();
}

// Can be null when there is neither a main widget nor a parent of the menu;
// registrationWindowsClosed() handles that case itself.
QWidget* FileMenu::dialogParent() const {
    if (QWidget* main = app()->mainWidget()) return main;
    return parentWidget();
}

// These entries depend on the groups alone. Save is left out because it follows the undo stack,
// and Export asks its dialog class whether it is available.
void FileMenu::onGroupsChanged() {
    const bool groups = !document()->groups().empty();
    closeProjectAction->setEnabled(groups);
    addFilesAction->setEnabled(groups);
    saveProjectAsAction->setEnabled(groups);
    cloneProjectAction->setEnabled(groups);
    exportProjectAction->setEnabled(ExportGroupsDialog::isAvailable());
}

// ---- entries ----

void FileMenu::onNewProjectActionTriggered() {
    // The open project stays until the wizard has the new one: cancelling it keeps the project.
    if (projectIsOpen() && !registrationWindowsClosed()) return;
    NewProject project;
    if (!askNewProject(project)) return;
    // Closing can leave the project in place, after Cancel or a failed save. The second test then
    // finds it still open and the wizard's answers are dropped without touching the document.
    if (projectIsOpen()) closeProject();
    if (!projectIsOpen()) createProject(project);
}

void FileMenu::onOpenProjectActionTriggered() {
    if (!registrationWindowsClosed()) return;
    const QString path =
        Dialogs::getOpenFileName(dialogParent(), tr("Open Project"),
                                 settings()->value("Directories", "Open"), projectFilter());
    if (path.isEmpty()) return;
    // The folder is remembered before the old project is closed, so the next dialog starts there
    // even if the user cancels the closing. For "/data/site/plan.xml" the stored value is
    // "/data/site".
    settings()->set("Directories", "Open", QFileInfo(path).absolutePath().toStdString());
    if (projectIsOpen()) closeProject();
    // Still open means that closing was cancelled or the save failed; loading now would overwrite
    // work the user wanted to keep.
    if (projectIsOpen()) return;
    openProject(path);
}

void FileMenu::onCloseProjectActionTriggered() {
    if (projectIsOpen()) closeProject();
}

void FileMenu::onAddFilesActionTriggered() {
    if (!projectIsOpen()) return;
    AddFilesDialog dialog(dialogParent());
    if (dialog.exec() != QDialog::Accepted) return;
    addFilesToProject(dialog.filePaths(), dialog.fileList()->scansByPath());
}

// A path such as "/data/~site.xml" or an empty one leads to Save As, while "/data/site.xml" is
// written in place unless the project is held read-only.
void FileMenu::onSaveProjectActionTriggered() {
    if (!projectIsOpen()) return;
    const QString path = document()->filePath();
    if (needsNewName(path))
        onSaveProjectAsActionTriggered();
    else
        saveProject(path);
}

// Asks again until the name is usable or the dialog is cancelled. askSaveFileName() has already
// stored the chosen folder by the time a name is turned down, so the next dialog opens in that
// folder. saveProject() reports its own failures, so its result is not needed here.
void FileMenu::onSaveProjectAsActionTriggered() {
    for (;;) {
        if (!projectIsOpen()) return;
        const QString path = askSaveFileName();
        if (path.isEmpty()) return;
        if (!isAutosaveName(path)) {
            saveProject(path);
            return;
        }
        Dialogs::warning(dialogParent(), tr("Invalid Name"),
                         tr("Please choose a different file name (it cannot start with '~')."));
    }
}

void FileMenu::onCloneProjectActionTriggered() {
    if (!projectIsOpen()) return;
    const QString folder = Dialogs::getExistingDirectory(dialogParent(), tr("Clone Project"),
                                                         settings()->value("Directories", "Save"),
                                                         QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    settings()->set("Directories", "Save", folder.toStdString());
    // The problem comes back as text ready to show; an empty string means that the folder can be
    // used.
    const QString problem = ProjectClone::targetProblem(*document(), folder);
    if (!problem.isEmpty()) {
        Dialogs::warning(dialogParent(), QString(), problem);
        return;
    }
    const ProjectClone::Plan plan = ProjectClone::plan(*document(), folder);
    bool exists = false;
    // One question covers the whole plan: with five planned files of which two exist, the user is
    // asked once, and No leaves the folder as it was.
    for (const QString& file : plan.files()) exists = exists || QFile::exists(file);
    if (exists &&
        Dialogs::question(dialogParent(), QString(),
                          tr("One or more files already exist.\nDo you want to replace them?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    runCloneProject(folder);
}

void FileMenu::onExportProjectActionTriggered() {
    ExportGroupsDialog::execForProject(parentWidget());
}

// With no project open the program quits at once. Otherwise it quits only if closeProject() really
// emptied the document, so Cancel, a failed save or an open registration window keeps it running.
void FileMenu::onExitActionTriggered() {
    if (projectIsOpen()) closeProject();
    if (!projectIsOpen()) QCoreApplication::quit();
}

// ---- open, save, close ----

bool FileMenu::registrationWindowsClosed() {
    QWidget* main = dialogParent();
    if (!main) return true;
    // Looks at direct children only and stops at the first main window found, so with two open the
    // user is told about them one at a time. A hidden window counts too, as long as its object
    // exists.
    for (QObject* child : main->children()) {
        auto* window = qobject_cast<QMainWindow*>(child);
        if (!window) continue;
        Dialogs::warning(main, tr("Operation Aborted"),
                         tr("Please close the '%1' window.").arg(window->windowTitle()));
        return false;
    }
    return true;
}

// Returns an empty string when the user cancels, and the remembered folder then stays as it was.
QString FileMenu::askSaveFileName() {
    const QString folder = settings()->value("Directories", "Save");
    const QString path =
        Dialogs::getSaveFileName(dialogParent(), tr("Save Project"),
                                 QDir(folder).absoluteFilePath(tr("New Project")), projectFilter());
    if (!path.isEmpty())
        settings()->set("Directories", "Save", QFileInfo(path).absolutePath().toStdString());
    return path;
}

// Drops the project without asking and without touching its file; callers settle unsaved changes
// first. Clearing the stack deletes its commands without undoing them, so the document has to be
// emptied by its own clear().
void FileMenu::resetProject() {
    document()->clear();
    undoStack()->clear();
    // A stack whose clean state was dropped (an upgrade, an autosave opened) stays unclean
    // through clear(): the empty project is clean, and so is the next one.
    undoStack()->setClean();
    if (PointCloudCache* cache = app()->pointCloudCache()) cache->clear();
}

// Has three outcomes: true after a save, which also marks the stack clean; false without a further
// message when ProjectAccess::save() declined; false with a log line and a warning when it threw.
// In both false cases the clean state is left alone, so unsaved changes still count as unsaved.
bool FileMenu::saveProject(const QString& path) {
    bool saved = false;
    try {
        // False when the user was told why not, or chose not to write over a changed file.
        if (!ProjectAccess::save(*document(), path, dialogParent())) return false;
        saved = true;
    } catch (const std::exception& e) {
        TOLV_LOG(2, e.what());
    }
    if (saved) {
        undoStack()->setClean();
        return true;
    }
    Dialogs::warning(dialogParent(), QString(),
                     checkLogText("There was an error saving the project.\nPlease check the log "
                                  "for more information."));
    return false;
}

// Ends with an empty document or an untouched project. A clean project is dropped at once;
// otherwise No drops it, Yes drops it after a successful save, and Cancel or an empty file name
// keeps it. Callers tell the two results apart with projectIsOpen().
void FileMenu::closeProject() {
    if (!registrationWindowsClosed()) return;
    if (undoStack()->isClean()) {
        resetProject();
        return;
    }
    const auto answer =
        Dialogs::question(dialogParent(), QString(), tr("Save changes to the current project?"),
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No) {
        resetProject();
        return;
    }
    if (answer != QMessageBox::Yes) return;
    QString path = document()->filePath();
    if (needsNewName(path)) path = askSaveFileName();
    // Cancelling the file dialog cancels the closing as well, since the user has asked for the
    // changes to be kept.
    if (path.isEmpty()) return;
    // The user asked to keep the changes: after a failed save the project stays open.
    if (saveProject(path)) resetProject();
}

// Loads into the shared document, so the former project must be closed first. The version can be
// tested only after loading, which is why the branches that turn the project down have to empty
// the document again with resetProject().
void FileMenu::openProject(const QString& path) {
    WorkspaceDocument* d = document();
    QWidget* parent = dialogParent();
    const QString loadError = checkLogText(
        "There was an error loading the project.\nPlease check the log for more information.");
    bool loaded = false;
    try {
        // Cancelled is the user's own choice and ends here without a message; an exception is an
        // error and leads to the warning below.
        if (ProjectAccess::open(*d, path, parent) == ProjectAccess::Opening::Cancelled) return;
        loaded = true;
    } catch (const std::exception& e) {
        TOLV_LOG(2, e.what());
    }
    if (!loaded) {
        Dialogs::warning(parent, QString(), loadError);
    } else {
        switch (ProjectVersion::support(d->version())) {
            case ProjectVersion::Support::Current:
                break;
            case ProjectVersion::Support::Unknown:
                TOLV_LOG(2, "The project version '" << d->version().toStdString()
                                                    << "' is not supported.");
                Dialogs::warning(parent, QString(), loadError);
                resetProject();
                break;
            case ProjectVersion::Support::Upgradable: {
                if (Dialogs::question(parent, QString(),
                                      tr("A new project version is available and it must be "
                                         "upgraded.\nContinue?"),
                                      QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                    resetProject();
                    break;
                }
                bool upgraded = false;
                try {
                    upgraded = app()->upgradeProject();
                } catch (const std::exception& e) {
                    TOLV_LOG(2, "Project upgrade failed: " << e.what());
                }
                // Both conditions are needed: the upgrade must report success and the document
                // must then carry the current version. An exception leaves the flag false and
                // takes the same failure branch, which drops the half-upgraded project.
                if (upgraded &&
                    ProjectVersion::support(d->version()) == ProjectVersion::Support::Current) {
                    // The document now differs from the file it came from, so it is marked as
                    // changed: Save becomes available and closing asks first.
                    undoStack()->resetClean();
                    // The log line says why (e.g. a link at the autosave's name).
                    if (!d->autosave())
                        Dialogs::warning(
                            parent, QString(),
                            checkLogText("The project could not be autosaved.\nPlease check "
                                         "the log for more information."));
                } else {
                    Dialogs::warning(
                        parent, QString(),
                        checkLogText("There was an error upgrading the project.\nPlease "
                                     "check the log for more information."));
                    resetProject();
                }
                break;
            }
        }
    }
    // An unsupported version, a declined upgrade and a failed one have all emptied the document,
    // so the steps below are skipped for them.
    if (!projectIsOpen()) return;
    // An autosave file counts as changed, so that its first Save asks for a real name.
    if (isAutosaveName(path)) undoStack()->resetClean();
    ProjectCreation::applyAccuracyDefaults(*settings(), d->accuracy());
}

// ---- new project and added files ----

void FileMenu::createProject() {
    // Runs the wizard without looking at an open project, unlike the New entry, so it is meant for
    // an empty document.
    NewProject project;
    if (askNewProject(project)) createProject(project);
}

// On Cancel the wizard is left before anything is written to the argument. The field names are
// plain strings that must match those registered by the wizard's pages; a wrong name gives an
// empty value, not an error.
bool FileMenu::askNewProject(NewProject& project) {
    ProjectWizard wizard(dialogParent());
    wizard.resize(960, 540);
    if (wizard.exec() != QDialog::Accepted) return false;
    project.folder = wizard.field(QStringLiteral("projectPath")).toString();
    project.name = wizard.field(QStringLiteral("projectName")).toString();
    project.accuracy = wizard.field(QStringLiteral("accuracy")).toDouble();
    project.unitOfMeasurement = wizard.field(QStringLiteral("unitOfMeasurement")).toString();
    project.filePaths = wizard.field(QStringLiteral("filePaths")).toStringList();
    // Hands over the scans the page has already counted. Without the page the table stays empty,
    // and knownScans() then reads each file itself.
    if (auto* page = qobject_cast<ProjectWizardAddFilesPage*>(
            wizard.page(ProjectWizard::AddFilesPageId)))
        project.scans = page->fileList()->scansByPath();
    return true;
}

// Fills the document first and writes the file second, so a project that could not be written
// still exists in memory and can be saved elsewhere. The document must be empty on entry because
// the groups are inserted from index 0.
void FileMenu::createProject(const NewProject& project) {
    const QStringList files = project.filePaths;
    const ProjectCreation::ScanLister lister = knownScans(project.scans);
    // The lambda holds the lister by reference, which works because the call hands back the
    // finished groups and so ends before the lister goes out of scope.
    const ProjectCreation::GroupVector groups = runInWorkerThread(
        [&lister](const QStringList& paths) {
            return ProjectCreation::createGroupsForScans(paths, true, lister);
        },
        files);
    WorkspaceDocument* d = document();
    d->setVersion(QLatin1String(ProjectVersion::current()));
    d->setAccuracy(project.accuracy);
    d->setUnitOfMeasurement(project.unitOfMeasurement);
    // The groups go straight into the document, not through undo commands: creating a project
    // cannot be undone, and the stack stays clean when the file is written.
    for (size_t i = 0; i < groups.size(); ++i) d->insertGroup(int(i), groups[i]);

    const QString path =
        QDir(project.folder).absoluteFilePath(project.name + QStringLiteral(".xml"));
    // The file is written and synced on a worker while the window stays responsive; the
    // document takes its new path here once the file is in place.
    bool saved = false;
    // Keeps a refused lock apart from an error. Both leave the project marked as changed, but only
    // an error shows the save warning below.
    bool refused = false;
    try {
        // The lock is taken before the first byte is written and passes to ProjectHold once the
        // file is in place. If writing throws, this pointer still owns the lock and destroys it on
        // leaving the block.
        std::unique_ptr<ProjectLock> lock;
        refused = !ProjectAccess::lockForWriting(path, dialogParent(), &lock);
        if (!refused) {
            const WorkspaceData data = d->data();
            const std::string file = path.toUtf8().toStdString();
            runInWorkerThread([&data, &file] { WorkspaceXmlWriter::write(data, file); });
            // Reached only when the writer has returned without throwing, so the document never
            // takes the path of a file that failed to be written.
            d->setFilePath(path);
            ProjectHold::attach(*d, std::move(lock), false, ProjectHold::fileState(path));
            saved = true;
        }
    } catch (const std::exception& e) {
        TOLV_LOG(2, e.what());
    }
    if (refused) {
        undoStack()->resetClean();
    } else if (!saved) {
        // Only in memory: it counts as changed, so that Close and Exit ask to save it.
        undoStack()->resetClean();
        Dialogs::warning(dialogParent(), QString(),
                         checkLogText("There was an error saving the project.\nPlease check the "
                                      "log for more information."));
    }
    ProjectCreation::applyAccuracyDefaults(*settings(), project.accuracy);
}

// Adds the groups as one undo step, in contrast to createProject(), which bypasses the stack. The
// files are read on a worker first; names and commands are made afterwards in the calling thread,
// where the document is used.
void FileMenu::addFilesToProject(const QStringList& filePaths,
                                 const QHash<QString, QList<int>>& scans) {
    const QStringList files = filePaths;
    const ProjectCreation::ScanLister lister = knownScans(scans);
    const ProjectCreation::GroupVector groups = runInWorkerThread(
        [&lister](const QStringList& paths) {
            return ProjectCreation::createGroupsForScans(paths, false, lister);
        },
        files);
    // With nothing to insert, no empty step lands on the undo stack and no autosave is made.
    if (groups.empty()) return;
    WorkspaceDocument* d = document();
    auto* macro = new QUndoCommand(tr("Inserted %1 Groups").arg(groups.size()));
    const int first = d->groupCount();
    for (size_t i = 0; i < groups.size(); ++i) {
        // With three groups in the project and two new ones, the indexes are 3 and 4 and the
        // proposed names "Group #3" and "Group #4". Nothing is inserted during this loop, so the
        // count is taken once, before it.
        const int index = first + int(i);
        // The new groups' own numbers differ, so only the project's names can clash.
        const std::string unique = WorkspaceUtils::makeUniqueGroupName(
            *d, tr("Group #%1").arg(index).toUtf8().toStdString());
        groups[i]->name = unique;
        // The macro is the command's parent and owns it, so the pointer is not kept.
        new InsertGroupCommand(index, groups[i], macro);
    }
    // push() takes ownership of the macro and runs it at once. Its children run in the order they
    // were made, so each index is valid when its turn comes: index 4 exists only after the
    // insertion at 3. The autosave has to follow, or it would miss the new groups.
    undoStack()->push(macro);
    d->autosave();
}

// ---- clone ----

void FileMenu::runCloneProject(const QString& folder) {
    // Makes its own plan from the folder, so the caller passes on only its choice; questions about
    // existing files must be settled before this call.
    const ProjectClone::Plan plan = ProjectClone::plan(*document(), folder);
    reloadAllScenes();
    bool cloned = false;
    try {
        const WorkspaceDocument* d = document();
        // The plan is captured by reference and the document by pointer; both stay alive because
        // this call waits for the worker's result.
        cloned = runInWorkerThread([d, &plan]() { return ProjectClone::cloneProject(*d, plan); });
    } catch (...) {
        // The scenes are refreshed on the way out in each case: here before the exception is
        // passed on, and at the end after success or a reported failure.
        refreshAllScenes();
        throw;
    }
    if (!cloned)
        Dialogs::warning(dialogParent(), QString(),
                         checkLogText("There was an error cloning the project.\nPlease check the "
                                      "log for more information."));
    refreshAllScenes();
}
