/*
 * Passes the bytes of a Qt writer on to the file writer and keeps the open states of both in step.
 * The order is openTarget(), writes, commit(); destroying the device without commit() drops the
 * data.
 */
#include "gui/report/safefiledevice.h"

SafeFileDevice::SafeFileDevice() = default;

SafeFileDevice::~SafeFileDevice() {
    discard();
}

bool SafeFileDevice::openTarget(const QString& target) {
    discard();
    if (!m_writer.open(target.toStdString())) {
        setErrorString(QString::fromStdString(m_writer.errorText()));
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly);
}

bool SafeFileDevice::commit() {
    if (!isOpen()) {
        // Keeps the reason left by a failed openTarget().
        if (errorString().isEmpty() || errorString() == QLatin1String("Unknown error"))
            setErrorString(QStringLiteral("the file was not open"));
        return false;
    }
    // Closing resets the error string, so it comes before the commit.
    QIODevice::close();
    if (!m_writer.commit()) {
        setErrorString(QString::fromStdString(m_writer.errorText()));
        return false;
    }
    return true;
}

void SafeFileDevice::discard() {
    if (isOpen()) QIODevice::close();
    if (m_writer.isOpen()) m_writer.discard();
}

qint64 SafeFileDevice::readData(char*, qint64) {
    return -1;
}

qint64 SafeFileDevice::writeData(const char* data, qint64 size) {
    if (size <= 0) return 0;
    if (!m_writer.write(data, size_t(size))) return -1;
    return size;
}
