#include "app/projectfiles/projectleftovers.h"

#include "app/projectfiles/projectlock.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace ProjectLeftovers {

namespace {

QString absolute(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

// Regular files of the folder (links, FIFOs and the like are not listed).
QFileInfoList regularFiles(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

void remove(const QFileInfo& file, const char* what, Report& report) {
    const QString path = file.absoluteFilePath();
    QFile f(path);
    if (f.remove()) {
        TOLV_LOG(0, "Removed " << what << " '" << path.toStdString() << "'.");
        report.removed << path;
    } else {
        TOLV_LOG(1, "Cannot remove " << what << " '" << path.toStdString()
                                     << "': " << f.errorString().toStdString());
    }
}

}  // namespace

Report clean(const WorkspaceDocument& document, const QString& ownLockFile) {
    Report report;
    if (document.filePath().isEmpty()) return report;
    const QString folder = QFileInfo(document.filePath()).absolutePath();
    const QString data = QDir(folder).filePath(QStringLiteral("Data"));

    QSet<QString> referenced;
    for (const auto& group : document.groups())
        for (const auto& scan : group->scans) {
            referenced.insert(absolute(scan->filePath));
            if (!scan->bubbleViewFilePath.empty()) {
                referenced.insert(absolute(scan->bubbleViewFilePath));
                referenced.insert(absolute(scan->bubbleViewFilePath + "_thumbnail.qbx"));
            }
        }

    report.heldBy = ProjectLock::liveLocksIn(folder, ownLockFile);
    const bool mayRemove = report.heldBy.isEmpty();
    if (!mayRemove)
        TOLV_LOG(0, "Files left behind by interrupted writes in '"
                        << folder.toStdString() << "' are kept: '"
                        << report.heldBy.first().toStdString()
                        << "' is held by a running program.");

    // Six characters of [0-9a-z]: the safe writer's suffix.
    static const QRegularExpression projectTemporary(QStringLiteral("^.+\\.xml\\.tmp[0-9a-z]{6}$"));
    static const QRegularExpression dataTemporary(
        QStringLiteral("^.+\\.(kcl|qbx)\\.tmp[0-9a-z]{6}$"));
    static const QRegularExpression dataFile(QStringLiteral("^.+\\.(kcl|qbx)$"));

    if (mayRemove)
        for (const QFileInfo& file : regularFiles(folder))
            if (projectTemporary.match(file.fileName()).hasMatch())
                remove(file, "the temporary file", report);

    for (const QFileInfo& file : regularFiles(data)) {
        const QString name = file.fileName();
        if (dataTemporary.match(name).hasMatch()) {
            if (mayRemove) remove(file, "the temporary file", report);
            continue;
        }
        if (!dataFile.match(name).hasMatch()) continue;
        if (referenced.contains(QDir::cleanPath(file.absoluteFilePath()))) continue;
        if (file.size() == 0) {
            if (mayRemove) remove(file, "the empty placeholder", report);
        } else {
            TOLV_LOG(1, "'" << file.absoluteFilePath().toStdString()
                            << "' is not referenced by the project; it was kept.");
            report.unreferenced << file.absoluteFilePath();
        }
    }
    return report;
}

}  // namespace ProjectLeftovers
