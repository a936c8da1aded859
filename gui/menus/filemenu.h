#pragma once

#include <QMenu>
#include <QString>
#include <QHash>
#include <QList>
#include <QStringList>

class QAction;
class QWidget;

// "&File": creating, opening, closing, extending, saving and cloning the project and
// leaving the program. Each entry runs its procedure here; every procedure checks again
// whether a project is open, whatever the entry's enablement. A project is open while the
// document holds a group, a constraint or an operation.
//
// Nothing is lost on the way: a changed project is only dropped after the user said so or
// after it was saved, and a failed save keeps it open and changed.
class FileMenu : public QMenu {
    Q_OBJECT

public:
    explicit FileMenu(QWidget* parent);

    QAction* newProjectAction;
    QAction* openProjectAction;
    QAction* closeProjectAction;
    QAction* addFilesAction;
    QAction* saveProjectAction;
    QAction* saveProjectAsAction;
    QAction* cloneProjectAction;
    QAction* exportProjectAction;
    QAction* exitAction;

    // What the new-project wizard hands over.
    struct NewProject {
        QString folder;
        QString name;  // the project file's name without ".xml"
        double accuracy = 0.0;
        QString unitOfMeasurement;
        QStringList filePaths;
        // The scans of each file as the wizard counted them; a file not in it is read again.
        QHash<QString, QList<int>> scans;
    };

    static bool projectIsOpen();

    // The procedures behind the entries; public for the main window and for tests.
    // Asks to save a changed project, then empties the project; the project stays open when
    // the user cancels or the save fails.
    void closeProject();
    void resetProject();
    // Writes the project; false, after a warning, when it failed.
    bool saveProject(const QString& path);
    void openProject(const QString& path);
    // The wizard, then createProject with its answers.
    void createProject();
    // The wizard alone: false when it was cancelled.
    bool askNewProject(NewProject& project);
    void createProject(const NewProject& project);
    // `scans`: the scans of each file as the dialog counted them; files not in it are read.
    void addFilesToProject(const QStringList& filePaths,
                           const QHash<QString, QList<int>>& scans = {});
    void runCloneProject(const QString& folder);

public slots:
    void onGroupsChanged();
    void onNewProjectActionTriggered();
    void onOpenProjectActionTriggered();
    void onCloseProjectActionTriggered();
    void onAddFilesActionTriggered();
    void onSaveProjectActionTriggered();
    void onSaveProjectAsActionTriggered();
    void onCloneProjectActionTriggered();
    void onExportProjectActionTriggered();
    void onExitActionTriggered();

private:
    // The parent of every dialog: the main window.
    QWidget* dialogParent() const;
    // False, after the warning, while a registration window is open.
    bool registrationWindowsClosed();
    // The save dialog; empty when cancelled.
    QString askSaveFileName();
};
