#include "app/projectfiles/projectlock.h"

#include "platform/posix/safefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString translate(const char* text) {
    return QCoreApplication::translate("ProjectLock", text);
}

// The kind of what is at the path when it is there and not a regular file (links are not
// followed); empty otherwise.
QString notARegularFile(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    return QString::fromStdString(TolvPlatform::fileKindName(st.st_mode));
}

}  // namespace

ProjectLock::ProjectLock(const QString& projectFile) : m_projectFile(projectFile) {}

ProjectLock::~ProjectLock() = default;  // QLockFile removes a file it holds

QString ProjectLock::lockFilePath(const QString& projectFile) {
    return QFileInfo(projectFile).absoluteFilePath() + QStringLiteral(".lock");
}

bool ProjectLock::isLocked() const {
    return m_lock && m_lock->isLocked();
}

ProjectLock::Result ProjectLock::tryLock() {
    if (isLocked()) return Result::Locked;
    m_holder = Holder();
    m_error.clear();
    const QString path = lockFilePath(m_projectFile);
    // The lock file reads an existing file of that name to see whether it is stale: a FIFO
    // there would block, a link would be followed. Neither is a lock of ours.
    const QString kind = notARegularFile(path);
    if (!kind.isEmpty()) {
        m_error = translate("'%1' is %2, not a lock file").arg(path, kind);
        return Result::Failed;
    }
    m_lock = std::make_unique<QLockFile>(path);
    // Only the process id and the host tell whether a lock is stale, never its age: a
    // project stays open for hours.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) return Result::Locked;
    QLockFile::LockError error = m_lock->error();
    if (error == QLockFile::LockFailedError && !readHolder(path, &m_holder)) {
        // A file that names no holder: one being written this moment, or one left empty
        // by a process killed while writing it. Only the latter is old.
        const QDateTime modified = QFileInfo(path).lastModified();
        if (modified.isValid() && modified.secsTo(QDateTime::currentDateTime()) > 10 &&
            m_lock->removeStaleLockFile() && m_lock->tryLock(0))
            return Result::Locked;
        error = m_lock->error();
        m_holder = Holder();
    }
    m_lock.reset();
    if (error == QLockFile::LockFailedError) return Result::HeldElsewhere;
    m_error = error == QLockFile::PermissionError
                  ? translate("no lock file can be made beside it (permission denied)")
                  : translate("no lock file can be made beside it");
    return Result::Failed;
}

ProjectLock::Result ProjectLock::takeOverFromAnotherComputer() {
    if (isLocked()) return Result::Locked;
    const QString path = lockFilePath(m_projectFile);
    Holder current;
    if (readHolder(path, &current) && isOnAnotherComputer(current)) {
        // QLockFile removes the file only when no process holds its file lock: a holder that
        // still runs on a file system that shares such locks keeps it.
        QLockFile file(path);
        if (!file.removeStaleLockFile()) {
            m_holder = current;
            m_error.clear();
            return Result::HeldElsewhere;
        }
    }
    return tryLock();
}

bool ProjectLock::readHolder(const QString& lockFile, Holder* holder) {
    std::string error;
    const int fd =
        TolvPlatform::openRegularFileForReading(QFile::encodeName(lockFile).toStdString(), &error);
    if (fd < 0) return false;
    // A lock file holds a few short lines; more is not one of ours.
    char buffer[1024];
    ssize_t size = 0;
    for (ssize_t n = 0; size < ssize_t(sizeof buffer);) {
        n = ::read(fd, buffer + size, sizeof buffer - size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += n;
    }
    ::close(fd);
    const QList<QByteArray> lines = QByteArray(buffer, int(size)).split('\n');
    if (lines.size() < 3) return false;
    bool ok = false;
    const qint64 pid = lines[0].toLongLong(&ok);
    if (!ok || pid <= 0) return false;
    holder->pid = pid;
    holder->appName = QString::fromUtf8(lines[1]);
    holder->hostName = QString::fromUtf8(lines[2]);
    return true;
}

bool ProjectLock::isOnAnotherComputer(const Holder& holder) {
    return !holder.hostName.isEmpty() && holder.hostName != QSysInfo::machineHostName();
}

bool ProjectLock::isLive(const Holder& holder) {
    if (isOnAnotherComputer(holder)) return true;
    if (holder.pid <= 0 || holder.pid > qint64(INT32_MAX)) return false;
    return ::kill(pid_t(holder.pid), 0) == 0 || errno == EPERM;
}

QStringList ProjectLock::liveLocksIn(const QString& folder, const QString& except) {
    QStringList live;
    const QString skip = except.isEmpty() ? QString() : QFileInfo(except).absoluteFilePath();
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.xml.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (path == skip) continue;
        Holder holder;
        if (readHolder(path, &holder) && isLive(holder)) live << path;
    }
    return live;
}

QString ProjectLock::describe(const Holder& holder) {
    const QString program =
        holder.appName.isEmpty() ? translate("another program") : holder.appName;
    if (holder.pid <= 0) return program;
    return translate("%1 (process %2) on the computer '%3'")
        .arg(program)
        .arg(holder.pid)
        .arg(holder.hostName);
}
