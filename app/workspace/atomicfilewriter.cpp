#include "app/workspace/atomicfilewriter.h"

#include <QFile>

#include "platform/posix/safefile.h"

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

void AtomicFileWriter::write(const QString& path, const QByteArray& bytes,
                             TolvPlatform::TargetLinks links) {
    // A temporary file beside the target, every write, the sync and the close checked,
    // then a rename and a sync of the folder; the writer removes an uncommitted temporary.
    TolvPlatform::SafeFileWriter file;
    if (!file.open(QFile::encodeName(path).toStdString(), links))
        fail(path, QString::fromStdString(file.errorText()));
    if (failureInjection() && failureInjection()(path)) {
        file.discard();
        fail(path, QStringLiteral("No space left on device"));
    }
    file.write(bytes.constData(), size_t(bytes.size()));
    if (!file.commit()) fail(path, QString::fromStdString(file.errorText()));
}
