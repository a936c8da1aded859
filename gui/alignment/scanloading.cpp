/*
 * Brings a scan's cloud into memory for a view and deals with files that are missing or
 * unreadable. loadScanForView converts if needed, then checks and loads on a worker thread. The
 * exception type picks the way out: std::ios_base::failure leads to locateScanFile, any other
 * standard exception to reportScanLoadFailure. A successful locate changes the document but loads
 * nothing, so the caller has to ask again.
 */
#include "gui/alignment/scanloading.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/dialogs/dialogservice.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "platform/posix/safefile.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/services/viewportservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUndoStack>

#include <cerrno>
#include <cstring>
#include <ios>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// Free functions have no class to supply a translation context, so the texts here share the
// context "ScanLoading".
QString tr(const char* text) {
    return QCoreApplication::translate("ScanLoading", text);
}

}  // namespace

ScanLoad loadScanForView(TolvOmbrin::Scan* scan, unsigned minPoints,
                         TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>* cloud) {
    if (!scan) return ScanLoad::Failed;
    const std::string path = scan->filePath;
    try {
        // A failed conversion has been reported by the conversion; the load below then
        // fails on the unconverted file.
        if (ConversionDriver::needsConversion(*scan)) ConversionDriver::convertScan(scan);
        // Read again after the conversion, which is given the scan and may change its path. The
        // failure report below uses the path from before.
        const std::string file = scan->filePath;
        const QString title =
            tr("Loading %1...").arg(QFileInfo(QString::fromStdString(file)).completeBaseName());
        ViewportServices& services = ViewportServices::current();
        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loaded = runInWorkerThread([&]() {
            ScopedProgress progress(title, false, false);
            if (ProgressBar* bar = progress.window())
                bar->resetTicks(0, title.toUtf8().constData());
            // A file that is gone is told apart from one that cannot be read: the user
            // is offered to find it.
            if (!services.containsPointCloud(file, 0)) requireScanFile(file);
            return services.loadPointCloud(file, minPoints);
        });
        if (cloud) *cloud = loaded;
        // This handler must stay ahead of the next one: std::ios_base::failure derives from
        // std::exception and would otherwise be reported as a plain failure without an offer to
        // locate the file.
        return ScanLoad::Loaded;
    } catch (const std::ios_base::failure&) {
        return locateScanFile(scan) ? ScanLoad::Located : ScanLoad::Declined;
    } catch (const std::exception& e) {
        reportScanLoadFailure(path, e.what());
    }
    return ScanLoad::Failed;
}

bool scanFileIsMissing(const std::string& path) {
    struct stat st {};
    // ENOTDIR means that a part of the path is a file where a folder is needed, so nothing can
    // exist there. Other errors, such as denied access, do not count as missing.
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void requireScanFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because building the message can make calls that overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) throw std::ios_base::failure("cannot open " + path);
        throw std::runtime_error("cannot check '" + path + "': " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("'" + path + "' is " + TolvPlatform::fileKindName(st.st_mode) +
                                 ", not a regular file");
}

bool locateScanFile(TolvOmbrin::Scan* scan) {
    Application* app = Application::instance();
    WorkspaceDocument* document = app ? app->workspaceDocument() : nullptr;
    if (!scan || !document) return false;
    const QString fileName = QFileInfo(QString::fromStdString(scan->filePath)).fileName();
    const auto answer =
        Dialogs::question(app->mainWidget(), QString(),
                          tr("Could not find '%1'.\nDo you want to locate it now?").arg(fileName),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Anything but Yes, including closing the question, counts as declining.
    if (answer != QMessageBox::Yes) return false;
    Settings* settings = app->settings();
    const QString folder = settings ? settings->value("Directories", "Project") : QString();
    const QString chosen = Dialogs::getOpenFileName(
        app->mainWidget(), tr("Locate '%1'").arg(fileName), QDir(folder).absoluteFilePath(fileName),
        tr("Tolvek Point Cloud (*.kcl)"));
    if (chosen.isEmpty()) return false;
    if (settings)
        settings->set("Directories", "Project", QFileInfo(chosen).absolutePath().toStdString());
    int g = 0, i = 0;
    // Looked up only after both dialogs, because the scan may have left the project while they
    // were open. From here on the scan is reached through its indices.
    if (!document->findScan(scan, &g, &i)) return false;
    // The chosen path is kept as the system gave it.
    const QFileInfo info(chosen);
    // completeBaseName drops only the last suffix: "/data/site.v2.kcl" gives "/data/site.v2.qbx".
    // Whether that file exists is not checked here.
    const QString bubbleView =
        info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".qbx");
    document->setScanFilePath(g, i, chosen);
    document->setScanBubbleViewFilePath(g, i, bubbleView);
    // The new path is not an undo command, so the stack could still report itself as clean.
    // Resetting that state marks the project as modified.
    if (app->undoStack()) app->undoStack()->resetClean();
    document->autosave();
    return true;
}

void reportScanLoadFailure(const std::string& filePath, const char* what) {
    // Logged before the dialog opens, since its text sends the user to the log.
    TolvCore::theLog().begin(1) << "Unable to load '" << filePath << "'.";
    TolvCore::theLog().end(true);
    TolvCore::theLog().begin(1) << "Exception occurred: " << what << ".";
    TolvCore::theLog().end(true);
    Application* app = Application::instance();
    Dialogs::warning(app ? app->mainWidget() : nullptr, QStringLiteral("Loading Failed"),
                     tr("Unable to load '%1'.\nCheck the Log for more information.")
                         .arg(QString::fromStdString(filePath)));
}
