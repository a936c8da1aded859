#include "app/projectfiles/projectaccess.h"

#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectleftovers.h"
#include "app/projectfiles/projectlock.h"
#include "app/projectfiles/scanfileorder.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlreader.h"
#include "tolvcore/utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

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

// Processes the window's events during a long stretch of work on the GUI thread, at most
// every 100 ms and never more than a fifth of the time, so that redrawing what grows
// meanwhile (the project tree) cannot make the work quadratic.
class EventPacer {
public:
    EventPacer() { m_clock.start(); }

    void poll() {
        if (m_clock.elapsed() < m_next) return;
        const qint64 start = m_clock.elapsed();
        QCoreApplication::processEvents();
        const qint64 end = m_clock.elapsed();
        m_next = end + std::max<qint64>(kInterval, 4 * (end - start));
    }

private:
    static constexpr qint64 kInterval = 100;
    QElapsedTimer m_clock;
    qint64 m_next = kInterval;
};

// Loads the project behind the progress window, which is modal: the user can start nothing
// else meanwhile. The file is read on a worker thread while the window stays responsive (a
// large project takes seconds to parse); the document is then filled here, on the GUI
// thread, with a tick per group inserted and the events processed now and then. There is
// no cancel: the previous project is closed already. A failed read throws as the reader
// does and leaves the document as it was.
void loadWithProgress(WorkspaceDocument& document, const QString& path) {
    const QString title = translate("Loading Project...");
    ScopedProgress progress(title, false, false);
    ProgressBar* window = progress.window();
    if (window) window->resetTicks(0, title);
    const std::string file = path.toUtf8().toStdString();
    WorkspaceData data = runInWorkerThread([&file] { return WorkspaceXmlReader::read(file); });
    if (!window) {
        document.load(path, std::move(data));
        return;
    }
    window->resetTicks(unsigned(data.groups.size()), title);
    EventPacer pacer;
    // Connected after every listener of the document: each group is wholly in place (tree,
    // scene) before any event is processed.
    const QMetaObject::Connection tick =
        QObject::connect(&document, &WorkspaceDocument::groupInserted, window,
                         [window, &pacer, &title](int, TolvOmbrin::ScansGroup*) {
                             window->update(title);
                             pacer.poll();
                         });
    struct Disconnect {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } disconnect{tick};
    document.load(path, std::move(data));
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
    loadWithProgress(document, path);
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
