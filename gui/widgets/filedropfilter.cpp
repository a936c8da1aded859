/*
 * Turns drops on a watched widget into a list of local files with accepted suffixes. The event
 * filter consumes the drag and drop events, and on a drop it passes the paths through
 * filterPaths() and signals what is left.
 */
#include "gui/widgets/filedropfilter.h"

#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

FileDropFilter::FileDropFilter(QObject* parent) : QObject(parent) {}

QStringList FileDropFilter::filterPaths(QStringList paths) const {
    if (recurse)
        for (int i = 0; i < paths.size(); ++i) {
            if (!QFileInfo(paths.at(i)).isDir()) continue;
            // Found files are appended to the list being walked, which is why the loop uses an
            // index. They therefore follow all dropped paths: folder D and file b give b, then
            // D/a.
            QDirIterator it(paths.at(i), QDir::Files | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) paths << it.next();
        }
    QStringList accepted;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A URL that is not a local file arrives here as an empty path.
        if (path.isEmpty() || info.isDir()) continue;
        if (acceptedSuffixes.contains(info.suffix(), Qt::CaseInsensitive)) accepted << path;
    }
    return accepted;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            // Any drag is welcomed, whatever it carries; suffixes are checked only on the drop.
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::DragLeave:
            event->accept();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QMimeData* mime = drop->mimeData();
            if (!mime || !mime->hasUrls()) return true;
            QStringList paths;
            for (const QUrl& url : mime->urls()) paths << url.toLocalFile();
            const QStringList files = filterPaths(paths);
            // A drop with no accepted file is still consumed, but sends no signal.
            if (!files.isEmpty()) {
                emit filesDropped(files);
                drop->acceptProposedAction();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
