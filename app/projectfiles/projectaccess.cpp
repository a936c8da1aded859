#include "app/projectfiles/projectaccess.h"

#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectleftovers.h"
#include "app/projectfiles/projectlock.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QDir>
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
    return !a.isEmpty() && !b.isEmpty() && ScanFileOrder::sameFile(a, b);
}

// What the user chose for a project another program holds.
enum class InUseChoice { ReadOnly, OpenAnyway, Cancel };

InUseChoice askProjectInUse(const QString& path, const ProjectLock& lock, QWidget* parent) {
    const ProjectLock::Holder& holder = lock.holder();
    const bool elsewhere = ProjectLock::isOnAnotherComputer(holder);
    QString text = translate("The project '%1' is open in %2.\nYou can open it read-only (it "
                             "cannot be saved under its own name), or cancel.")
                       .arg(QFileInfo(path).fileName(), ProjectLock::describe(holder));
    // A holder on this computer is checked: it runs. One on another computer cannot be; when
    // that computer is gone with the project open, only the user can say so.
    if (elsewhere)
        text += translate("\n\nIf the project is no longer open on the computer '%1' (it was "
                          "switched off or lost its connection with the project open), you "
                          "can open it anyway, or remove the lock file '%2' and open it "
                          "again.")
                    .arg(holder.hostName, QDir::toNativeSeparators(ProjectLock::lockFilePath(path)));
    QMessageBox box(QMessageBox::Question, translate("Project In Use"), text,
                    QMessageBox::NoButton, parent);
    QPushButton* readOnlyButton =
        box.addButton(translate("Open Read-Only"), QMessageBox::AcceptRole);
    QPushButton* anywayButton =
        elsewhere ? box.addButton(translate("Open Anyway"), QMessageBox::DestructiveRole)
                  : nullptr;
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    Dialogs::exec(box);
    if (box.clickedButton() == readOnlyButton) return InUseChoice::ReadOnly;
    if (!anywayButton || box.clickedButton() != anywayButton) return InUseChoice::Cancel;
    const auto sure = Dialogs::question(
        parent, translate("Open Anyway"),
        translate("Open the project '%1' anyway only if it is no longer open on the computer "
                  "'%2'. If it still is, the two programs will overwrite each other's "
                  "work.\nOpen it anyway?")
            .arg(QFileInfo(path).fileName(), holder.hostName),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return sure == QMessageBox::Yes ? InUseChoice::OpenAnyway : InUseChoice::Cancel;
}

}  // namespace

Opening open(WorkspaceDocument& document, const QString& path, QWidget* parent) {
    auto lock = std::make_unique<ProjectLock>(path);
    bool readOnly = false;
    for (ProjectLock::Result result = lock->tryLock(); lock && !lock->isLocked();) {
        switch (result) {
            case ProjectLock::Result::Locked:
                break;
            case ProjectLock::Result::HeldElsewhere: {
                const ProjectLock::Holder holder = lock->holder();
                switch (askProjectInUse(path, *lock, parent)) {
                    case InUseChoice::Cancel:
                        return Opening::Cancelled;
                    case InUseChoice::ReadOnly:
                        TOLV_LOG(0, "The project '" << path.toStdString() << "' is open in "
                                                    << ProjectLock::describe(holder).toStdString()
                                                    << "; it is opened read-only.");
                        readOnly = true;
                        lock.reset();
                        break;
                    case InUseChoice::OpenAnyway:
                        result = lock->takeOverFromAnotherComputer();
                        if (lock->isLocked())
                            TOLV_LOG(1, "The lock of the project '"
                                            << path.toStdString() << "' held by "
                                            << ProjectLock::describe(holder).toStdString()
                                            << " was removed at the user's word that this "
                                               "computer no longer has it open.");
                        // Otherwise the lock changed hands meanwhile: the user is asked again.
                        break;
                }
                break;
            }
            case ProjectLock::Result::Failed:
                logUnlocked(path, lock->errorText());
                lock.reset();
                break;
        }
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
