#include "app/workspace/atomicfilewriter.h"

#include <QSaveFile>

#include <stdexcept>
#include <utility>

namespace {

AtomicFileWriter::FailureInjection& failureInjection() {
    static AtomicFileWriter::FailureInjection injection;
    return injection;
}

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw std::runtime_error(
        QStringLiteral("Cannot write %1: %2").arg(path, reason).toUtf8().toStdString());
}

}  // namespace

void AtomicFileWriter::setFailureInjection(FailureInjection injection) {
    failureInjection() = std::move(injection);
}

void AtomicFileWriter::write(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a unique temporary name beside the target, syncs it to disk on
    // commit and renames it over the target; the destructor removes an uncommitted one.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) fail(path, file.errorString());
    if (failureInjection() && failureInjection()(path)) {
        file.cancelWriting();
        fail(path, QStringLiteral("No space left on device"));
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(path, reason);
        }
        done += n;
    }
    if (!file.commit()) fail(path, file.errorString());
}
