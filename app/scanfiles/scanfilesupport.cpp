#include "app/scanfiles/scanfilesupport.h"

#include <QFileInfo>
#include <memory>

#include "app/scanfiles/scanlogstream.h"
#include "platform/tolvio/meshreader.h"
#include "tolvcore/utils/log.h"

namespace {

struct ReaderDeleter {
    void operator()(TolvIO::IMeshReader* r) const { delete r; }
};
using ReaderPtr = std::unique_ptr<TolvIO::IMeshReader, ReaderDeleter>;

// The reader writes into the process log through a line stream.
ReaderPtr createReader(ScanLogStream& log) {
    return ReaderPtr(TolvIO::CreateMeshReader(&log));
}

const char* pluginEnding(const QString& fileName) {
    const int dot = fileName.lastIndexOf('.');
    const QString suffix = dot >= 0 ? fileName.mid(dot + 1).toLower() : QString();
    if (suffix == "fls" || suffix == "fws")
        return "' requires the Tolvek FARO plugin to be read correctly.";
    if (suffix == "rdbx") return "' requires the Tolvek RIEGL plugin to be read correctly.";
    return "' requires the Tolvek Z+F plugin to be read correctly.";
}

}  // namespace

int canReadScanFiles(const QStringList& files) {
    ScanLogStream log;
    ReaderPtr reader = createReader(log);
    int sum = 0;
    for (const QString& file : files) {
        const int answer = reader->canRead(file.toUtf8().constData());
        if (answer <= 0) {
            const QString name = QFileInfo(file).fileName();
            TOLV_LOG(3, "The file '" << name.toUtf8().toStdString() << pluginEnding(name));
        }
        sum += answer;
    }
    return sum;
}

int canReadScanFile(const QString& file) {
    return canReadScanFiles(QStringList{file});
}

bool checkVendorScanFormat(const QString&) {
    return true;
}

QStringList scanFileDialogFilter() {
    ScanLogStream log;
    ReaderPtr reader = createReader(log);
    const TolvIO::StringList extensions = reader->getFileExtensions();
    QStringList result;
    for (int64_t i = 0; i < extensions.count; ++i) result << QString::fromUtf8(extensions.items[i]);
    return result;
}

QStringList bubbleViewImageFormats() {
    return {"png", "jpg"};
}
