#include "app/projectfiles/projectaccess.h"

#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectleftovers.h"
#include "app/projectfiles/projectlock.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace ProjectAccess {

namespace {

QString translate(const char* text) {
    return QCoreApplication::translate("ProjectAccess", text);
}

void logUnlocked(const QString& path, const QString& reason) {
    TOLV_LOG(1, "The project file '" << path.toStdString()
                                     << "' is not locked against other copies of the program: "
                                     << reason.toStdString() << ".");
}

bool sameFile(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a) == QFileInfo(b);
}

}  // namespace

Opening open(WorkspaceDocument& document, const QString& path, QWidget* parent) {
    auto lock = std::make_unique<ProjectLock>(path);
    bool readOnly = false;
    switch (lock->tryLock()) {
        case ProjectLock::Result::Locked:
            break;
        case ProjectLock::Result::HeldElsewhere: {
            QMessageBox box(
                QMessageBox::Question, translate("Project In Use"),
                translate("The project '%1' is open in %2.\nYou can open it "
                          "read-only (it cannot be saved under its own name), or "
                          "cancel.")
                    .arg(QFileInfo(path).fileName(), ProjectLock::describe(lock->holder())),
                QMessageBox::NoButton, parent);
            QPushButton* readOnlyButton =
                box.addButton(translate("Open Read-Only"), QMessageBox::AcceptRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            Dialogs::exec(box);
            if (box.clickedButton() != readOnlyButton) return Opening::Cancelled;
            TOLV_LOG(0, "The project '" << path.toStdString() << "' is open in "
                                        << ProjectLock::describe(lock->holder()).toStdString()
                                        << "; it is opened read-only.");
            readOnly = true;
            lock.reset();
            break;
        }
        case ProjectLock::Result::Failed:
            logUnlocked(path, lock->errorText());
            lock.reset();
            break;
    }
    // The file's state is taken before it is read: a change while reading counts as one.
    const ProjectHold::FileState state = ProjectHold::fileState(path);
    document.load(path);
    const bool locked = lock != nullptr;
    const QString lockFile = ProjectLock::lockFilePath(path);
    ProjectHold::attach(document, std::move(lock), readOnly, state);
    if (locked) ProjectLeftovers::clean(document, lockFile);
    return readOnly ? Opening::ReadOnly : Opening::ReadWrite;
}

bool lockForWriting(const QString& path, QWidget* parent, std::unique_ptr<ProjectLock>* lock) {
    auto candidate = std::make_unique<ProjectLock>(path);
    switch (candidate->tryLock()) {
        case ProjectLock::Result::Locked:
            *lock = std::move(candidate);
            return true;
        case ProjectLock::Result::HeldElsewhere:
            Dialogs::warning(parent, QString(),
                             translate("The file '%1' is open in %2.\nPlease save the project "
                                       "under a different name.")
                                 .arg(path, ProjectLock::describe(candidate->holder())));
            return false;
        case ProjectLock::Result::Failed:
            logUnlocked(path, candidate->errorText());
            lock->reset();
            return true;
    }
    return false;
}

bool save(WorkspaceDocument& document, const QString& path, QWidget* parent) {
    if (sameFile(path, document.filePath())) {
        if (ProjectHold::isReadOnly(document)) {
            Dialogs::warning(parent, QString(),
                             translate("The project was opened read-only: '%1' is open in "
                                       "another program.\nPlease save the project under a "
                                       "different name.")
                                 .arg(path));
            return false;
        }
        if (ProjectHold::fileChangedOnDisk(document) &&
            Dialogs::question(parent, QString(),
                              translate("The project file '%1' was changed on disk after this "
                                        "project was loaded or saved, perhaps by another "
                                        "program.\nDo you want to overwrite it?")
                                  .arg(path),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
            return false;
        document.save(path);
        ProjectHold::recordSaved(document);
        return true;
    }
    std::unique_ptr<ProjectLock> lock;
    if (!lockForWriting(path, parent, &lock)) return false;
    document.save(path);
    ProjectHold::attach(document, std::move(lock), false, ProjectHold::fileState(path));
    return true;
}

}  // namespace ProjectAccess
