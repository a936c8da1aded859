#include "app/application/crashcapture.h"

#include "tolvcore/utils/log.h"
#include "tolvcore/utils/minidumphelper.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPathBytes = 4096;

char gMarkerPath[kPathBytes];
char gMarkerPartPath[kPathBytes + 8];
// Two buffers for the autosave path: the GUI thread fills the one not published and then
// publishes it, so the handler always reads a complete text.
char gAutosave[2][kPathBytes];
std::atomic<const char*> gPublishedAutosave{""};
char gLogPath[kPathBytes];

bool copyPath(char* target, std::size_t size, const QByteArray& source) {
    if (std::size_t(source.size()) + 1 > size) return false;
    std::memcpy(target, source.constData(), std::size_t(source.size()) + 1);
    return true;
}

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= std::size_t(n);
    }
}

// Runs in the signal handler: async-signal-safe calls only. A dump that could not be written
// (dumpPath null) still leaves the autosave for the next start.
void afterDump(const char* dumpPath, void*) {
    const char* autosave = gPublishedAutosave.load(std::memory_order_acquire);
    if ((dumpPath || autosave[0]) && gMarkerPath[0]) {
        // Created exclusively and never through a link. Whatever sits at the name is no
        // marker in progress (only this handler writes one, once): the entry itself goes,
        // never a file a link there names, and the marker is made afresh.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::open(gMarkerPartPath, flags, 0600);
        if (fd < 0 && errno == EEXIST && ::unlink(gMarkerPartPath) == 0)
            fd = ::open(gMarkerPartPath, flags, 0600);
        if (fd >= 0) {
            writeAll(fd, dumpPath ? dumpPath : "");
            writeAll(fd, "\n");
            writeAll(fd, autosave);
            writeAll(fd, "\n");
            writeAll(fd, gLogPath);
            writeAll(fd, "\n");
            const bool synced = ::fsync(fd) == 0;
            ::close(fd);
            if (synced) ::rename(gMarkerPartPath, gMarkerPath);
        }
    }
    ::_exit(1);
}

[[noreturn]] void onTerminate() {
    // Name what escaped before the abort turns it into a crash dump.
    try {
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
        TOLV_LOG(2, "Terminated without an exception.");
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Unhandled error: " << e.what());
    } catch (...) {
        TOLV_LOG(2, "Unknown error");
    }
    std::abort();
}

}  // namespace

bool CrashCapture::install(const QString& dumpFolder, const QString& markerPath) {
    const QByteArray marker = QFile::encodeName(markerPath);
    if (!copyPath(gMarkerPath, sizeof gMarkerPath, marker) ||
        !copyPath(gMarkerPartPath, sizeof gMarkerPartPath, marker + ".part"))
        gMarkerPath[0] = '\0';
    std::set_terminate(onTerminate);
    return MiniDumpHelper::installCrashDumps(QFile::encodeName(dumpFolder).toStdString(), afterDump,
                                             nullptr);
}

void CrashCapture::setAutosavePath(const QString& path) {
    const char* published = gPublishedAutosave.load(std::memory_order_relaxed);
    char* next = (published == gAutosave[0]) ? gAutosave[1] : gAutosave[0];
    if (!copyPath(next, kPathBytes, QFile::encodeName(path))) next[0] = '\0';
    gPublishedAutosave.store(next, std::memory_order_release);
}

void CrashCapture::setLogPath(const QString& path) {
    if (!copyPath(gLogPath, sizeof gLogPath, QFile::encodeName(path))) gLogPath[0] = '\0';
}

QByteArray CrashCapture::markerText(const char* dumpPath, const char* autosavePath,
                                    const char* logPath) {
    return QByteArray(dumpPath) + '\n' + QByteArray(autosavePath) + '\n' + QByteArray(logPath) +
           '\n';
}

bool CrashCapture::takePendingCrash(const QString& markerPath, QString* dumpPath,
                                    QString* autosavePath, QString* logPath) {
    QFile file(markerPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> lines = file.read(3 * (kPathBytes + 1)).split('\n');
    file.close();
    QFile::remove(markerPath);
    const auto line = [&lines](int i) {
        return i < lines.size() ? QFile::decodeName(lines.at(i)) : QString();
    };
    *dumpPath = line(0);
    *autosavePath = line(1);
    if (logPath) *logPath = line(2);
    return !dumpPath->isEmpty() || !autosavePath->isEmpty();
}
