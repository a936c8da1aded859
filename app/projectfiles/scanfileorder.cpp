/*
 * Thin layer over the workspace's natural order and Qt's path functions; files are compared
 * through a key, not by their spelling.
 */
#include "app/projectfiles/scanfileorder.h"

#include "app/workspace/naturalorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ScanFileOrder {

bool naturalLess(const QString& a, const QString& b) {
    return ::naturalLess(a, b);
}

void sortByFileName(QStringList& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return ::naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
}

QString fileKey(const QString& path) {
    // canonicalFilePath resolves links and is empty for a missing file, so a link and its target
    // share a key only while the target exists.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool sameFile(const QString& a, const QString& b) {
    return fileKey(a) == fileKey(b);
}

}  // namespace ScanFileOrder
