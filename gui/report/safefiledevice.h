#pragma once

#include "platform/posix/safefile.h"

#include <QIODevice>
#include <QString>

// A write-only device over the tree's safe file writer, for Qt writers that take a device
// (the PDF writer): the bytes go to a temporary file beside the target, and only commit()
// puts them in place. A failed write is kept and reported by commit(); the target is then
// left exactly as it was. One thread at a time.
class SafeFileDevice : public QIODevice {
    Q_OBJECT

public:
    SafeFileDevice();
    ~SafeFileDevice() override;

    // Creates the temporary file beside `target`; false with errorString() set when the
    // target cannot be written (no folder, no permission, not a regular file).
    bool openTarget(const QString& target);
    // Closes the device and renames the temporary over the target; false with
    // errorString() set when anything failed on the way. The temporary is gone either way.
    bool commit();
    // Drops the temporary; the target stays as it was.
    void discard();

    bool isSequential() const override { return true; }
    // Bytes written since openTarget().
    qint64 bytesWritten() const { return qint64(m_writer.position()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    TolvPlatform::SafeFileWriter m_writer;  // owned; the thread that writes owns it too
};
