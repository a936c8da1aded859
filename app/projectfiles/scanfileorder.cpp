#include "app/projectfiles/scanfileorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ScanFileOrder {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The run starting at i: all digits or all other characters.
QStringRef runAt(const QString& s, int i) {
    const bool digits = isDigit(s.at(i));
    int end = i + 1;
    while (end < s.size() && isDigit(s.at(end)) == digits) ++end;
    return s.midRef(i, end - i);
}

int compareNumbers(QStringRef a, QStringRef b) {
    int za = 0;
    while (za < a.size() - 1 && a.at(za) == QLatin1Char('0')) ++za;
    int zb = 0;
    while (zb < b.size() - 1 && b.at(zb) == QLatin1Char('0')) ++zb;
    const QStringRef x = a.mid(za);
    const QStringRef y = b.mid(zb);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    if (c != 0) return c < 0 ? -1 : 1;
    // "007" and "7" have one value: fewer leading zeros first.
    return za == zb ? 0 : (za < zb ? -1 : 1);
}

// Natural comparison under one case rule.
int naturalCompare(const QString& a, const QString& b, Qt::CaseSensitivity cs) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringRef x = runAt(a, i);
        const QStringRef y = runAt(b, j);
        const bool xd = isDigit(x.at(0));
        const bool yd = isDigit(y.at(0));
        int c = 0;
        if (xd && yd)
            c = compareNumbers(x, y);
        else if (xd != yd)
            c = xd ? -1 : 1;  // numbers before letters, as in a plain code-point order
        else
            c = x.compare(y, cs);
        if (c != 0) return c < 0 ? -1 : 1;
        i += x.size();
        j += y.size();
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool naturalLess(const QString& a, const QString& b) {
    const int c = naturalCompare(a, b, Qt::CaseInsensitive);
    if (c != 0) return c < 0;
    return naturalCompare(a, b, Qt::CaseSensitive) < 0;
}

void sortByFileName(QStringList& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
}

QString fileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool sameFile(const QString& a, const QString& b) {
    return fileKey(a) == fileKey(b);
}

}  // namespace ScanFileOrder
