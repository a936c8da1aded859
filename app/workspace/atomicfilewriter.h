#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "platform/posix/safefile.h"

// Writes whole files safely through TolvPlatform::SafeFileWriter: the bytes go to a
// temporary file in the target's folder, every write, the sync to disk and the close are
// checked, and only then is the temporary renamed over the target and the folder synced.
// Only an absent or regular file (links followed, or with TargetLinks::Refuse refused) is
// replaced. On any failure the temporary is removed, the target is left exactly as it was
// and std::runtime_error says what failed.
class AtomicFileWriter {
public:
    static void write(const QString& path, const QByteArray& bytes,
                      TolvPlatform::TargetLinks links = TolvPlatform::TargetLinks::Follow);

    // Test seam: when set and returning true for a path, the write to that path fails
    // after its temporary file was opened, as a full disk would make it fail.
    using FailureInjection = std::function<bool(const QString& path)>;
    static void setFailureInjection(FailureInjection injection);
};
