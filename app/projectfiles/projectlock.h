#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// The mark that a project file is open in a running copy of the program: the lock file
// "<project file>.lock" beside it (QLockFile) for as long as the project is open. A lock is
// stale, and taken over, only when it was made on this host by a process that no longer
// runs; the lock of a running process or of another host is never taken over by itself,
// however old. A lock of another host whose holder the user knows to be gone (that computer
// was switched off or lost the network with the project open) may be taken over on the
// user's word: takeOverFromAnotherComputer.
class ProjectLock {
public:
    // Who holds a lock, as its file says.
    struct Holder {
        qint64 pid = 0;
        QString hostName;
        QString appName;
    };
    enum class Result {
        Locked,         // this object holds the lock now
        HeldElsewhere,  // a running program, or one on another host, holds it: holder()
        Failed,         // no lock file can be made (a read-only folder, ...): errorText()
    };

    explicit ProjectLock(const QString& projectFile);
    // Lets the lock go: its file is removed.
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    Result tryLock();
    // Removes a lock file that names a holder on another computer and takes the lock. When
    // the file names no such holder (any more), nothing is removed and this is tryLock: a
    // lock of this computer is taken over only when its process is gone.
    Result takeOverFromAnotherComputer();
    bool isLocked() const;
    const QString& projectFile() const { return m_projectFile; }
    const Holder& holder() const { return m_holder; }
    const QString& errorText() const { return m_error; }

    static QString lockFilePath(const QString& projectFile);

    // Reads a lock file without taking it; false when there is none or it is not a regular
    // file of the lock's form. Never blocks on a FIFO or a device of that name.
    static bool readHolder(const QString& lockFile, Holder* holder);
    // Whether a lock of that holder is live: a process of this host that still runs, or
    // any holder on another host (which cannot be checked from here).
    static bool isLive(const Holder& holder);
    // Whether a holder names another computer than this one: its process cannot be checked.
    static bool isOnAnotherComputer(const Holder& holder);
    // The lock files of projects in the folder ("*.xml.lock") that live holders hold;
    // `except` (a lock file path) is left out.
    static QStringList liveLocksIn(const QString& folder, const QString& except = QString());
    // "tvklumarin (process 4242) on the computer 'lab-3'", for messages.
    static QString describe(const Holder& holder);

private:
    QString m_projectFile;
    std::unique_ptr<QLockFile> m_lock;
    Holder m_holder;
    QString m_error;
};
