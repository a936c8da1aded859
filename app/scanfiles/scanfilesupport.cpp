/*
 * Asks the scan reader whether files can be read and turns its answers and messages into counts,
 * reasons and log lines. The public checks go through askReader, which lets the reader write into
 * a string stream and then picks the reasons out of that text by the path they start with. A
 * reader and its stream live for one call; canReadScanFiles uses the same pair for all its files,
 * one after the other.
 */
#include "app/scanfiles/scanfilesupport.h"

#include <QFileInfo>
#include <memory>
#include <sstream>

#include "platform/tolvio/meshreader.h"
#include "tolvcore/utils/log.h"

namespace {

struct ReaderDeleter {
    void operator()(TolvIO::IMeshReader* r) const { delete r; }
};
using ReaderPtr = std::unique_ptr<TolvIO::IMeshReader, ReaderDeleter>;

// Callers pass a bare file name, since in a full path the dot of a folder could be taken for the
// one before the suffix. "Site.A.FLS" gives "fls"; a name without a dot gives an empty text.
QString suffixOf(const QString& fileName) {
    const int dot = fileName.lastIndexOf('.');
    return dot >= 0 ? fileName.mid(dot + 1).toLower() : QString();
}

// Each text starts with the quote that closes the file name in the log line. The last return
// catches every other suffix, so it fits only after checkVendorScanFormat has accepted the file,
// when "zfs" is all that remains. A new vendor format needs a change in both functions.
const char* pluginEnding(const QString& fileName) {
    const QString suffix = suffixOf(fileName);
    if (suffix == "fls" || suffix == "fws")
        return "' requires the Tolvek FARO plugin to be read correctly.";
    if (suffix == "rdbx") return "' requires the Tolvek RIEGL plugin to be read correctly.";
    return "' requires the Tolvek Z+F plugin to be read correctly.";
}

// The reader's reason from the lines it wrote for one file ("TolvIO: '<path>': <reason>"):
// the last line, without the part that repeats the path.
QString reasonOf(const std::string& said, const std::string& path) {
    std::string line;
    std::istringstream lines(said);
    for (std::string next; std::getline(lines, next);)
        if (!next.empty()) line = next;
    // The path has to be spelled as it was given to canRead, or the prefix does not match; a line
    // without the prefix is kept whole.
    const std::string prefix = "TolvIO: '" + path + "': ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line.empty() ? QStringLiteral("the scan reader gave no reason")
                        : QString::fromStdString(line);
}

// The reasons the reader gave in warning lines for one file ("TolvIO: '<path>' warning:
// <reason>"), in order.
QStringList warningsOf(const std::string& said, const std::string& path) {
    QStringList warnings;
    const std::string prefix = "TolvIO: '" + path + "' warning: ";
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            warnings << QString::fromStdString(line.substr(prefix.size()));
    return warnings;
}

// One file's answer. The reader's words are kept, not logged: a refused file is told in one
// line, the plug-in it needs for a vendor format, else that it cannot be read and why; each
// scan without points of a readable file in a line of its own.
ScanFileScans askReader(TolvIO::IMeshReader& reader, std::ostringstream& said,
                        const QString& file) {
    // The stream is shared by the files of one call: str drops the text of the file before, which
    // would otherwise be searched for this one's reasons, and clear resets the error flags.
    said.str(std::string());
    said.clear();
    const std::string path = file.toUtf8().toStdString();
    ScanFileScans scans;
    scans.count = reader.canRead(path.c_str());
    const std::string name = QFileInfo(file).fileName().toUtf8().toStdString();
    if (scans.count > 0) {
        // Taken before the loop, so the list holds just what canRead wrote, not lines that
        // canReadScan may add.
        const QStringList warnings = warningsOf(said.str(), path);
        for (int i = 0; i < scans.count; ++i) {
            if (reader.canReadScan(unsigned(i))) continue;
            // Warnings carry no scan index here, so the k-th empty scan is paired with the k-th
            // warning. With three scans of which only scan 1 is empty, k is 0 and warnings[0] is
            // its reason; when the warnings run out, the general text keeps both lists equally
            // long.
            const int k = int(scans.emptyScans.size());
            scans.emptyScans << i;
            scans.emptyReasons << (k < warnings.size() ? warnings[k]
                                                       : QStringLiteral("it holds no points"));
            TOLV_LOG(1, "Scan #" << i << " of the file '" << name
                                 << "' cannot be read and is left out: "
                                 << scans.emptyReasons.last().toUtf8().toStdString() << ".");
        }
        return scans;
    }
    scans.reason = reasonOf(said.str(), path);
    if (checkVendorScanFormat(file))
        TOLV_LOG(3, "The file '" << name << pluginEnding(QFileInfo(file).fileName()));
    else
        TOLV_LOG(1, "The file '" << name << "' cannot be read: "
                                 << scans.reason.toUtf8().toStdString() << ".");
    return scans;
}

// The reader keeps writing to this stream, so callers declare the stream before the reader: locals
// are destroyed in reverse order and the reader goes first.
ReaderPtr makeReader(std::ostringstream& said) {
    return ReaderPtr(TolvIO::CreateMeshReader(static_cast<std::ostream*>(&said)));
}

}  // namespace

QList<int> ScanFileScans::readableScans() const {
    QList<int> scans;
    for (int i = 0; i < count; ++i)
        if (!emptyScans.contains(i)) scans << i;
    return scans;
}

int canReadScanFiles(const QStringList& files) {
    std::ostringstream said;
    ReaderPtr reader = makeReader(said);
    int sum = 0;
    for (const QString& file : files) sum += askReader(*reader, said, file).count;
    return sum;
}

int canReadScanFile(const QString& file) {
    return canReadScanFiles(QStringList{file});
}

int canReadScanFile(const QString& file, QString* reason) {
    const ScanFileScans scans = checkScanFile(file);
    if (reason) *reason = scans.reason;
    return scans.count;
}

ScanFileScans checkScanFile(const QString& file) {
    std::ostringstream said;
    ReaderPtr reader = makeReader(said);
    return askReader(*reader, said, file);
}

bool checkVendorScanFormat(const QString& file) {
    const QString suffix = suffixOf(QFileInfo(file).fileName());
    return suffix == "fls" || suffix == "fws" || suffix == "rdbx" || suffix == "zfs";
}

QStringList scanFileDialogFilter() {
    ReaderPtr reader(TolvIO::CreateMeshReader(nullptr));
    const TolvIO::StringList extensions = reader->getFileExtensions();
    QStringList result;
    for (int64_t i = 0; i < extensions.count; ++i) result << QString::fromUtf8(extensions.items[i]);
    return result;
}

QStringList bubbleViewImageFormats() {
    return {"png", "jpg"};
}
